// Tests of the XM writer (read back through libopenmpt) and of the sound
// layer: playback to the end, DSP blocks, error codes, stopping and swapping.
#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/sound.h"
#include "support/test_util.h"
#include "tools/xm_writer.h"

namespace {

constexpr int kRate = 44100;
constexpr double kPi = 3.14159265358979323846;

// ---------------------------------------------------------------- fixtures

// One 16-bit looped sine instrument whose C-4 plays the sample at 44100 Hz:
// a 441 Hz tone at full scale, panned by `panning`.
XmInstrument sineInstrument(int panning = 128) {
    XmInstrument instrument;
    instrument.name = "sine";
    std::vector<float> wave(100);
    for (int i = 0; i < 100; ++i) wave[i] = static_cast<float>(std::sin(2.0 * kPi * i / 100.0));
    instrument.sample.pcm = xmQuantize(wave, 16);
    instrument.sample.loop = XmLoop::Forward;
    instrument.sample.loopLength = 100;
    instrument.sample.panning = panning;
    xmTune(instrument.sample, kRate);
    return instrument;
}

// A two-channel module of `rows` rows at speed 3, 125 BPM (0.06 s a row); with
// `tone` the sine instrument plays C-4 from the first row.
XmModule toneModule(int rows, bool tone = true, int panning = 128) {
    XmModule module;
    module.name = "tone";
    module.channels = 2;
    module.speed = 3;
    module.bpm = 125;
    module.patterns.emplace_back(rows, 2);
    module.order = {0};
    module.instruments.push_back(sineInstrument(panning));
    if (tone) {
        module.patterns[0].cell(0, 0).note = xmNote("C-4");
        module.patterns[0].cell(0, 0).instrument = 1;
    }
    return module;
}

std::string writeModule(const std::string& path, const XmModule& module) {
    const std::string bytes = xmBytes(module);
    EXPECT_FALSE(bytes.empty()) << xmCheck(module);
    qvtest::writeFile(path, bytes);
    return path;
}

// A four-channel ProTracker module ("M.K."): a format libopenmpt plays that
// is not XM.
std::string modFile() {
    std::string bytes(20, '\0');                  // title
    for (int i = 0; i < 31; ++i) {
        std::string header(30, '\0');             // name, length, finetune, volume, loop
        header[29] = 1;                           // loop length of one word: no loop
        bytes += header;
    }
    bytes += std::string(1, '\1') + std::string(1, '\x7f');  // song length, restart
    bytes += std::string(128, '\0');              // order: pattern 0
    bytes += "M.K.";
    bytes += std::string(64 * 4 * 4, '\0');       // pattern 0
    return bytes;
}

openmpt_module* openWithLibopenmpt(const std::string& bytes) {
    return openmpt_module_create_from_memory2(bytes.data(), bytes.size(), openmpt_log_func_silent, nullptr,
                                              nullptr, nullptr, nullptr, nullptr, nullptr);
}

std::string metadata(openmpt_module* module, const char* key) {
    const char* value = openmpt_module_get_metadata(module, key);
    std::string text = value ? value : "";
    openmpt_free_string(value);
    return text;
}

std::string formattedCell(openmpt_module* module, int pattern, int row, int channel) {
    const char* value = openmpt_module_format_pattern_row_channel(module, pattern, row, channel, 0, 1);
    std::string text = value ? value : "";
    openmpt_free_string(value);
    return text;
}

// Renders `seconds` of `bytes` as interleaved float stereo with no
// interpolation and no volume ramping, so that the output follows the sample
// frames.
std::vector<float> render(const std::string& bytes, double seconds) {
    openmpt_module* module = openWithLibopenmpt(bytes);
    EXPECT_NE(module, nullptr);
    if (!module) return {};
    openmpt_module_set_render_param(module, OPENMPT_MODULE_RENDER_INTERPOLATIONFILTER_LENGTH, 1);
    openmpt_module_set_render_param(module, OPENMPT_MODULE_RENDER_VOLUMERAMPING_STRENGTH, 0);
    std::vector<float> out(static_cast<size_t>(seconds * kRate) * 2, 0.0f);
    openmpt_module_read_interleaved_float_stereo(module, kRate, out.size() / 2, out.data());
    openmpt_module_destroy(module);
    return out;
}

// Mean magnitude of one channel (0 left, 1 right) over [from, to) seconds.
double meanLevel(const std::vector<float>& stereo, int channel, double from, double to) {
    const size_t begin = static_cast<size_t>(from * kRate), end = static_cast<size_t>(to * kRate);
    double sum = 0.0;
    for (size_t i = begin; i < end; ++i) sum += std::fabs(stereo[i * 2 + channel]);
    return sum / static_cast<double>(end - begin);
}

template <typename Condition>
bool waitFor(Condition condition, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// ---------------------------------------------------------------- XM writer

TEST(XmWriter, LayoutReadsBackThroughLibopenmpt) {
    XmModule module;
    module.name = "layout";
    module.channels = 6;
    module.speed = 4;
    module.bpm = 150;
    module.patterns.emplace_back(16, 6);
    module.patterns.emplace_back(8, 6);
    module.order = {1, 0, 1};
    module.instruments = {sineInstrument(), sineInstrument()};
    module.instruments[1].name = "second";
    XmCell& cell = module.patterns[0].cell(3, 2);
    cell = {xmNote("C#4"), 2, xmVolume(40), kXmEffectVolumeSlide, 0x12};
    module.patterns[1].cell(0, 5).note = kXmKeyOff;
    module.patterns[1].cell(7, 0).param = 0x37;  // arpeggio: effect 0 with a parameter

    openmpt_module* loaded = openWithLibopenmpt(xmBytes(module));
    ASSERT_NE(loaded, nullptr) << xmCheck(module);
    EXPECT_EQ(metadata(loaded, "type"), "xm");
    EXPECT_EQ(metadata(loaded, "title"), "layout");
    EXPECT_EQ(openmpt_module_get_num_channels(loaded), 6);
    EXPECT_EQ(openmpt_module_get_num_patterns(loaded), 2);
    EXPECT_EQ(openmpt_module_get_num_instruments(loaded), 2);
    EXPECT_EQ(openmpt_module_get_num_samples(loaded), 2);
    ASSERT_EQ(openmpt_module_get_num_orders(loaded), 3);
    EXPECT_EQ(openmpt_module_get_order_pattern(loaded, 0), 1);
    EXPECT_EQ(openmpt_module_get_order_pattern(loaded, 1), 0);
    EXPECT_EQ(openmpt_module_get_order_pattern(loaded, 2), 1);
    EXPECT_EQ(openmpt_module_get_pattern_num_rows(loaded, 0), 16);
    EXPECT_EQ(openmpt_module_get_pattern_num_rows(loaded, 1), 8);
    const char* name = openmpt_module_get_instrument_name(loaded, 1);
    EXPECT_STREQ(name, "second");
    openmpt_free_string(name);
    // libopenmpt shows XM octaves one higher than the file stores them, and
    // the volume column in hexadecimal.
    EXPECT_EQ(formattedCell(loaded, 0, 3, 2), "C#5 02v28 A12");
    EXPECT_EQ(formattedCell(loaded, 0, 3, 1), "... .. .. ...");
    EXPECT_EQ(formattedCell(loaded, 1, 0, 5), "=== .. .. ...");
    EXPECT_EQ(formattedCell(loaded, 1, 7, 0), "... .. .. 037");
    // Order 1, 0, 1 plays 8 + 16 + 8 rows of 4 ticks at 2.5 / 150 s.
    EXPECT_NEAR(openmpt_module_get_duration_seconds(loaded), 32 * 4 * 2.5 / 150, 1e-6);
    openmpt_module_destroy(loaded);
}

// A full-scale square wave stored in either width comes back as the same
// square wave: the deltas wrap (+255 / +65535 between the extremes) and the
// tuning plays about one sample frame per output frame.
TEST(XmWriter, SampleFramesPlayBackInBothWidths) {
    for (int bits : {8, 16}) {
        SCOPED_TRACE(bits);
        XmModule module = toneModule(8);
        XmSample& sample = module.instruments[0].sample;
        sample.bits = bits;
        const int high = bits == 8 ? 127 : 32767;
        sample.pcm.assign(100, 0);
        for (int i = 0; i < 100; ++i) sample.pcm[i] = i < 37 ? high : -high - 1;  // uneven duty cycle

        const std::vector<float> out = render(xmBytes(module), 0.1);
        ASSERT_GE(out.size(), 4000u);
        // Twenty periods of 100 frames: 37 % of the frames high, two sign
        // changes a period, full level throughout.
        int highFrames = 0, changes = 0;
        for (int i = 0; i < 2000; ++i) {
            if (out[i * 2] > 0.0f) ++highFrames;
            if (i > 0 && (out[i * 2] > 0.0f) != (out[i * 2 - 2] > 0.0f)) ++changes;
        }
        EXPECT_NEAR(highFrames, 740, 25);
        EXPECT_NEAR(changes, 40, 1);
        EXPECT_GT(meanLevel(out, 0, 0.0, 0.05), 0.1);
    }
}

TEST(XmWriter, VolumeAndPanningEnvelopesShapeTheSound) {
    XmModule module = toneModule(16);  // 0.96 s, ticks of 20 ms
    XmInstrument& instrument = module.instruments[0];
    instrument.volumeEnvelope.points = {{0, 64}, {8, 64}, {16, 0}};  // silent after 0.32 s
    instrument.panningEnvelope.points = {{0, 0}, {10, 0}};           // hard left
    const std::vector<float> out = render(xmBytes(module), 0.9);
    ASSERT_FALSE(out.empty());
    const double early = meanLevel(out, 0, 0.0, 0.15);
    EXPECT_GT(early, 0.05);
    EXPECT_LT(meanLevel(out, 0, 0.4, 0.9), early * 0.01);
    EXPECT_LT(meanLevel(out, 1, 0.0, 0.15), early * 0.05);

    XmEnvelope& volume = instrument.volumeEnvelope;
    volume.points = {{0, 64}, {4, 64}, {8, 0}};
    volume.sustain = 1;  // holds until key off
    module.patterns[0].cell(12, 0).note = kXmKeyOff;
    instrument.fadeout = 4095;
    const std::vector<float> held = render(xmBytes(module), 0.9);
    ASSERT_FALSE(held.empty());
    EXPECT_GT(meanLevel(held, 0, 0.5, 0.7), 0.05);   // sustained past tick 8
    EXPECT_LT(meanLevel(held, 0, 0.82, 0.9), 0.01);  // released at row 12 (0.72 s)
}

TEST(XmWriter, RejectsModulesItCannotWrite) {
    struct Case {
        const char* what;
        void (*spoil)(XmModule&);
        const char* problem;
    };
    const Case cases[] = {
        {"channels", [](XmModule& m) { m.channels = 33; }, "channels outside 1..32"},
        {"speed", [](XmModule& m) { m.speed = 0; }, "speed outside 1..31"},
        {"bpm", [](XmModule& m) { m.bpm = 256; }, "BPM outside 32..255"},
        {"order", [](XmModule& m) { m.order = {0, 1}; }, "order names a missing pattern"},
        {"empty order", [](XmModule& m) { m.order.clear(); }, "order length outside 1..256"},
        {"pattern width", [](XmModule& m) { m.patterns.emplace_back(4, 3); }, "pattern 1: channel count differs"},
        {"note", [](XmModule& m) { m.patterns[0].cell(1, 1).note = 98; }, "pattern 0: note outside"},
        {"instrument", [](XmModule& m) { m.patterns[0].cell(1, 1).instrument = 2; }, "instrument does not exist"},
        {"8-bit value", [](XmModule& m) {
             m.instruments[0].sample.bits = 8;
         }, "instrument 1: sample value outside its bit range"},
        {"loop", [](XmModule& m) { m.instruments[0].sample.loopStart = 1; }, "sample loop outside the sample"},
        {"envelope length", [](XmModule& m) {
             for (int i = 0; i < 13; ++i) m.instruments[0].volumeEnvelope.points.push_back({i, 0});
         }, "volume envelope: more than 12 points"},
        {"envelope order", [](XmModule& m) {
             m.instruments[0].panningEnvelope.points = {{0, 32}, {5, 0}, {5, 64}};
         }, "panning envelope: ticks not ascending"},
        {"sustain", [](XmModule& m) {
             m.instruments[0].volumeEnvelope.points = {{0, 64}, {5, 0}};
             m.instruments[0].volumeEnvelope.sustain = 2;
         }, "sustain point does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XmModule module = toneModule(4);
        ASSERT_EQ(xmCheck(module), "");
        c.spoil(module);
        EXPECT_NE(xmCheck(module).find(c.problem), std::string::npos) << xmCheck(module);
        EXPECT_EQ(xmBytes(module), "");
    }
}

TEST(XmWriter, NoteNamesAndTuning) {
    const std::pair<const char*, int> notes[] = {
        {"C-0", 1}, {"C-4", 49}, {"F#2", 31}, {"B-7", 96},
        {"E#1", 0}, {"H-1", 0}, {"C-8", 0}, {"C4", 0}, {"c-4", 0},
    };
    for (const auto& [name, note] : notes) EXPECT_EQ(xmNote(name), note) << name;

    const struct {
        double rate;
        int relativeNote, finetune;
    } tunings[] = {{8363, 0, 0}, {16726, 12, 0}, {4181.5, -12, 0}, {44100, 28, 100}};
    for (const auto& tuning : tunings) {
        XmSample sample;
        ASSERT_TRUE(xmTune(sample, tuning.rate)) << tuning.rate;
        EXPECT_EQ(sample.relativeNote, tuning.relativeNote) << tuning.rate;
        EXPECT_EQ(sample.finetune, tuning.finetune) << tuning.rate;
    }
    XmSample untouched;
    untouched.relativeNote = 3;
    EXPECT_FALSE(xmTune(untouched, 8363.0 * 512));
    EXPECT_FALSE(xmTune(untouched, 0.0));
    EXPECT_EQ(untouched.relativeNote, 3);
}

// ---------------------------------------------------------------- sound layer

// Reads one sample of a mixed block.
double sampleAt(const void* block, SoundFormat format, int index) {
    switch (format) {
    case SoundFormat::Int32: return static_cast<const std::int32_t*>(block)[index];
    case SoundFormat::Int16: return static_cast<const std::int16_t*>(block)[index];
    case SoundFormat::Float: return static_cast<const float*>(block)[index];
    }
    return 0.0;
}

// What a DSP unit saw; written on the mixer thread, read on the test's.
struct Tap {
    SoundFormat format = SoundFormat::Int16;
    std::atomic<int> blocks{0};
    std::atomic<int> wrongLength{0};     // blocks not of soundGetDspBufferLength frames
    std::atomic<int> notOriginal{0};     // first unit given a `mixed` other than `original`
    std::atomic<int> outOfScale{0};      // samples not finite or beyond twice 16-bit full scale
    std::atomic<int> lastPeak{0};        // largest magnitude in the latest block
    std::atomic<int> loudBlocks{0};      // blocks with a peak above 1000
    std::atomic<long long> left{0};      // summed magnitudes of the loud blocks
    std::atomic<long long> right{0};
};

void* tapBlock(void* original, void* mixed, int frames, void* param) {
    Tap& tap = *static_cast<Tap*>(param);
    if (frames != soundGetDspBufferLength()) tap.wrongLength.fetch_add(1);
    if (original != mixed) tap.notOriginal.fetch_add(1);
    double peak = 0.0, left = 0.0, right = 0.0;
    for (int i = 0; i < frames * 2; ++i) {
        const double value = sampleAt(mixed, tap.format, i);
        if (!std::isfinite(value) || std::fabs(value) > 65536.0) tap.outOfScale.fetch_add(1);
        peak = std::max(peak, std::fabs(value));
        (i % 2 ? right : left) += std::fabs(value);
    }
    tap.lastPeak.store(static_cast<int>(std::min(peak, 1e9)));
    if (peak > 1000.0) {
        tap.loudBlocks.fetch_add(1);
        tap.left.fetch_add(static_cast<long long>(left));
        tap.right.fetch_add(static_cast<long long>(right));
    }
    tap.blocks.fetch_add(1);
    return mixed;
}

class SoundTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        ASSERT_TRUE(soundSetOutput(SoundOutput::Headless));
        ASSERT_TRUE(soundSetMixer(kSoundMixerInt16));
    }
    void TearDown() override {
        soundFreeDsp(extraUnit);
        soundFreeDsp(tapUnit);
        soundClose();
    }

    // Starts the layer and taps the mix with `tap`.
    void start(int channels = 32) {
        ASSERT_TRUE(soundInit(kRate, channels)) << soundErrorText(soundLastError());
        tap.format = soundMixerFormat(soundGetMixer());
        tapUnit = soundCreateDsp(tapBlock, 301, &tap);
        ASSERT_NE(tapUnit, nullptr);
        ASSERT_TRUE(soundSetDspActive(tapUnit, true));
    }

    SoundModule* load(const XmModule& module, const char* name) {
        SoundModule* loaded = soundLoadModule(writeModule(name, module).c_str());
        EXPECT_NE(loaded, nullptr) << soundErrorText(soundLastError());
        return loaded;
    }

    // Waits until `count` more blocks have reached the tap.
    bool waitBlocks(int count) {
        const int target = tap.blocks.load() + count;
        return waitFor([&] { return tap.blocks.load() >= target; }, 5.0);
    }

    qvtest::ScopedTempDir dir;
    Tap tap;
    SoundDsp* tapUnit = nullptr;
    SoundDsp* extraUnit = nullptr;  // a test's second unit, freed here if the test stops early
};

// SDL's audio driver for one test; the dummy driver again afterwards.
struct ScopedAudioDriver {
    explicit ScopedAudioDriver(const char* driver) { setenv("SDL_AUDIODRIVER", driver, 1); }
    ~ScopedAudioDriver() { setenv("SDL_AUDIODRIVER", "dummy", 1); }
};

// A device that does not open is kSoundErrorInit with SDL's reason kept,
// and leaves standard error alone; a device that opens clears the reason.
TEST_F(SoundTest, ADeviceThatDoesNotOpenKeepsSdlsReason) {
    const std::string unwritable = dir.path() + "/no/such/folder/out.raw";
    setenv("SDL_DISKAUDIOFILE", unwritable.c_str(), 1);
    const struct {
        const char* driver;
        std::string reason;  // part of SDL's reason
    } cases[] = {
        {"no-such-driver", "no-such-driver"},
        {"disk", unwritable},
    };
    ASSERT_TRUE(soundSetOutput(SoundOutput::Device));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.driver);
        ScopedAudioDriver driver(c.driver);
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(soundInit(kRate, 32));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(soundLastError(), kSoundErrorInit);
        EXPECT_NE(std::string(soundDeviceError()).find(c.reason), std::string::npos) << soundDeviceError();
        soundClose();
    }
    unsetenv("SDL_DISKAUDIOFILE");
    start();
    EXPECT_STREQ(soundDeviceError(), "");
    ASSERT_TRUE(waitBlocks(2)) << "the dummy device mixes";
}

