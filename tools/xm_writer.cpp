// XM writer: builds extended-module (XM) music files from patterns, instruments
// with one sample each, envelopes, tempo and song order, for tests and tools.
#include "tools/xm_writer.h"

#include <cmath>
#include <cstring>

namespace {

// The three sizes count their own four-byte size field and must equal what is written: xmBytes
// adds 4 + 8 × 2 + 256 = 276 bytes from that field on, and putInstrument adds 263 and then 40. A
// field added to either function means changing the matching constant, because readers use these
// sizes to find the next block.
constexpr int kHeaderSize = 276;            // header bytes from the size field on
constexpr int kInstrumentHeaderSize = 263;  // with one sample
constexpr int kSampleHeaderSize = 40;
constexpr int kMaxEnvelopePoints = 12;
constexpr double kC4Rate = 8363.0;          // C-4 of an untuned sample, frames per second

// Keeps the low eight bits, so a negative value comes out in two's complement: a finetune of -1
// becomes 0xff.
void put8(std::string& out, int value) { out.push_back(static_cast<char>(value & 0xff)); }

// Low byte first, as XM stores its numbers. Callers may pass a negative int, such as a sample
// delta: -2 gives fe ff.
void put16(std::string& out, int value) {
    put8(out, value);
    put8(out, value >> 8);
}

void put32(std::string& out, std::uint32_t value) {
    put16(out, static_cast<int>(value & 0xffff));
    put16(out, static_cast<int>(value >> 16));
}

// `text` in a field of `size` bytes, zero-padded.
void putText(std::string& out, const std::string& text, int size) {
    // `text` must not be longer than `size`: the subtraction is unsigned and would wrap to a huge
    // padding count. The length limits in xmCheck and checkInstrument keep this true for names.
    out += text;
    out.append(size - text.size(), '\0');
}

bool inRange(int value, int low, int high) { return value >= low && value <= high; }

// Returns the first problem, prefixed with `which`, or an empty string. An envelope without points
// passes only if sustain and both loop ends are -1, since the index checks then allow nothing but
// -1.
std::string checkEnvelope(const XmEnvelope& envelope, const char* which) {
    const auto& points = envelope.points;
    const int count = static_cast<int>(points.size());
    const std::string what = std::string(which) + " envelope: ";
    if (count > kMaxEnvelopePoints) return what + "more than 12 points";
    for (int i = 0; i < count; ++i) {
        if (!inRange(points[i].value, 0, 64)) return what + "value outside 0..64";
        if (!inRange(points[i].tick, 0, 0xffff)) return what + "tick outside 0..65535";
        if (i == 0 && points[i].tick != 0) return what + "first point not at tick 0";
        if (i > 0 && points[i].tick <= points[i - 1].tick) return what + "ticks not ascending";
    }
    if (!inRange(envelope.sustain, -1, count - 1)) return what + "sustain point does not exist";
    // Both ends must be set or both unset. The range check after it still refuses values below -1,
    // and lets start and end be the same point.
    if ((envelope.loopStart < 0) != (envelope.loopEnd < 0)) return what + "loop needs a start and an end";
    if (!inRange(envelope.loopStart, -1, count - 1) || !inRange(envelope.loopEnd, -1, count - 1) ||
        envelope.loopStart > envelope.loopEnd)
        return what + "loop points do not exist";
    return "";
}

std::string checkInstrument(const XmInstrument& instrument) {
    const XmSample& sample = instrument.sample;
    if (instrument.name.size() > 22) return "name longer than 22 characters";
    if (sample.name.size() > 22) return "sample name longer than 22 characters";
    if (sample.bits != 8 && sample.bits != 16) return "sample bits not 8 or 16";
    // The lower bound is one further from zero than the upper, hence `-limit - 1`: -128 for 8
    // bits, -32768 for 16.
    const int limit = sample.bits == 8 ? 127 : 32767;
    for (int value : sample.pcm)
        if (!inRange(value, -limit - 1, limit)) return "sample value outside its bit range";
    // Keeps the byte length within 31 bits even at two bytes per frame, and comes before the frame
    // count is narrowed to int.
    if (sample.pcm.size() > 0x3fffffff) return "sample too long";
    const int frames = static_cast<int>(sample.pcm.size());
    // Subtracting the length avoids the overflow that start + length could cause. With 100 frames,
    // start 90 and length 10 pass, while start 91 fails. An empty sample cannot loop, because the
    // length must be at least 1. Without a loop, start and length are not checked, and
    // putInstrument writes them as zero.
    if (sample.loop != XmLoop::None &&
        (sample.loopStart < 0 || sample.loopLength < 1 || sample.loopStart > frames - sample.loopLength))
        return "sample loop outside the sample";
    if (!inRange(sample.volume, 0, 64)) return "sample volume outside 0..64";
    if (!inRange(sample.panning, 0, 255)) return "sample panning outside 0..255";
    if (!inRange(sample.relativeNote, -96, 95)) return "relative note outside -96..95";
    if (!inRange(sample.finetune, -128, 127)) return "finetune outside -128..127";
    if (!inRange(instrument.fadeout, 0, 4095)) return "fadeout outside 0..4095";
    std::string problem = checkEnvelope(instrument.volumeEnvelope, "volume");
    if (problem.empty()) problem = checkEnvelope(instrument.panningEnvelope, "panning");
    return problem;
}

std::string checkPattern(const XmPattern& pattern, const XmModule& module) {
    if (!inRange(pattern.rows, 1, 256)) return "rows outside 1..256";
    if (pattern.channels != module.channels) return "channel count differs from the module";
    // putPattern walks the cells as one flat list, so a wrong count would shift later cells into
    // other channels and rows.
    if (pattern.cells.size() != static_cast<size_t>(pattern.rows) * pattern.channels)
        return "cell count is not rows times channels";
    const int instruments = static_cast<int>(module.instruments.size());
    for (const XmCell& cell : pattern.cells) {
        if (!inRange(cell.note, 0, kXmKeyOff)) return "note outside 0..97";
        if (!inRange(cell.instrument, 0, instruments)) return "instrument does not exist";
        if (!inRange(cell.volume, 0, 255)) return "volume column outside 0..255";
        if (!inRange(cell.effect, 0, 35)) return "effect outside 0..35";
        if (!inRange(cell.param, 0, 255)) return "effect parameter outside 0..255";
    }
    return "";
}

// One cell in packed form: a flag byte (0x80 and a bit for each field that is
// present), then the present fields in order.
void putCell(std::string& out, const XmCell& cell) {
    // The high bit marks a packed cell, as a plain note byte never reaches 0x80. An empty cell is
    // the single byte 80; C-4 (49) on instrument 1 becomes 83 31 01. Effect 0 with a parameter
    // sets only the parameter bit.
    int flags = 0x80;
    if (cell.note) flags |= 0x01;
    if (cell.instrument) flags |= 0x02;
    if (cell.volume) flags |= 0x04;
    if (cell.effect) flags |= 0x08;
    if (cell.param) flags |= 0x10;
    put8(out, flags);
    if (cell.note) put8(out, cell.note);
    if (cell.instrument) put8(out, cell.instrument);
    if (cell.volume) put8(out, cell.volume);
    if (cell.effect) put8(out, cell.effect);
    if (cell.param) put8(out, cell.param);
}

void putPattern(std::string& out, const XmPattern& pattern) {
    // Packed apart first because the byte count precedes the data. The count fits 16 bits: 256
    // rows × 32 channels × 6 bytes is at most 49152.
    std::string packed;
    for (const XmCell& cell : pattern.cells) putCell(packed, cell);
    put32(out, 9);  // pattern header length
    put8(out, 0);   // packing type
    put16(out, pattern.rows);
    put16(out, static_cast<int>(packed.size()));
    out += packed;
}

int envelopeType(const XmEnvelope& envelope) {
    if (envelope.points.empty()) return 0;
    // Bit 1 switches the envelope on, 2 the sustain point, 4 the loop. putInstrument stores an
    // unset index as 0, which is also a valid point, so only these bits tell the two apart.
    return 1 | (envelope.sustain >= 0 ? 2 : 0) | (envelope.loopStart >= 0 ? 4 : 0);
}

void putEnvelopePoints(std::string& out, const XmEnvelope& envelope) {
    // The table has a fixed size, so unused slots are written as zeros; the point count stored
    // later says how many are in use.
    for (int i = 0; i < kMaxEnvelopePoints; ++i) {
        const bool used = i < static_cast<int>(envelope.points.size());
        put16(out, used ? envelope.points[i].tick : 0);
        put16(out, used ? envelope.points[i].value : 0);
    }
}

// Writes the instrument header, the sample header and then the sample data, in that order. It does
// no checking and relies on xmBytes having run xmCheck first.
void putInstrument(std::string& out, const XmInstrument& instrument) {
    const XmSample& sample = instrument.sample;
    const XmEnvelope& volume = instrument.volumeEnvelope;
    const XmEnvelope& panning = instrument.panningEnvelope;
    put32(out, kInstrumentHeaderSize);
    putText(out, instrument.name, 22);
    put8(out, 0);   // instrument type
    put16(out, 1);  // samples
    put32(out, kSampleHeaderSize);
    out.append(96, '\0');  // every note plays sample 0
    putEnvelopePoints(out, volume);
    putEnvelopePoints(out, panning);
    put8(out, static_cast<int>(volume.points.size()));
    put8(out, static_cast<int>(panning.points.size()));
    put8(out, volume.sustain < 0 ? 0 : volume.sustain);
    put8(out, volume.loopStart < 0 ? 0 : volume.loopStart);
    put8(out, volume.loopEnd < 0 ? 0 : volume.loopEnd);
    put8(out, panning.sustain < 0 ? 0 : panning.sustain);
    put8(out, panning.loopStart < 0 ? 0 : panning.loopStart);
    put8(out, panning.loopEnd < 0 ? 0 : panning.loopEnd);
    put8(out, envelopeType(volume));
    put8(out, envelopeType(panning));
    out.append(4, '\0');  // no auto-vibrato
    put16(out, instrument.fadeout);
    out.append(22, '\0');  // reserved

    // The sample header counts bytes while XmSample counts frames, so length and loop values are
    // scaled: a 16-bit loop start of 100 is stored as 200.
    const std::uint32_t frameBytes = sample.bits == 16 ? 2 : 1;
    const int loopType = sample.loop == XmLoop::Forward ? 1 : sample.loop == XmLoop::PingPong ? 2 : 0;
    const bool looped = loopType != 0;
    put32(out, static_cast<std::uint32_t>(sample.pcm.size()) * frameBytes);
    put32(out, looped ? static_cast<std::uint32_t>(sample.loopStart) * frameBytes : 0);
    put32(out, looped ? static_cast<std::uint32_t>(sample.loopLength) * frameBytes : 0);
    put8(out, sample.volume);
    put8(out, sample.finetune);
    // The low bits hold the loop kind and 0x10 marks 16-bit data, so a 16-bit ping-pong sample
    // gets 0x12.
    put8(out, loopType | (sample.bits == 16 ? 0x10 : 0));
    put8(out, sample.panning);
    put8(out, sample.relativeNote);
    put8(out, 0);  // delta-encoded PCM
    putText(out, sample.name, 22);

    // Each frame is stored as its difference from the previous one (the
    // first from zero), wrapping in the sample's width.
    int previous = 0;
    for (int value : sample.pcm) {
        // A difference may exceed the sample's width, and dropping the high bits is harmless
        // because decoding wraps too. In 8 bits, 100 to -100 gives -200, stored as 56; 100 + 56 =
        // 156 reads back as -100.
        const int delta = value - previous;
        if (sample.bits == 16) {
            put16(out, delta);
        } else {
            put8(out, delta);
        }
        previous = value;
    }
}

}  // namespace

