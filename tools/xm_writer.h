// XM writer: builds extended-module (XM) music files from patterns, instruments
// with one sample each, envelopes, tempo and song order, for tests and tools.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// ---------------------------------------------------------------- cells

constexpr int kXmKeyOff = 97;  // note value that releases the playing note

// Note number of `name`: a letter, '-' or '#', an octave digit ("C-4",
// "F#2"); C-0 is 1, B-7 is 96. 0 for anything else.
int xmNote(const char* name);

// Volume column byte that sets the volume to `volume` (0..64).
constexpr int xmVolume(int volume) { return 0x10 + volume; }

// Effect types of the effect column (the hexadecimal digit or letter of the
// effect in tracker notation).
constexpr int kXmEffectPortaUp = 0x1;
constexpr int kXmEffectPortaDown = 0x2;
constexpr int kXmEffectVibrato = 0x4;
constexpr int kXmEffectVolumeSlide = 0xA;
constexpr int kXmEffectPositionJump = 0xB;
constexpr int kXmEffectSetVolume = 0xC;
constexpr int kXmEffectPatternBreak = 0xD;
constexpr int kXmEffectSetSpeed = 0xF;  // parameter below 32: ticks per row, else BPM

// One cell of a pattern; zero fields are empty.
struct XmCell {
    int note = 0;        // 1..96, kXmKeyOff, 0 for none
    int instrument = 0;  // 1..128, 0 for none
    int volume = 0;      // volume column byte (xmVolume, or 0x60..0xFF column effects), 0 for none
    int effect = 0;      // effect type 0..35
    int param = 0;       // effect parameter 0..255
};

// A pattern of `rows` rows (1..256) by `channels` channels, every cell empty.
struct XmPattern {
    XmPattern(int rows, int channels);
    XmCell& cell(int row, int channel) { return cells[row * channels + channel]; }
    const XmCell& cell(int row, int channel) const { return cells[row * channels + channel]; }

    int rows;
    int channels;
    std::vector<XmCell> cells;  // row by row
};

// ---------------------------------------------------------------- instruments

enum class XmLoop { None, Forward, PingPong };

// The one sample of an instrument. `pcm` holds signed frames in the range of
// `bits`: -128..127 for 8-bit, -32768..32767 for 16-bit samples; the writer
// delta-encodes them. Loop start and length count frames.
struct XmSample {
    std::string name;
    int bits = 16;
    std::vector<int> pcm;
    XmLoop loop = XmLoop::None;
    int loopStart = 0;
    int loopLength = 0;
    int volume = 64;        // 0..64
    int panning = 128;      // 0 left .. 255 right
    int relativeNote = 0;   // semitones added to the played note, -96..95
    int finetune = 0;       // 1/128 semitone, -128..127
};

// Quantizes `wave` (clamped to -1..1) to `bits`-bit frames, rounding to the
// nearest value: 1.0 becomes 127 or 32767.
std::vector<int> xmQuantize(const std::vector<float>& wave, int bits);

// Sets relativeNote and finetune so that C-4 plays `sample` at `rate` frames
// per second (with the linear frequency table). A rate too far from
// 8363 Hz (more than eight octaves) leaves the sample unchanged and returns false.
bool xmTune(XmSample& sample, double rate);

// An envelope: up to 12 points with ascending ticks, the first at tick 0,
// values 0..64 (panning: 32 is the centre). No points: the envelope is off.
// Sustain and loop are point indices, -1 for none.
struct XmEnvelopePoint {
    int tick;
    int value;
};
struct XmEnvelope {
    std::vector<XmEnvelopePoint> points;
    int sustain = -1;
    int loopStart = -1;
    int loopEnd = -1;
};

struct XmInstrument {
    std::string name;
    XmSample sample;
    XmEnvelope volumeEnvelope;
    XmEnvelope panningEnvelope;
    int fadeout = 0;  // volume fade speed after key off, 0..4095
};

// ---------------------------------------------------------------- module

struct XmModule {
    std::string name;
    int channels = 4;   // 1..32
    int speed = 6;      // ticks per row, 1..31
    int bpm = 125;      // 32..255
    bool linearFrequencies = true;
    int restart = 0;         // order index a looping player returns to
    std::vector<int> order;  // pattern indices, 1..256 entries
    std::vector<XmPattern> patterns;         // 1..256, each with `channels` channels
    std::vector<XmInstrument> instruments;   // numbered from 1 in the cells, at most 128
};

// The first problem that keeps `module` from being written, as a short
// phrase ("pattern 2: channel count differs from the module"); empty when the
// module can be written.
std::string xmCheck(const XmModule& module);

// The module as XM file bytes (version 1.04), or an empty string when
// xmCheck finds a problem. The same module always gives the same bytes.
std::string xmBytes(const XmModule& module);