struct OutputCase {
    SoundOutput output;
    int mixerType;
    SoundFormat format;
};

class SoundPlayback : public SoundTest, public ::testing::WithParamInterface<OutputCase> {};

// A 0.6 s module plays to its end at the real-time pace through either
// output, in every block format; the tap keeps receiving (silent) blocks
// after the end.
TEST_P(SoundPlayback, PlaysToTheEndAndTapsEveryBlock) {
    const OutputCase& param = GetParam();
    ASSERT_TRUE(soundSetOutput(param.output));
    ASSERT_TRUE(soundSetMixer(param.mixerType));
    start();
    EXPECT_EQ(soundMixerFormat(soundGetMixer()), param.format);
    SoundModule* module = load(toneModule(10), "tone.xm");
    ASSERT_NE(module, nullptr);
    ASSERT_TRUE(soundSetPanSeparation(module, 0.15f));
    ASSERT_TRUE(soundSetMasterVolume(module, 255));

    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(soundPlay(module));
    EXPECT_FALSE(soundIsFinished(module));
    ASSERT_TRUE(waitFor([&] { return soundIsFinished(module); }, 10.0)) << "the module never finished";
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_GT(elapsed, 0.45) << "mixed faster than real time";

    EXPECT_GT(tap.loudBlocks.load(), 10);
    ASSERT_TRUE(waitBlocks(3));
    EXPECT_EQ(tap.lastPeak.load(), 0) << "sound after the end";
    EXPECT_EQ(tap.wrongLength.load(), 0);
    EXPECT_EQ(tap.notOriginal.load(), 0);
    EXPECT_EQ(tap.outOfScale.load(), 0);
    soundFreeModule(module);
}