int xmNote(const char* name) {
    // Octaves start at C, so A and B, first in this table, have the highest semitones. "F#2" gives
    // 2 × 12 + 6 + 1 = 31.
    static const int kSemitones[7] = {9, 11, 0, 2, 4, 5, 7};  // A to G
    if (!name || std::strlen(name) != 3) return 0;
    const char letter = name[0], sign = name[1], octave = name[2];
    if (letter < 'A' || letter > 'G' || octave < '0' || octave > '7') return 0;
    int semitone = kSemitones[letter - 'A'];
    if (sign == '#') {
        // E and B have no sharp in this notation. Without this test "B#7" would come out as 97,
        // the key-off value.
        if (letter == 'E' || letter == 'B') return 0;
        ++semitone;
    } else if (sign != '-') {
        return 0;
    }
    return (octave - '0') * 12 + semitone + 1;
}

// Non-positive sizes give no cells but are kept in `rows` and `channels`, so checkPattern can
// still report them.
XmPattern::XmPattern(int rows, int channels)
    : rows(rows), channels(channels), cells(rows > 0 && channels > 0 ? rows * channels : 0) {}

std::vector<int> xmQuantize(const std::vector<float>& wave, int bits) {
    // The scale is the same on both sides of zero, so -1.0 becomes -127 or -32767 and the lowest
    // value of the range is not produced. Any `bits` other than 8 is treated as 16.
    const double scale = bits == 8 ? 127.0 : 32767.0;
    std::vector<int> pcm;
    pcm.reserve(wave.size());
    for (float value : wave) {
        const double clamped = value < -1.0f ? -1.0 : value > 1.0f ? 1.0 : value;
        pcm.push_back(static_cast<int>(std::lround(clamped * scale)));
    }
    return pcm;
}

