// Sample music: composes the twelve XM modules of the sample presentation in
// code, with synthesized instruments and generated patterns.
#include "tools/sample_music.h"

#include "tools/xm_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <utility>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kMiddleC = 261.6255653;  // Hz of C-4, the note every tonal sample is tuned to
constexpr double kDrumRate = 22050.0;
constexpr int kEffectSetPanning = 0x8;   // 8xx: channel panning, 0 left .. 255 right
constexpr int kRowsPerBar = 16;          // four rows a beat at speed 6, so the BPM is the beat tempo
constexpr int kBars = 4;                 // bars in a section pattern, one chord each
constexpr int kPitchC4 = 48;             // pitch = XM note - 1, in semitones from C-0

// xorshift32: the same numbers on every platform and library, unlike the
// distributions of <random>.
class Random {
public:
    explicit Random(std::uint32_t seed) : state_(seed ? seed : 0x9E3779B9u) {}
    std::uint32_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }
    double noise() { return static_cast<double>(next() >> 8) * (2.0 / 16777216.0) - 1.0; }

private:
    std::uint32_t state_;
};

// ---------------------------------------------------------------- synthesis

// `wave` scaled so that its largest magnitude is `peak`.
std::vector<float> normalized(const std::vector<double>& wave, double peak) {
    double largest = 0.0;
    for (double v : wave) largest = std::max(largest, std::fabs(v));
    const double scale = largest > 0.0 ? peak / largest : 0.0;
    std::vector<float> out(wave.size());
    for (size_t i = 0; i < wave.size(); ++i) out[i] = static_cast<float>(wave[i] * scale);
    return out;
}

// A sample of `wave` played at `rate` frames per second by C-4, looping
// from `loopStart` to its end unless `loopStart` is negative.
XmSample sampleOf(const char* name, const std::vector<double>& wave, int bits, double rate, int loopStart = -1) {
    XmSample sample;
    sample.name = name;
    sample.bits = bits;
    sample.pcm = xmQuantize(normalized(wave, 0.95), bits);
    if (loopStart >= 0) {
        sample.loop = XmLoop::Forward;
        sample.loopStart = loopStart;
        sample.loopLength = static_cast<int>(wave.size()) - loopStart;
    }
    xmTune(sample, rate);
    return sample;
}

// One-pole high-pass filter; `keep` near 1 lets more of the low end through.
std::vector<double> highPass(const std::vector<double>& in, double keep) {
    std::vector<double> out(in.size());
    double previousIn = 0.0, previousOut = 0.0;
    for (size_t i = 0; i < in.size(); ++i) {
        previousOut = keep * (previousOut + in[i] - previousIn);
        previousIn = in[i];
        out[i] = previousOut;
    }
    return out;
}

// Kick drum: a sine whose pitch falls from `startHz` to `endHz`, with a
// short click of noise on top.
std::vector<double> kickWave(Random& random, double startHz, double endHz) {
    std::vector<double> wave(static_cast<size_t>(0.45 * kDrumRate));
    double phase = 0.0;
    for (size_t i = 0; i < wave.size(); ++i) {
        const double t = static_cast<double>(i) / kDrumRate;
        const double hz = endHz + (startHz - endHz) * std::exp(-t / 0.035);
        phase += 2.0 * kPi * hz / kDrumRate;
        const double body = std::sin(phase) * std::exp(-t / 0.22);
        const double click = random.noise() * std::exp(-t / 0.003) * 0.5;
        wave[i] = std::tanh(1.6 * body) + click;
    }
    return wave;
}

// Snare: bright noise plus a short falling tone for the drum head.
std::vector<double> snareWave(Random& random, double toneHz) {
    std::vector<double> noise(static_cast<size_t>(0.3 * kDrumRate));
    for (double& v : noise) v = random.noise();
    noise = highPass(noise, 0.85);
    std::vector<double> wave(noise.size());
    double phase = 0.0;
    for (size_t i = 0; i < wave.size(); ++i) {
        const double t = static_cast<double>(i) / kDrumRate;
        phase += 2.0 * kPi * toneHz * (1.0 + 0.3 * std::exp(-t / 0.02)) / kDrumRate;
        wave[i] = 0.8 * noise[i] * std::exp(-t / 0.09) + 0.7 * std::sin(phase) * std::exp(-t / 0.05);
    }
    return wave;
}