INSTANTIATE_TEST_SUITE_P(
    OutputsAndFormats, SoundPlayback,
    ::testing::Values(OutputCase{SoundOutput::Device, kSoundMixerInt16, SoundFormat::Int16},
                      OutputCase{SoundOutput::Device, kSoundMixerInt32, SoundFormat::Int32},
                      OutputCase{SoundOutput::Device, kSoundMixerFloat, SoundFormat::Float},
                      OutputCase{SoundOutput::Headless, kSoundMixerInt16, SoundFormat::Int16},
                      OutputCase{SoundOutput::Headless, kSoundMixerInt32, SoundFormat::Int32},
                      OutputCase{SoundOutput::Headless, kSoundMixerFloat, SoundFormat::Float}));

TEST_F(SoundTest, BlockFormatFollowsTheMixerType) {
    const std::pair<int, SoundFormat> types[] = {
        {0, SoundFormat::Int16}, {1, SoundFormat::Int32}, {4, SoundFormat::Int16},
        {5, SoundFormat::Float}, {7, SoundFormat::Int16},
    };
    for (const auto& [type, format] : types) EXPECT_EQ(soundMixerFormat(type), format) << type;
    EXPECT_EQ(soundFrameBytes(SoundFormat::Int16), 4);
    EXPECT_EQ(soundFrameBytes(SoundFormat::Int32), 8);
    EXPECT_EQ(soundFrameBytes(SoundFormat::Float), 8);
}