bool xmTune(XmSample& sample, double rate) {
    // Written as a negation so that NaN is refused as well.
    if (!(rate > 0.0)) return false;
    const long steps = std::lround(12.0 * 128.0 * std::log2(rate / kC4Rate));  // 1/128 semitones
    // Rounds down, also below zero, so finetune ends up in 0..127. For -1 step this gives -1
    // semitone and finetune 127. For a rate of 44100, 3684 steps give 28 semitones and finetune
    // 100.
    const long relative = steps >= 0 ? steps / 128 : -((-steps + 127) / 128);
    if (relative < -96 || relative > 95) return false;
    sample.relativeNote = static_cast<int>(relative);
    sample.finetune = static_cast<int>(steps - relative * 128);
    return true;
}

// Checks run from the module's own fields to its patterns and instruments, and the first failure
// ends them. The size limits come first because later checks and the writer narrow these counts to
// int or to single bytes.
std::string xmCheck(const XmModule& module) {
    if (module.name.size() > 20) return "module name longer than 20 characters";
    if (!inRange(module.channels, 1, 32)) return "channels outside 1..32";
    if (!inRange(module.speed, 1, 31)) return "speed outside 1..31";
    if (!inRange(module.bpm, 32, 255)) return "BPM outside 32..255";
    if (module.patterns.empty() || module.patterns.size() > 256) return "pattern count outside 1..256";
    if (module.order.empty() || module.order.size() > 256) return "order length outside 1..256";
    for (int entry : module.order)
        if (!inRange(entry, 0, static_cast<int>(module.patterns.size()) - 1))
            return "order names a missing pattern";
    if (!inRange(module.restart, 0, static_cast<int>(module.order.size()) - 1))
        return "restart position outside the order";
    if (module.instruments.size() > 128) return "more than 128 instruments";
    for (size_t i = 0; i < module.patterns.size(); ++i) {
        const std::string problem = checkPattern(module.patterns[i], module);
        if (!problem.empty()) return "pattern " + std::to_string(i) + ": " + problem;
    }
    for (size_t i = 0; i < module.instruments.size(); ++i) {
        const std::string problem = checkInstrument(module.instruments[i]);
        // Numbered from 1, as cells refer to instruments, while patterns are reported from 0, as
        // the order list does.
        if (!problem.empty()) return "instrument " + std::to_string(i + 1) + ": " + problem;
    }
    return "";
}

std::string xmBytes(const XmModule& module) {
    // The put functions assume the ranges tested here. A written module is never empty, so an
    // empty result can only mean a refusal.
    if (!xmCheck(module).empty()) return "";
    std::string out = "Extended Module: ";
    putText(out, module.name, 20);
    put8(out, 0x1a);
    putText(out, "Quorvane XM writer", 20);
    put16(out, 0x0104);
    put32(out, kHeaderSize);
    put16(out, static_cast<int>(module.order.size()));
    put16(out, module.restart);
    put16(out, module.channels);
    put16(out, static_cast<int>(module.patterns.size()));
    put16(out, static_cast<int>(module.instruments.size()));
    put16(out, module.linearFrequencies ? 1 : 0);
    put16(out, module.speed);
    put16(out, module.bpm);
    // The order table takes 256 bytes whatever the song length; the length written above marks
    // where it ends. An entry fits one byte because there are at most 256 patterns.
    for (int i = 0; i < 256; ++i) put8(out, i < static_cast<int>(module.order.size()) ? module.order[i] : 0);
    for (const XmPattern& pattern : module.patterns) putPattern(out, pattern);
    for (const XmInstrument& instrument : module.instruments) putInstrument(out, instrument);
    return out;
}