// Cymbal-like noise: high-passed twice, decaying over `decay` seconds.
std::vector<double> metalWave(Random& random, double seconds, double decay) {
    std::vector<double> wave(static_cast<size_t>(seconds * kDrumRate));
    for (double& v : wave) v = random.noise();
    wave = highPass(highPass(wave, 0.6), 0.6);
    for (size_t i = 0; i < wave.size(); ++i) wave[i] *= std::exp(-static_cast<double>(i) / kDrumRate / decay);
    return wave;
}

// A loop of soft noise for the riser, whose brightness grows as it is slid up.
std::vector<double> riserWave(Random& random) {
    std::vector<double> wave(8192);
    double smooth = 0.0;
    for (double& v : wave) {
        smooth += 0.15 * (random.noise() - smooth);
        v = smooth;
    }
    return wave;
}

// The harmonic content of a tonal instrument: a mix of saw, square and sine,
// rolled off above `cutoff` harmonics.
struct Timbre {
    double saw;
    double square;
    double sine;
    double cutoff;
};

constexpr int kCycleSize = 2048;
constexpr int kHarmonics = 40;

// One period of `timbre`, kCycleSize points, band-limited to kHarmonics.
std::vector<double> cycleOf(const Timbre& timbre) {
    std::vector<double> cycle(kCycleSize, 0.0);
    for (int n = 1; n <= kHarmonics; ++n) {
        double amplitude = timbre.saw / n + (n % 2 ? timbre.square / n : 0.0) + (n == 1 ? timbre.sine : 0.0);
        amplitude *= std::exp(-static_cast<double>(n - 1) / timbre.cutoff);
        if (amplitude < 1e-4) continue;
        for (int i = 0; i < kCycleSize; ++i)
            cycle[i] += amplitude * std::sin(2.0 * kPi * n * i / kCycleSize);
    }
    return cycle;
}

// One oscillator of a looped tone: `cycles` periods of the waveform over the
// loop, at `gain`. Whole numbers of periods keep the loop seamless; voices a
// period or two apart beat against each other like detuned oscillators.
struct Voice {
    int cycles;
    double gain;
};

// A looped tonal sample of `frames` frames, all of them the loop, holding
// the summed voices; C-4 plays the first voice at middle C.
XmSample toneSample(const char* name, const Timbre& timbre, int frames, const std::vector<Voice>& voices) {
    const std::vector<double> cycle = cycleOf(timbre);
    std::vector<double> wave(frames, 0.0);
    for (const Voice& voice : voices) {
        for (int i = 0; i < frames; ++i) {
            const double position = std::fmod(static_cast<double>(i) * voice.cycles / frames, 1.0) * kCycleSize;
            const int index = static_cast<int>(position);
            const double fraction = position - index;
            const double a = cycle[index], b = cycle[(index + 1) % kCycleSize];
            wave[i] += voice.gain * (a + (b - a) * fraction);
        }
    }
    return sampleOf(name, wave, 16, kMiddleC * frames / voices.front().cycles, 0);
}

XmEnvelope envelope(std::vector<XmEnvelopePoint> points, int sustain = -1, int loopStart = -1, int loopEnd = -1) {
    XmEnvelope result;
    result.points = std::move(points);
    result.sustain = sustain;
    result.loopStart = loopStart;
    result.loopEnd = loopEnd;
    return result;
}

XmInstrument instrument(const char* name, XmSample sample, XmEnvelope volume, int fadeout = 0,
                        XmEnvelope panning = {}) {
    XmInstrument result;
    result.name = name;
    result.sample = std::move(sample);
    result.volumeEnvelope = std::move(volume);
    result.panningEnvelope = std::move(panning);
    result.fadeout = fadeout;
    return result;
}

// ---------------------------------------------------------------- songs

// Instrument numbers as the pattern cells use them, in the order
// instrumentsFor builds them.
enum Instrument { kKick = 1, kSnare, kHat, kOpenHat, kCrash, kRiser, kBass, kPad, kLead, kPluck };

// Channels of every module; the pads take three channels for their chords.
enum Channel { kKickCh, kSnareCh, kHatCh, kBassCh, kPadCh, kLeadCh = kPadCh + 3, kArpCh, kEffectsCh, kChannelCount };