TEST_F(SoundTest, LoadFailuresGiveTheTableCodes) {
    start(4);
    qvtest::writeFile("notes.txt", "plain text, not a module\n");
    qvtest::writeFile("song.mod", modFile());
    openmpt_module* mod = openWithLibopenmpt(modFile());
    ASSERT_NE(mod, nullptr) << "the fixture should be a module libopenmpt plays";
    openmpt_module_destroy(mod);
    qvtest::writeFile("broken.xm", std::string("Extended Module: ") + std::string(200, '\x5a'));
    qvtest::writeFile("huge.xm", "Extended Module: ");
    std::filesystem::resize_file("huge.xm", kSoundMaxModuleBytes + 1);
    XmModule wide = toneModule(4);
    wide.channels = 6;
    wide.patterns[0] = XmPattern(4, 6);
    writeModule("wide.xm", wide);
    writeModule("msx/Intro.xm", toneModule(4));

    const struct {
        const char* path;
        int code;
        const char* text;
    } cases[] = {
        {"missing.xm", kSoundErrorFileNotFound, "File not found"},
        {"notes.txt", kSoundErrorFileFormat, "Unknown file format"},
        {"song.mod", kSoundErrorFileFormat, "Unknown file format"},
        {"broken.xm", kSoundErrorFileFormat, "Unknown file format"},
        {"huge.xm", kSoundErrorFileBad, "Error loading file"},
        {"wide.xm", kSoundErrorChannelAlloc, "Failed to allocate a new channel"},
        {"MSX/intro.XM", kSoundOk, "No errors"},  // names resolve ignoring case
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        SoundModule* module = soundLoadModule(c.path);
        EXPECT_EQ(module != nullptr, c.code == kSoundOk);
        if (c.code != kSoundOk) {
            EXPECT_EQ(soundLastError(), c.code);
        }
        EXPECT_STREQ(soundErrorText(c.code), c.text);
        soundFreeModule(module);
    }
}

