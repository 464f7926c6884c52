// Tests of the music player: the playlist order, track switching and
// wrapping, the end of a module, fatal failures, and the levels read from
// captured blocks, including the hand-over between the mixer and main thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "diag/misc.h"
#include "director/xm_play.h"
#include "platform/sound.h"
#include "support/test_util.h"
#include "tools/xm_writer.h"

namespace {

constexpr int kRate = 44100;

// ---------------------------------------------------------------- modules

// A two-channel module of `rows` rows of 0.06 s each: a constant (DC)
// sample sounds on channel 0 from row 0 until a key-off at row `toneRows`.
XmModule toneModule(int rows, int toneRows) {
    XmModule module;
    module.name = "music";
    module.channels = 2;
    module.speed = 3;
    module.bpm = 125;
    module.patterns.emplace_back(rows, 2);
    module.order = {0};
    XmInstrument instrument;
    instrument.name = "dc";
    instrument.sample.pcm.assign(100, 16000);
    instrument.sample.loop = XmLoop::Forward;
    instrument.sample.loopLength = 100;
    xmTune(instrument.sample, kRate);
    module.instruments.push_back(instrument);
    module.patterns[0].cell(0, 0).note = xmNote("C-4");
    module.patterns[0].cell(0, 0).instrument = 1;
    if (toneRows < rows) module.patterns[0].cell(toneRows, 0).note = kXmKeyOff;
    return module;
}

void writeModule(const std::string& path, const XmModule& module) {
    const std::string bytes = xmBytes(module);
    ASSERT_FALSE(bytes.empty()) << xmCheck(module);
    qvtest::writeFile(path, bytes);
}

// "msx/intro.xm" and `others` further modules "msx/track01.xm" onwards.
void writeTracks(int others, const XmModule& module) {
    writeModule("msx/intro.xm", module);
    for (int i = 1; i <= others; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "msx/track%02i.xm", i);
        writeModule(name, module);
    }
}

// ---------------------------------------------------------------- log

std::string logText() { return qvtest::readFile("program.log"); }

// The modules loaded so far, from the log: "3: msx/track03.xm".
std::vector<std::string> loads() {
    const std::string log = logText();
    const std::string tag = "\n DEBUG: music: track ";
    std::vector<std::string> found;
    for (size_t at = log.find(tag); at != std::string::npos; at = log.find(tag, at + 1)) {
        const size_t begin = at + tag.size();
        found.push_back(log.substr(begin, log.find(' ', log.find(": ", begin) + 2) - begin));
    }
    return found;
}

// ---------------------------------------------------------------- clock and blocks

// The clock seen by the music player: `mixerMs` on the mixer thread (the
// capture's stamp), `mainMs` on the test's thread (the time of reading).
std::thread::id mainThread;
std::atomic<int> mainMs{0};
std::atomic<int> mixerMs{0};

int testClock() { return std::this_thread::get_id() == mainThread ? mainMs.load() : mixerMs.load(); }

// A 16-bit stereo block of the mixer's length: frames [from, to) hold
// `left` and `right`, the others silence.
using Block = std::vector<std::int16_t>;
Block makeBlock(int left, int right, int from = 0, int to = -1) {
    const int frames = soundGetDspBufferLength();
    Block block(frames * 2, 0);
    for (int i = from; i < (to < 0 ? frames : to); ++i) {
        block[i * 2] = static_cast<std::int16_t>(left);
        block[i * 2 + 1] = static_cast<std::int16_t>(right);
    }
    return block;
}

// A DSP unit running before the capture: counts the mixed blocks and the
// loud ones, keeps the peak of the latest, and, when given blocks, replaces
// the mix with them (`odd` for odd-numbered blocks when set).
struct Feed {
    std::atomic<const std::int16_t*> even{nullptr};
    std::atomic<const std::int16_t*> odd{nullptr};
    std::atomic<int> blocks{0};
    std::atomic<int> loudBlocks{0};  // peak above 1000
    std::atomic<int> lastPeak{0};
};