// Drum grooves, one bar each, a character a row.
// kick: 'x' hit; snare: 'x' hit, 'g' ghost note; hats: 'x' closed, 'X' accented, 'o' open.
struct Groove {
    const char* kick;
    const char* snare;
    const char* hats;
};
const Groove kGrooves[] = {
    {"x.........x.....", "........x.......", "x.x.x.x.x.x.x.x."},  // half time
    {"x...x...x...x...", "....x.......x...", "x.o.x.o.x.o.x.o."},  // four on the floor
    {"x.x.......xx....", "....x..g.g..x..g", "xxXxxxXxxxXxxxXx"},  // broken beat
    {"x...x...x...x...", "....x.......x..g", "xxXxxxXxxxXxxxXx"},  // driving sixteenths
    {"x.....x.x.......", "....x.......x...", "X.xX.xX.xX.xX.x."},  // shuffle
};
enum GrooveName { kHalfTime, kFourFloor, kBroken, kDriving, kShuffle };

// Bass lines, one bar each: 'r' root, 'f' fifth, 'o' octave above the chord
// root, '-' hold, '.' rest (releases the note).
const char* const kBassLines[] = {
    "r-------f-------",
    "..r-..r-..r-..r-",
    "r-.rr-.ro-.rf-.f",
    "r..r..f.r..o..f.",
    "r-----r-f-----o-",
};

// Rhythms of melody bars as (row, length) pairs.
struct Step {
    int row;
    int length;
};
using Rhythm = std::vector<Step>;
const Rhythm kCalmRhythms[] = {
    {{0, 6}, {6, 2}, {8, 8}},
    {{0, 4}, {4, 4}, {8, 4}, {12, 4}},
    {{0, 8}, {8, 6}},
    {{0, 3}, {3, 3}, {6, 2}, {8, 8}},
};
const Rhythm kLivelyRhythms[] = {
    {{0, 2}, {2, 2}, {4, 4}, {8, 2}, {10, 2}, {12, 4}},
    {{0, 3}, {3, 3}, {6, 2}, {8, 3}, {11, 3}, {14, 2}},
    {{0, 4}, {6, 2}, {8, 2}, {10, 6}},
    {{0, 2}, {2, 4}, {6, 2}, {8, 8}},
};
const Rhythm kClosingRhythm = {{0, 4}, {4, 12}};

const int kMajorScale[7] = {0, 2, 4, 5, 7, 9, 11};
const int kMinorScale[7] = {0, 2, 3, 5, 7, 8, 10};

struct Song {
    const char* fileName;
    const char* title;       // module name, at most 20 characters
    int bpm;
    int key;                 // pitch class of the tonic, 0 = C
    bool minor;
    int verse[kBars];        // scale degrees of the chords, 0 = tonic, one a bar
    int chorus[kBars];       // chords of the sections with the melody
    GrooveName groove;
    int bassLine;            // index into kBassLines
    int arpStep;             // rows between arpeggio notes
    bool lively;             // energetic rhythms and snappier envelopes
    Timbre lead;
    const char* form;        // one section letter a pattern, see layersOf
    std::uint32_t seed;
};

const Timbre kSawLead = {1.0, 0.0, 0.0, 8.0};
const Timbre kSquareLead = {0.0, 1.0, 0.2, 7.0};
const Timbre kSoftLead = {0.3, 0.3, 1.0, 3.0};