TEST_F(SoundTest, CallsOutOfOrderAndBadArguments) {
    writeModule("tone.xm", toneModule(4));
    EXPECT_EQ(soundLoadModule("tone.xm"), nullptr);
    EXPECT_EQ(soundLastError(), kSoundErrorUninitialised);
    EXPECT_EQ(soundCreateDsp(tapBlock, 0, &tap), nullptr);
    EXPECT_EQ(soundLastError(), kSoundErrorUninitialised);
    EXPECT_FALSE(soundInit(kRate, 0));
    EXPECT_EQ(soundLastError(), kSoundErrorInvalidParam);

    start();
    EXPECT_FALSE(soundInit(kRate, 32));
    EXPECT_EQ(soundLastError(), kSoundErrorInitialised);
    EXPECT_FALSE(soundSetMixer(kSoundMixerFloat));
    EXPECT_EQ(soundLastError(), kSoundErrorInitialised);
    EXPECT_FALSE(soundSetOutput(SoundOutput::Device));
    EXPECT_EQ(soundLastError(), kSoundErrorInitialised);

    SoundModule* module = soundLoadModule("tone.xm");
    ASSERT_NE(module, nullptr);
    EXPECT_FALSE(soundSetMasterVolume(module, 256));
    EXPECT_EQ(soundLastError(), kSoundErrorInvalidParam);
    EXPECT_FALSE(soundSetPanSeparation(module, 1.5f));
    EXPECT_FALSE(soundSetPanSeparation(module, std::nanf("")));
    EXPECT_FALSE(soundPlay(nullptr));
    EXPECT_FALSE(soundStop(nullptr));
    EXPECT_FALSE(soundCreateDsp(nullptr, 0, nullptr));
    EXPECT_EQ(soundLastError(), kSoundErrorInvalidParam);
    EXPECT_FALSE(soundIsFinished(nullptr));
    soundFreeModule(nullptr);
    soundFreeDsp(nullptr);
    soundFreeModule(module);

    const std::pair<int, const char*> texts[] = {
        {0, "No errors"}, {12, "Not enough memory "}, {19, "Required Mediaplayer codec is not installed"},
        {20, "Unknown error"}, {-1, "Unknown error"},
    };
    for (const auto& [code, text] : texts) EXPECT_STREQ(soundErrorText(code), text) << code;
}