void* feedBlock(void*, void* mixed, int frames, void* param) {
    Feed& feed = *static_cast<Feed*>(param);
    const auto* samples = static_cast<const std::int16_t*>(mixed);
    int peak = 0;
    for (int i = 0; i < frames * 2; ++i) peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
    feed.lastPeak.store(peak);
    if (peak > 1000) feed.loudBlocks.fetch_add(1);

    const int count = feed.blocks.load();
    const std::int16_t* block = feed.even.load();
    if (const std::int16_t* odd = feed.odd.load(); odd && count % 2) block = odd;
    feed.blocks.store(count + 1);
    return block ? const_cast<std::int16_t*>(block) : mixed;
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

// ---------------------------------------------------------------- fixture

class MusicTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        mainThread = std::this_thread::get_id();
        mainMs = 0;
        mixerMs = 0;
        musicUseHeadlessOutput(true);
        musicSetClock(testClock);
    }
    void TearDown() override {
        stopFeed();
        musicShutdown();
        musicSetClock(nullptr);
    }

    // Starts the music and the feed unit.
    void start() {
        musicInit();
        feedUnit = soundCreateDsp(feedBlock, 100, &feed);
        ASSERT_NE(feedUnit, nullptr);
        ASSERT_TRUE(soundSetDspActive(feedUnit, true));
    }
    void stopFeed() {
        soundFreeDsp(feedUnit);
        feedUnit = nullptr;
    }

    // Waits until `count` more blocks have been mixed.
    bool waitBlocks(int count) {
        const int target = feed.blocks.load() + count;
        return waitFor([&] { return feed.blocks.load() >= target; }, 5.0);
    }

    qvtest::ScopedTempDir dir;
    Feed feed;
    SoundDsp* feedUnit = nullptr;
    std::vector<Block> blocks;  // handed to the feed; outlive its unit
};

// ---------------------------------------------------------------- playlist

// Entry 0 is the intro whatever its spelling; the others follow in byte
// order of their names, only ".xm" files (any case), at most eleven; one
// warning names the modules left out.
TEST_F(MusicTest, PlaylistIsTheIntroThenOtherModulesInByteOrder) {
    const XmModule module = toneModule(4, 4);
    // Every file is a playable module, so that a file wrongly taken in shows
    // as a wrong order rather than a load failure.
    for (const char* name : {"m6.xm", "b.xm", "INTRO.XM", "m2.xm", "_c.Xm", "9.xm", "a.xm.bak", "m1.xm", "B.xm",
                             "0notes.txt", "m5.xm", "10.xm", "a.XM", "m3.xm", "0xm", "m4.xm", "m8.xm", "m7.xm", "m9.xm"})
        writeModule(std::string("MSX/") + name, module);
    qvtest::makeDirs("MSX/folder.xm");

    start();
    for (int track = 1; track < kMusicTracks; ++track) musicSelectTrack(track);
    const std::vector<std::string> expected = {
        "0: msx/intro.xm", "1: msx/10.xm", "2: msx/9.xm",  "3: msx/B.xm",  "4: msx/_c.Xm",  "5: msx/a.XM",
        "6: msx/b.xm",     "7: msx/m1.xm", "8: msx/m2.xm", "9: msx/m3.xm", "10: msx/m4.xm", "11: msx/m5.xm",
    };
    EXPECT_EQ(loads(), expected);
    EXPECT_EQ(musicCurrentTrack(), 11);
    const std::string warning =
        "the playlist holds 12 modules: 4 more in msx are left out: msx/m6.xm, msx/m7.xm, msx/m8.xm, msx/m9.xm";
    EXPECT_EQ(lastWarning(), warning);
    EXPECT_NE(logText().find("\n PROGRAM: -- WARNING: " + warning + " "), std::string::npos) << logText();
}

TEST_F(MusicTest, AFullPlaylistLeavesNothingOutAndSaysNothing) {
    writeTracks(11, toneModule(4, 4));
    const int warnings = warningCount();
    start();
    EXPECT_EQ(warningCount(), warnings);
}

// ---------------------------------------------------------------- tracks

TEST_F(MusicTest, SelectingTheCurrentTrackAgainDoesNotRestartIt) {
    writeTracks(1, toneModule(10, 4));  // 0.6 s, sounding for the first 0.24 s
    start();
    EXPECT_EQ(musicCurrentTrack(), 0);
    ASSERT_TRUE(waitFor([&] { return feed.loudBlocks.load() > 0; }, 5.0)) << "the intro should sound at first";
    ASSERT_TRUE(waitFor([&] { return feed.lastPeak.load() == 0; }, 5.0)) << "the intro's tone should end";

    const int loud = feed.loudBlocks.load();
    const size_t loaded = loads().size();
    musicSelectTrack(0);
    ASSERT_TRUE(waitBlocks(5));
    EXPECT_EQ(feed.loudBlocks.load(), loud) << "track 0 started again";
    EXPECT_EQ(loads().size(), loaded);
    EXPECT_EQ(musicCurrentTrack(), 0);

    musicSelectTrack(1);
    musicSelectTrack(0);
    EXPECT_TRUE(waitFor([&] { return feed.loudBlocks.load() > loud; }, 5.0)) << "coming back should restart track 0";
}