const Song kSongs[] = {
    {"intro.xm", "Opening", 112, 2, true, {0, 5, 2, 6}, {5, 6, 0, 0}, kDriving, 2, 1, true, kSawLead,
     "1234RBCE", 11},
    {"01_aurora.xm", "Aurora", 96, 9, true, {0, 3, 5, 4}, {5, 3, 0, 4}, kHalfTime, 0, 2, false, kSoftLead,
     "IABRBE", 21},
    {"02_drift.xm", "Drift", 124, 5, false, {0, 4, 5, 3}, {3, 4, 0, 0}, kFourFloor, 1, 2, true, kSquareLead,
     "IAABRBCE", 32},
    {"03_ember.xm", "Ember", 140, 4, true, {0, 6, 5, 6}, {5, 6, 0, 0}, kBroken, 3, 1, true, kSawLead,
     "IAABRBCCE", 43},
    {"04_glacier.xm", "Glacier", 90, 0, false, {0, 5, 3, 4}, {3, 4, 0, 5}, kHalfTime, 4, 2, false, kSoftLead,
     "IABRBE", 54},
    {"05_neon.xm", "Neon", 150, 7, true, {0, 0, 5, 6}, {3, 4, 0, 0}, kDriving, 2, 1, true, kSquareLead,
     "IAABRBCCE", 65},
    {"06_orbit.xm", "Orbit", 110, 2, false, {0, 3, 0, 4}, {5, 3, 4, 0}, kShuffle, 3, 2, false, kSawLead,
     "IABRBCE", 76},
    {"07_quartz.xm", "Quartz", 132, 11, true, {0, 2, 6, 3}, {5, 6, 0, 0}, kFourFloor, 1, 1, true, kSoftLead,
     "IAABRBCE", 87},
    {"08_solstice.xm", "Solstice", 104, 3, false, {0, 2, 3, 4}, {5, 3, 0, 4}, kShuffle, 0, 2, false,
     kSquareLead, "IABRBE", 98},
    {"09_tundra.xm", "Tundra", 100, 1, true, {0, 5, 3, 6}, {3, 5, 0, 0}, kHalfTime, 4, 2, false, kSawLead,
     "IABRBCE", 109},
    {"10_vector.xm", "Vector", 145, 6, true, {0, 6, 5, 4}, {5, 6, 0, 4}, kBroken, 2, 1, true, kSquareLead,
     "IAABRBCCE", 120},
    {"11_zenith.xm", "Zenith", 128, 10, false, {0, 4, 5, 3}, {3, 0, 4, 0}, kDriving, 3, 1, true, kSawLead,
     "IAABRBCCE", 131},
};

// Parts a section pattern plays.
enum Layer : unsigned {
    kPads = 1u << 0,
    kArpeggio = 1u << 1,
    kBassPart = 1u << 2,
    kKicks = 1u << 3,
    kSnares = 1u << 4,
    kHats = 1u << 5,
    kMelody = 1u << 6,
    kSecondMelody = 1u << 7,  // the melody of the second chorus
    kCrashFirst = 1u << 8,
    kBuildUp = 1u << 9,       // riser and snare roll into the next section
    kChorusChords = 1u << 10,
};

// Sections by letter: '1'..'4' the opening layers added one by one, 'I'
// intro, 'A' verse, 'B' and 'C' the two choruses, 'R' the build-up. 'E', the
// ending, is written by endingPattern.
unsigned layersOf(char section) {
    const unsigned verse = kPads | kArpeggio | kBassPart | kKicks | kHats;
    const unsigned chorus = kPads | kArpeggio | kBassPart | kKicks | kSnares | kHats | kMelody | kCrashFirst |
                            kChorusChords;
    switch (section) {
    case '1': return kPads;
    case '2': return kPads | kArpeggio;
    case '3': return kPads | kArpeggio | kHats | kBassPart;
    case '4': return verse;
    case 'I': return kPads | kHats | kBassPart;
    case 'A': return verse;
    case 'B': return chorus;
    case 'C': return chorus | kSecondMelody;
    case 'R': return kPads | kArpeggio | kBuildUp;
    default: return 0;
    }
}

// Semitones from the tonic to scale `degree` (any integer: 7 is the octave).
int degreeOffset(const Song& song, int degree) {
    const int* scale = song.minor ? kMinorScale : kMajorScale;
    const int octave = degree >= 0 ? degree / 7 : -((-degree + 6) / 7);
    return scale[degree - octave * 7] + 12 * octave;
}

// The lowest pitch at or above `low` with the pitch class of `pitch`.
int placeAbove(int pitch, int low) {
    return low + ((pitch - low) % 12 + 12) % 12;
}

// Pitches of the triad on `degree`, each placed in the octave from `low`,
// sorted upwards.
std::vector<int> triad(const Song& song, int degree, int low) {
    std::vector<int> pitches;
    for (int step = 0; step < 3; ++step)
        pitches.push_back(placeAbove(song.key + degreeOffset(song, degree + step * 2), low));
    std::sort(pitches.begin(), pitches.end());
    return pitches;
}

void play(XmPattern& pattern, int row, int channel, int pitch, int instrument, int volume) {
    XmCell& cell = pattern.cell(row, channel);
    cell.note = pitch + 1;
    cell.instrument = instrument;
    cell.volume = xmVolume(std::clamp(volume, 0, 64));
}

// Releases the note of `channel` at `row` unless a new note starts there.
void release(XmPattern& pattern, int row, int channel) {
    if (row < pattern.rows && pattern.cell(row, channel).note == 0) pattern.cell(row, channel).note = kXmKeyOff;
}

void setPanning(XmPattern& pattern, int channel, int panning) {
    pattern.cell(0, channel).effect = kEffectSetPanning;
    pattern.cell(0, channel).param = panning;
}