// Master volume and stereo separation of a tone panned hard left: the share
// of the right channel goes from none (full separation) to all (mono).
TEST_F(SoundTest, VolumeAndPanSeparation) {
    start();
    SoundModule* module = load(toneModule(64, true, 0), "left.xm");
    ASSERT_NE(module, nullptr);
    const struct {
        int volume;
        float separation;
        double lowRatio, highRatio;  // right over left; negative: expect silence
    } cases[] = {
        {255, 1.0f, 0.0, 0.02}, {255, 0.0f, 0.98, 1.02}, {255, 0.15f, 0.6, 0.9}, {0, 1.0f, -1.0, -1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.volume << " " << c.separation);
        ASSERT_TRUE(soundSetMasterVolume(module, c.volume));
        ASSERT_TRUE(soundSetPanSeparation(module, c.separation));
        ASSERT_TRUE(soundPlay(module));
        ASSERT_TRUE(waitBlocks(2));  // let the settings reach the mix
        tap.left.store(0);
        tap.right.store(0);
        tap.loudBlocks.store(0);
        ASSERT_TRUE(waitBlocks(4));
        if (c.lowRatio < 0) {
            EXPECT_EQ(tap.loudBlocks.load(), 0);
            EXPECT_EQ(tap.lastPeak.load(), 0);
            continue;
        }
        ASSERT_GT(tap.loudBlocks.load(), 0);
        const double ratio = static_cast<double>(tap.right.load()) / static_cast<double>(tap.left.load());
        EXPECT_GE(ratio, c.lowRatio);
        EXPECT_LE(ratio, c.highRatio);
    }
    soundFreeModule(module);
}