TEST_F(MusicTest, IndicesOutsideThePlaylistLoadTrackZero) {
    writeTracks(11, toneModule(64, 64));
    start();
    const struct {
        int from, index, track;
        const char* loaded;
    } cases[] = {
        {3, 11, 11, "11: msx/track11.xm"}, {3, 12, 0, "0: msx/intro.xm"}, {3, -3, 0, "0: msx/intro.xm"},
        {5, -1, 0, "0: msx/intro.xm"},     {11, 12, 0, "0: msx/intro.xm"},
        // The current track is compared before the index wraps: 12 from
        // track 0 loads track 0 afresh.
        {0, 12, 0, "0: msx/intro.xm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.from << " -> " << c.index);
        musicSelectTrack(c.from);
        ASSERT_EQ(musicCurrentTrack(), c.from);
        const size_t loaded = loads().size();
        musicSelectTrack(c.index);
        EXPECT_EQ(musicCurrentTrack(), c.track);
        const std::vector<std::string> now = loads();
        ASSERT_EQ(now.size(), loaded + 1);
        EXPECT_EQ(now.back(), c.loaded);
    }
}

// A finished module moves on to the next track, the last one to track 0;
// until the end, checking changes nothing.
TEST_F(MusicTest, FinishedModuleMovesToTheNextTrack) {
    writeTracks(11, toneModule(5, 5));  // 0.3 s: about 13 blocks
    start();
    const struct {
        int from, next;
        const char* logged;
    } cases[] = {
        {4, 5, "\n PROGRAM: -- Finished 4 beg 5 \n DEBUG: music: track 5: msx/track05.xm "},
        {11, 0, "\n PROGRAM: -- Finished 11 beg 12 \n DEBUG: music: track 0: msx/intro.xm "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        musicSelectTrack(c.from);
        const int startBlock = feed.blocks.load();
        ASSERT_TRUE(waitFor(
            [&] {
                musicCheckFinished();
                return musicCurrentTrack() != c.from;
            },
            5.0));
        EXPECT_GE(feed.blocks.load() - startBlock, 10) << "moved on before the module's end";
        EXPECT_EQ(musicCurrentTrack(), c.next);
        EXPECT_NE(logText().find(c.logged), std::string::npos) << logText();
    }
}

// ---------------------------------------------------------------- lifecycle

TEST_F(MusicTest, LevelsAreHalfWithoutCaptureAndShutdownReleasesEverything) {
    writeTracks(1, toneModule(64, 64));
    const int liveBefore = allocLiveCount();
    auto expectHalf = [] {
        EXPECT_EQ(musicLevelLeft(), 0.5f);
        EXPECT_EQ(musicLevelRight(), 0.5f);
        EXPECT_EQ(musicLevelMixed(), 0.5f);
        EXPECT_EQ(musicCurrentTrack(), -1);
    };
    expectHalf();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        musicInit();
        EXPECT_EQ(musicCurrentTrack(), 0);
        EXPECT_TRUE(waitFor([] { return musicLevelMixed() > 0.05f; }, 5.0)) << "no music captured";
        musicShutdown();
        expectHalf();
        EXPECT_EQ(allocLiveCount(), liveBefore);
        musicShutdown();  // a second shutdown does nothing
        EXPECT_EQ(allocLiveCount(), liveBefore);
    }
}

using MusicDeathTest = MusicTest;

TEST_F(MusicDeathTest, FailuresAreFatalWithTheErrorText) {
    const XmModule module = toneModule(4, 4);
    const struct {
        const char* what;
        void (*prepare)(const XmModule&);
        int select;  // track selected after the start
        const char* message;
    } cases[] = {
        {"no msx folder", [](const XmModule&) {}, 0, "ERROR: File not found\nin msx/intro.xm: missing\n"},
        {"no intro", [](const XmModule& m) { writeModule("msx/track01.xm", m); }, 0,
         "ERROR: File not found\nin msx/intro.xm: missing\n"},
        {"track without a file", [](const XmModule& m) { writeTracks(2, m); }, 3,
         "ERROR: File not found\nin msx: no module for track 3 of the playlist \\(3 of its 12 modules are there\\)\n"},
        {"intro not a module", [](const XmModule&) { qvtest::writeFile("msx/intro.xm", "not a module\n"); }, 0,
         "ERROR: Unknown file format\nin msx/intro.xm\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qvtest::ScopedTempDir caseDir;
        EXPECT_EXIT(
            {
                c.prepare(module);
                musicInit();
                musicSelectTrack(c.select);
                std::exit(0);
            },
            ::testing::ExitedWithCode(1), c.message);
    }
}

// An audio device that does not open leaves the music on the headless
// mixer: one warning line and one log line with SDL's reason, and the music
// plays on as with a device (position, levels, track changes). The headless
// mixer stays the output, so a second start tries no device and warns no
// more.
TEST_F(MusicTest, WithoutAnAudioDeviceTheMusicPlaysOnTheHeadlessMixer) {
    struct ScopedAudioDriver {
        ScopedAudioDriver() { setenv("SDL_AUDIODRIVER", "no-such-driver", 1); }
        ~ScopedAudioDriver() { setenv("SDL_AUDIODRIVER", "dummy", 1); }
    } driver;
    writeTracks(1, toneModule(64, 64));  // 3.8 s of tone
    musicUseHeadlessOutput(false);
    const std::string logLine = "\n PROGRAM: -- No sound device (";

    ::testing::internal::CaptureStderr();
    start();
    for (int track : {0, 1}) {
        SCOPED_TRACE(track);
        musicSelectTrack(track);
        EXPECT_EQ(musicCurrentTrack(), track);
        EXPECT_LT(musicPosition(), 0.2);
        ASSERT_TRUE(waitBlocks(12));
        EXPECT_GT(musicPosition(), 0.2) << "the music stands still";
        EXPECT_GT(feed.loudBlocks.load(), 0);
        EXPECT_TRUE(waitFor([] { return musicLevelMixed() > 0.05f; }, 5.0)) << "no level from the tone";
        EXPECT_NE(musicLevelLeft(), 0.5f) << "levels without a capture";
    }
    stopFeed();
    musicShutdown();
    musicInit();
    ASSERT_TRUE(waitFor([] { return musicPosition() > 0.1; }, 5.0)) << "the second start does not play";
    const std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(err.rfind("quorvane: warning: no sound device (", 0), 0u) << err;
    EXPECT_NE(err.find("no-such-driver"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(err.back(), '\n');
    const std::string log = logText();
    const size_t line = log.find(logLine);
    ASSERT_NE(line, std::string::npos) << log;
    EXPECT_NE(log.find("no-such-driver", line), std::string::npos) << log;
    EXPECT_EQ(log.find(logLine, line + 1), std::string::npos) << "warned twice:" << log;
}

// ---------------------------------------------------------------- capture

struct LevelCase {
    const char* what;
    int left, right;  // sample values of frames [from, to), silence elsewhere
    int from, to;     // -1: to the end of the block
    int captureMs, readMs;
    float levelLeft, levelRight, levelMixed;
};

// Levels of 16-bit blocks: sixteen frames around the frame playing when
// read (44.1 frames a millisecond after the capture), each sample's
// magnitude over 32768, summed and halved to the eighth; the frame index
// stops at the frame just past the block, which holds silence.
const LevelCase kLevelCases[] = {
    {"silence", 0, 0, 0, -1, 500, 500, 0.0f, 0.0f, 0.0f},
    {"full scale", -32768, -32768, 0, -1, 500, 500, 2.0f, 2.0f, 2.0f},
    {"full scale on the left only", -32768, 0, 0, -1, 500, 500, 2.0f, 0.0f, 1.0f},
    {"largest positive value on the right", 0, 32767, 0, -1, 500, 500, 0.0f, 32767.0f / 16384, 32767.0f / 32768},
    {"half scale", 16384, -16384, 0, -1, 500, 500, 1.0f, 1.0f, 1.0f},
    // 0.02 s after the capture is frame 882: frames 874 to 889 are read.
    {"captured at 990, read at 10", -32768, -32768, 874, 890, 990, 10, 2.0f, 2.0f, 2.0f},
    {"captured at 10, read at 30", -32768, -32768, 874, 890, 10, 30, 2.0f, 2.0f, 2.0f},
    {"read in the capture's millisecond: frame 0 counts nine times", -32768, 0, 0, 1, 500, 500, 1.125f, 0.0f,
     0.5625f},
    {"23 ms after: frames 1006 to 1021", -32768, -32768, 1006, 1022, 0, 23, 2.0f, 2.0f, 2.0f},
    {"24 ms after: only the frame past the block", -32768, -32768, 0, -1, 0, 24, 0.0f, 0.0f, 0.0f},
};

// Output of the run: true for the headless mixer, false for the audio
// device (the dummy driver in tests).
class MusicCapture : public MusicTest, public ::testing::WithParamInterface<bool> {};

TEST_P(MusicCapture, LevelsOfCapturedBlocks) {
    writeTracks(1, toneModule(64, 64));
    musicUseHeadlessOutput(GetParam());
    start();
    for (const LevelCase& c : kLevelCases) blocks.push_back(makeBlock(c.left, c.right, c.from, c.to));
    for (size_t i = 0; i < blocks.size(); ++i) {
        const LevelCase& c = kLevelCases[i];
        SCOPED_TRACE(c.what);
        mixerMs = c.captureMs;
        feed.even = blocks[i].data();
        ASSERT_TRUE(waitBlocks(3));  // the newest capture holds this block
        mainMs = c.readMs;
        EXPECT_NEAR(musicLevelLeft(), c.levelLeft, 1e-6);
        EXPECT_NEAR(musicLevelRight(), c.levelRight, 1e-6);
        EXPECT_NEAR(musicLevelMixed(), c.levelMixed, 1e-6);
    }
}

INSTANTIATE_TEST_SUITE_P(Outputs, MusicCapture, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Headless" : "Device";
                         });

// Blocks alternate between full scale and silence while the main thread
// reads levels and switches tracks: every level comes from one whole block.
// Run under ThreadSanitizer, this also shows the hand-over free of races.
TEST_F(MusicTest, LevelsReadWholeBlocksWhileTracksChange) {
    writeTracks(3, toneModule(64, 64));
    start();
    blocks = {makeBlock(-32768, -32768), makeBlock(0, 0)};
    feed.even = blocks[0].data();
    feed.odd = blocks[1].data();
    ASSERT_TRUE(waitBlocks(3));  // the newest capture is one of the test's blocks, not the music

    int fullLevels = 0, silentLevels = 0, otherLevels = 0;
    const int endBlock = feed.blocks.load() + 40;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int pass = 0; feed.blocks.load() < endBlock && std::chrono::steady_clock::now() < deadline; ++pass) {
        for (float level : {musicLevelLeft(), musicLevelRight(), musicLevelMixed()}) {
            if (level == 2.0f)
                ++fullLevels;
            else if (level == 0.0f)
                ++silentLevels;
            else
                ++otherLevels;
        }
        if (pass % 20 == 0) musicSelectTrack(pass / 20 % 4);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    EXPECT_GE(feed.blocks.load(), endBlock) << "the mixer stalled";
    EXPECT_EQ(otherLevels, 0);
    EXPECT_GT(fullLevels, 0);
    EXPECT_GT(silentLevels, 0);
}

}  // namespace

// ---------------------------------------------------------------- lockstep

// With the output held, the music moves only by the frames mixed in
// lockstep, and the levels read the newest of them whatever the clock says;
// a restart repeats the same levels; playing on continues from there.
TEST_F(MusicTest, LockstepLevelsFollowTheFramesMixedAndNotTheClock) {
    writeTracks(1, toneModule(40, 20));  // 2.4 s, sounding for the first 1.2 s
    start();
    musicSetPaused(true);
    musicRestart();
    musicAdvance(kRate / 2);
    EXPECT_NEAR(musicPosition(), 0.5, 0.061);
    const float level = musicLevelMixed();
    EXPECT_GT(level, 0.1f) << "the tone sounds";
    mainMs = 700;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(musicLevelMixed(), level) << "a held output's level does not move with the clock";

    musicAdvance(kRate);
    EXPECT_NEAR(musicPosition(), 1.5, 0.061);
    EXPECT_EQ(musicLevelLeft(), 0.0f) << "the tone has ended";

    musicRestart();
    EXPECT_EQ(musicCurrentTrack(), 0);
    EXPECT_LT(musicPosition(), 0.001);
    musicAdvance(kRate / 2);
    EXPECT_EQ(musicLevelMixed(), level) << "the same frames give the same level";

    musicSetPaused(false);
    ASSERT_TRUE(waitBlocks(10));
    EXPECT_GT(musicPosition(), 0.6) << "the output plays on from the lockstep position";
}