void addDrums(XmPattern& pattern, const Song& song, unsigned layers) {
    const Groove& groove = kGrooves[song.groove];
    for (int bar = 0; bar < kBars; ++bar) {
        const bool rolling = (layers & kBuildUp) && bar == kBars - 1;
        for (int step = 0; step < kRowsPerBar; ++step) {
            const int row = bar * kRowsPerBar + step;
            if ((layers & kKicks) && groove.kick[step] == 'x') play(pattern, row, kKickCh, kPitchC4, kKick, 64);
            if ((layers & kSnares) && groove.snare[step] != '.')
                play(pattern, row, kSnareCh, kPitchC4, kSnare, groove.snare[step] == 'g' ? 22 : 52);
            if (layers & kHats) {
                const char hat = groove.hats[step];
                if (hat == 'o') play(pattern, row, kHatCh, kPitchC4, kOpenHat, 34);
                else if (hat != '.') play(pattern, row, kHatCh, kPitchC4, kHat, hat == 'X' ? 40 : 26);
            }
            // The roll doubles its pace halfway through the last bar and grows louder.
            if (rolling && (step % 2 == 0 || step >= kRowsPerBar / 2))
                play(pattern, row, kSnareCh, kPitchC4, kSnare, 14 + step * 3);
        }
    }
    if (layers & kCrashFirst) play(pattern, 0, kEffectsCh, kPitchC4, kCrash, 44);
    if (layers & kBuildUp) {
        // Noise slid up by a sixteenth of a semitone a tick, swelling towards the next section.
        const int start = kPitchC4 - 12;
        for (int row = 0; row < pattern.rows - 1; ++row) {
            XmCell& cell = pattern.cell(row, kEffectsCh);
            if (row == 0) {
                cell.note = start + 1;
                cell.instrument = kRiser;
            }
            cell.volume = xmVolume(4 + row * 40 / pattern.rows);
            cell.effect = kXmEffectPortaUp;
            cell.param = 1;
        }
        release(pattern, pattern.rows - 1, kEffectsCh);
    }
}

void addPads(XmPattern& pattern, const Song& song, const int* chords) {
    for (int voice = 0; voice < 3; ++voice) setPanning(pattern, kPadCh + voice, 64 + voice * 64);
    for (int bar = 0; bar < kBars; ++bar) {
        const std::vector<int> chord = triad(song, chords[bar], kPitchC4 + 3);
        for (int voice = 0; voice < 3; ++voice)
            play(pattern, bar * kRowsPerBar, kPadCh + voice, chord[voice], kPad, 46);
    }
}

void addBass(XmPattern& pattern, const Song& song, const int* chords) {
    const char* line = kBassLines[song.bassLine];
    bool sounding = false;
    for (int bar = 0; bar < kBars; ++bar) {
        const int root = placeAbove(song.key + degreeOffset(song, chords[bar]), kPitchC4 - 20);
        for (int step = 0; step < kRowsPerBar; ++step) {
            const int row = bar * kRowsPerBar + step;
            const char c = line[step];
            if (c == 'r' || c == 'f' || c == 'o') {
                const int interval = c == 'r' ? 0 : c == 'f' ? 7 : 12;
                play(pattern, row, kBassCh, root + interval, kBass, step % 4 == 0 ? 64 : 56);
                sounding = true;
            } else if (c == '.' && sounding) {
                release(pattern, row, kBassCh);
                sounding = false;
            }
        }
    }
}

void addArpeggio(XmPattern& pattern, const Song& song, const int* chords) {
    setPanning(pattern, kArpCh, 88);
    const int up[] = {0, 1, 2, 3, 2, 1};
    for (int bar = 0; bar < kBars; ++bar) {
        std::vector<int> tones = triad(song, chords[bar], kPitchC4 + 12);
        tones.push_back(tones.front() + 12);
        for (int step = 0, index = 0; step < kRowsPerBar; step += song.arpStep, ++index) {
            const int pitch = tones[up[index % 6]];
            play(pattern, bar * kRowsPerBar + step, kArpCh, pitch, kPluck, step % 4 == 0 ? 50 : 36);
        }
    }
}

// Whether scale `degree` is a tone of the triad on `chord`.
bool inChord(int degree, int chord) {
    const int interval = ((degree - chord) % 7 + 7) % 7;
    return interval == 0 || interval == 2 || interval == 4;
}