TEST_F(SoundTest, PlayingAgainStartsFromTheBeginning) {
    start();
    SoundModule* module = load(toneModule(5), "short.xm");  // 0.3 s
    ASSERT_NE(module, nullptr);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        tap.loudBlocks.store(0);
        ASSERT_TRUE(soundPlay(module));
        EXPECT_FALSE(soundIsFinished(module));
        ASSERT_TRUE(waitFor([&] { return soundIsFinished(module); }, 10.0));
        EXPECT_GT(tap.loudBlocks.load(), 5);
    }
    soundFreeModule(module);
}

// Stopping, freeing and replacing a playing module hands it back from the
// mixer: nothing of it sounds afterwards, and nothing crashes or races.
TEST_F(SoundTest, StopFreeAndSwapWhilePlaying) {
    start();
    SoundModule* left = load(toneModule(256, true, 0), "left.xm");     // 15 s each
    SoundModule* right = load(toneModule(256, true, 255), "right.xm");
    SoundModule* silent = load(toneModule(256, false), "silent.xm");
    ASSERT_TRUE(left && right && silent);

    auto sideAfterSwitch = [&]() {
        EXPECT_TRUE(waitBlocks(2));
        tap.left.store(0);
        tap.right.store(0);
        EXPECT_TRUE(waitBlocks(3));
        const long long l = tap.left.load(), r = tap.right.load();
        return l > 4 * r ? 'L' : r > 4 * l ? 'R' : '?';
    };

    ASSERT_TRUE(soundPlay(left));
    EXPECT_EQ(sideAfterSwitch(), 'L');
    ASSERT_TRUE(soundPlay(right));
    EXPECT_EQ(sideAfterSwitch(), 'R');
    EXPECT_FALSE(soundIsFinished(left)) << "a replaced module is stopped, not finished";

    ASSERT_TRUE(soundStop(right));
    ASSERT_TRUE(waitBlocks(2));
    EXPECT_EQ(tap.lastPeak.load(), 0);
    EXPECT_FALSE(soundIsFinished(right));
    EXPECT_TRUE(soundStop(right));  // stopping a stopped module is harmless

    // Rapid hand-overs between the main thread and the mixer.
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(soundPlay(i % 3 == 0 ? left : i % 3 == 1 ? right : silent));
        if (i % 7 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(soundPlay(right));
    EXPECT_EQ(sideAfterSwitch(), 'R');

    soundFreeModule(right);  // while it plays
    ASSERT_TRUE(waitBlocks(2));
    EXPECT_EQ(tap.lastPeak.load(), 0);
    ASSERT_TRUE(soundPlay(left));
    EXPECT_EQ(sideAfterSwitch(), 'L');
    soundFreeModule(silent);  // not playing: the left tone goes on
    EXPECT_EQ(sideAfterSwitch(), 'L');
    soundClose();  // with a module playing; freed afterwards
    soundFreeModule(left);
}

// Units run in priority order whatever the creation order; a unit's result
// is what the next one gets; a unit switched off or freed is not called.
TEST_F(SoundTest, DspUnitsChainInPriorityOrder) {
    start();
    static std::int16_t silence[2 * 4096];  // the muting unit's own buffer
    struct Counter {
        std::atomic<int> calls{0};
    } muteCalls;
    SoundDspCallback mute = [](void*, void*, int, void* param) -> void* {
        static_cast<Counter*>(param)->calls.fetch_add(1);
        return silence;
    };
    // The tap (priority 301) was created first; the mute unit runs before it.
    SoundDsp* muteUnit = extraUnit = soundCreateDsp(mute, 100, &muteCalls);
    ASSERT_NE(muteUnit, nullptr);
    SoundModule* module = load(toneModule(256), "tone.xm");
    ASSERT_NE(module, nullptr);
    ASSERT_TRUE(soundPlay(module));
    ASSERT_TRUE(waitBlocks(3));
    EXPECT_GT(tap.loudBlocks.load(), 0) << "inactive units must not run";
    EXPECT_EQ(muteCalls.calls.load(), 0);

    ASSERT_TRUE(soundSetDspActive(muteUnit, true));
    ASSERT_TRUE(waitBlocks(2));
    tap.loudBlocks.store(0);
    tap.notOriginal.store(0);
    ASSERT_TRUE(waitBlocks(3));
    EXPECT_EQ(tap.loudBlocks.load(), 0) << "the tap should see the muted block";
    EXPECT_GE(tap.notOriginal.load(), 3) << "the tap should get the mix before muting as `original`";
    EXPECT_GT(muteCalls.calls.load(), 0);

    ASSERT_TRUE(soundSetDspActive(muteUnit, false));
    const int callsWhenOff = muteCalls.calls.load();
    ASSERT_TRUE(waitBlocks(3));
    EXPECT_EQ(muteCalls.calls.load(), callsWhenOff);
    EXPECT_GT(tap.loudBlocks.load(), 0);

    ASSERT_TRUE(soundSetDspActive(muteUnit, true));
    ASSERT_TRUE(waitBlocks(2));
    soundFreeDsp(muteUnit);
    extraUnit = nullptr;
    const int callsWhenFreed = muteCalls.calls.load();
    tap.loudBlocks.store(0);
    ASSERT_TRUE(waitBlocks(3));
    EXPECT_EQ(muteCalls.calls.load(), callsWhenFreed);
    EXPECT_GT(tap.loudBlocks.load(), 0);
    soundFreeModule(module);
}

}  // namespace

// Holding the output keeps the module in its place and the tap silent, on
// both outputs; while held the caller mixes exactly the frames it asks for,
// and playing on continues from there. A playing output cannot be mixed by
// the caller.
TEST_P(SoundPlayback, AHeldOutputKeepsItsPlaceAndTheCallerMixesOn) {
    ASSERT_TRUE(soundSetOutput(GetParam().output));
    ASSERT_TRUE(soundSetMixer(GetParam().mixerType));
    start();
    SoundModule* module = load(toneModule(64), "long.xm");  // 3.84 s
    ASSERT_NE(module, nullptr);
    EXPECT_FALSE(soundRender(100, nullptr)) << "the output plays: nothing to mix on the caller's thread";
    EXPECT_EQ(soundLastError(), kSoundErrorInvalidParam);

    ASSERT_TRUE(soundSetPaused(true));
    ASSERT_TRUE(soundPlay(module));
    const int blocksBefore = tap.blocks.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(tap.blocks.load(), blocksBefore) << "a held output calls no unit";
    EXPECT_DOUBLE_EQ(soundGetPosition(module), 0.0);

    std::vector<short> kept(2 * 1000);
    ASSERT_TRUE(soundRender(1000, kept.data()));
    ASSERT_TRUE(soundRender(43100, nullptr));
    EXPECT_NEAR(soundGetPosition(module), 1.0, 0.021) << "one second mixed, to a tick of the module";
    EXPECT_EQ(tap.blocks.load(), blocksBefore + 1 + 43) << "every block mixed by the caller passes the units";
    EXPECT_TRUE(std::any_of(kept.begin(), kept.end(), [](short sample) { return sample != 0; }));

    ASSERT_TRUE(soundSetPaused(false));
    ASSERT_TRUE(waitBlocks(20));
    EXPECT_GT(soundGetPosition(module), 1.2) << "the output plays on from where the caller left it";
    EXPECT_FALSE(soundIsFinished(module));
    soundFreeModule(module);
}