// The chord tone nearest to `degree`, preferring the lower one.
int nearestChordTone(int degree, int chord) {
    for (int distance = 0;; ++distance) {
        if (inChord(degree - distance, chord)) return degree - distance;
        if (inChord(degree + distance, chord)) return degree + distance;
    }
}

// Range of the melody in scale degrees from the tonic below its octave.
constexpr int kLowestDegree = -2;
constexpr int kHighestDegree = 10;

// The root of `chord` nearest to `degree` within the melody's range.
int nearestRoot(int degree, int chord) {
    int best = chord;
    for (int root : {chord - 7, chord + 7})
        if (root >= kLowestDegree && root <= kHighestDegree && std::abs(root - degree) < std::abs(best - degree))
            best = root;
    return best;
}

// A four-bar melody over `chords`: bars one and three share their rhythm and
// shape (a sequence), bar two answers, bar four settles on its chord's root.
// Pitches walk the scale in small steps; strong beats land on chord tones.
void addMelody(XmPattern& pattern, const Song& song, const int* chords, std::uint32_t seed, int octaveLift) {
    Random random(seed);
    const Rhythm* rhythms = song.lively ? kLivelyRhythms : kCalmRhythms;
    const Rhythm& first = rhythms[random.below(4)];
    const Rhythm& answer = rhythms[random.below(4)];
    std::vector<int> moves;
    for (size_t i = 0; i < first.size(); ++i) moves.push_back(random.below(5) - 2);
    const int base = placeAbove(song.key, kPitchC4 + 7 + octaveLift);

    int degree = 4;
    for (int bar = 0; bar < kBars; ++bar) {
        const Rhythm& rhythm = bar == 3 ? kClosingRhythm : bar == 1 ? answer : first;
        for (size_t i = 0; i < rhythm.size(); ++i) {
            const Step& step = rhythm[i];
            degree = std::clamp(degree + (bar == 1 ? random.below(5) - 2 : moves[i]), kLowestDegree, kHighestDegree);
            if (bar == 3 && i + 1 == rhythm.size()) degree = nearestRoot(degree, chords[bar]);
            else if (step.row % 8 == 0) degree = nearestChordTone(degree, chords[bar]);
            const int row = bar * kRowsPerBar + step.row;
            play(pattern, row, kLeadCh, base + degreeOffset(song, degree), kLead, 56);
            if (step.length >= 6) {  // vibrato on held notes, after they have settled
                pattern.cell(row + 3, kLeadCh).effect = kXmEffectVibrato;
                pattern.cell(row + 3, kLeadCh).param = 0x44;
            }
            const bool last = i + 1 == rhythm.size();
            const int next = last ? kRowsPerBar : rhythm[i + 1].row;
            if (step.row + step.length < next) release(pattern, bar * kRowsPerBar + step.row + step.length, kLeadCh);
        }
    }
    release(pattern, pattern.rows - 1, kLeadCh);
}

XmPattern sectionPattern(const Song& song, char section) {
    XmPattern pattern(kBars * kRowsPerBar, kChannelCount);
    const unsigned layers = layersOf(section);
    const int* chords = (layers & kChorusChords) ? song.chorus : song.verse;
    addDrums(pattern, song, layers);
    if (layers & kPads) addPads(pattern, song, chords);
    if (layers & kBassPart) addBass(pattern, song, chords);
    if (layers & kArpeggio) addArpeggio(pattern, song, chords);
    if (layers & kMelody) {
        const bool second = layers & kSecondMelody;
        addMelody(pattern, song, chords, song.seed * 7919u + (second ? 1u : 0u), second ? 12 : 0);
    }
    return pattern;
}

// Two bars: the tonic chord with a last crash, held for a bar and released.
XmPattern endingPattern(const Song& song) {
    XmPattern pattern(2 * kRowsPerBar, kChannelCount);
    const std::vector<int> chord = triad(song, 0, kPitchC4 + 3);
    for (int voice = 0; voice < 3; ++voice) {
        setPanning(pattern, kPadCh + voice, 64 + voice * 64);
        play(pattern, 0, kPadCh + voice, chord[voice], kPad, 48);
    }
    play(pattern, 0, kBassCh, placeAbove(song.key, kPitchC4 - 20), kBass, 60);
    play(pattern, 0, kLeadCh, placeAbove(song.key, kPitchC4 + 7), kLead, 40);
    play(pattern, 0, kKickCh, kPitchC4, kKick, 64);
    play(pattern, 0, kEffectsCh, kPitchC4, kCrash, 48);
    for (int channel = kBassCh; channel <= kLeadCh; ++channel) release(pattern, kRowsPerBar, channel);
    return pattern;
}

// Synthesized instruments in the order of the Instrument numbers; the
// song's mood sets the envelopes, its seed the noise.
std::vector<XmInstrument> instrumentsFor(const Song& song) {
    Random random(song.seed);
    std::vector<XmInstrument> list;
    list.push_back(instrument("kick", sampleOf("kick", kickWave(random, 170.0, 46.0), 16, kDrumRate),
                              envelope({{0, 64}, {12, 52}, {30, 0}})));
    list.push_back(instrument("snare", sampleOf("snare", snareWave(random, 185.0), 16, kDrumRate),
                              envelope({{0, 64}, {8, 40}, {20, 0}})));
    XmInstrument hat = instrument("closed hat", sampleOf("closed hat", metalWave(random, 0.08, 0.02), 8, kDrumRate),
                                  envelope({{0, 64}, {4, 24}, {8, 0}}));
    hat.sample.panning = 168;
    list.push_back(hat);
    XmInstrument open = instrument("open hat", sampleOf("open hat", metalWave(random, 0.35, 0.12), 8, kDrumRate),
                                   envelope({{0, 64}, {16, 28}, {30, 0}}));
    open.sample.panning = 168;
    list.push_back(open);
    list.push_back(instrument("crash", sampleOf("crash", metalWave(random, 1.2, 0.45), 8, kDrumRate),
                              envelope({{0, 64}, {40, 30}, {140, 0}})));
    list.push_back(instrument("riser", sampleOf("riser", riserWave(random), 8, kDrumRate, 0), envelope({{0, 64}}, 0),
                              2048));

    // The bass doubles itself an octave down.
    const Timbre bass = song.lively ? Timbre{0.8, 0.4, 0.5, 6.0} : Timbre{0.5, 0.0, 1.0, 3.0};
    list.push_back(instrument("bass", toneSample("bass", bass, 2048, {{24, 1.0}, {12, 0.5}}),
                              envelope({{0, 64}, {8, 50}}, 1), 3000));

    // Three oscillators a period apart in 8192 frames: a slow chorus.
    const int attack = song.lively ? 24 : 60;
    list.push_back(instrument("pad", toneSample("pad", {0.7, 0.3, 0.6, 4.0}, 8192, {{96, 1.0}, {97, 0.7}, {95, 0.7}}),
                              envelope({{0, 0}, {attack, 56}, {attack * 2, 48}}, 2), 500,
                              envelope({{0, 24}, {120, 40}, {240, 24}}, -1, 0, 2)));

    list.push_back(instrument("lead", toneSample("lead", song.lead, 4096, {{48, 1.0}, {49, 0.35}}),
                              envelope({{0, 0}, {2, 64}, {12, 50}}, 2), 1600,
                              envelope({{0, 28}, {64, 36}, {128, 28}}, -1, 0, 2)));

    const int decay = song.lively ? 10 : 24;
    list.push_back(instrument("pluck", toneSample("pluck", {0.2, 0.8, 0.3, 5.0}, 2048, {{24, 1.0}}),
                              envelope({{0, 64}, {decay, 24}, {decay * 3, 6}, {decay * 4, 0}}), 0,
                              envelope({{0, 12}, {48, 52}, {96, 12}}, -1, 0, 2)));
    return list;
}

XmModule compose(const Song& song) {
    XmModule module;
    module.name = song.title;
    module.channels = kChannelCount;
    module.speed = 6;
    module.bpm = song.bpm;
    module.instruments = instrumentsFor(song);
    std::map<char, int> patternOf;
    for (const char* section = song.form; *section; ++section) {
        auto found = patternOf.find(*section);
        if (found == patternOf.end()) {
            found = patternOf.emplace(*section, static_cast<int>(module.patterns.size())).first;
            module.patterns.push_back(*section == 'E' ? endingPattern(song) : sectionPattern(song, *section));
        }
        module.order.push_back(found->second);
    }
    return module;
}

}  // namespace

std::vector<SampleModule> composeSampleMusic() {
    std::vector<SampleModule> modules;
    for (const Song& song : kSongs) modules.push_back({song.fileName, xmBytes(compose(song))});
    return modules;
}
