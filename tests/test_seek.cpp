// Tests of seeking and of the authoring aids: --start-frame lands on the
// pictures a run from the start shows, the music follows a seek, the --dev
// keys pause, step and jump (and do nothing without --dev), the frame-time
// log and the figures overlay.
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <SDL2/SDL.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "app/input.h"
#include "app/winmain.h"
#include "director/demo.h"
#include "director/dev_view.h"
#include "director/frame_stats.h"
#include "director/xm_play.h"
#include "gfx/gldriver.h"
#include "platform/snapshot.h"
#include "support/offscreen_driver.h"
#include "support/presentation_fixture.h"
#include "support/queued_input.h"
#include "support/test_util.h"
#include "tools/sample_presentation.h"

using namespace qvtest;

namespace {

// The colour of the pixel at the centre of the frame just drawn.
unsigned centrePixel() {
    unsigned char rgba[4] = {};
    glReadBuffer(GL_BACK);
    glReadPixels(glDriver->width / 2, glDriver->height / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    return (rgba[0] << 16) | (rgba[1] << 8) | rgba[2];
}

// The centre pixel of every frame drawn, by the frame's position.
std::vector<std::pair<float, unsigned>> drawn;
void recordCentre(float currentFrame) { drawn.push_back({currentFrame, centrePixel()}); }

// A presentation of one blank layout whose first 166 frames show the
// loader picture fading out, so that every frame there looks different; a
// two-second intro, then a long second track.
class DirectorRun : public ::testing::Test {
protected:
    void SetUp() override {
        writeFixedFiles(2.0f);
        writeFile("msx/t01.xm", toneModuleBytes(60.0f, 0.5f));
        writeBlankLayout("a.lay");
        writeFile("timeline.mx", "100000 0 a.lay\n");
        timeline = Timeline();
        input = InputState();
        directorOptions = DirectorOptions();
        directorOptions.fixedStep = 1.0f;
        directorOptions.beforeSwap = recordCentre;
        drawn.clear();
        musicUseHeadlessOutput(true);
    }
    void TearDown() override {
        demoShutdown();
        setDevKeys(false);
    }

    void runUntil(float frame) {
        while (!input.quitRequested && timeline.currentFrame < frame) demoFrame();
    }
    // The picture recorded for the frame at `position` (the first one).
    unsigned pictureAt(float position) const {
        for (const auto& frame : drawn)
            if (frame.first == position) return frame.second;
        ADD_FAILURE() << "no frame drawn at " << position;
        return 0;
    }

    ScopedTempDir dir_;
    OffscreenDriver driver_{320, 240};
};

WindowEvent keyDown(int key) {
    WindowEvent event;
    event.type = WindowEvent::KeyDown;
    event.virtualKey = key;
    return event;
}

}  // namespace

// ---------------------------------------------------------------- seeking the sample

// Frames of the sample's stages with effects that carry state from frame to
// frame (metaballs and knots with smoothed music levels, tackles, lens
// flares fading), drawn by a run from the start and by runs that start a
// few frames before each or right on it: the pictures are the same to the
// byte. The music is mixed in lockstep so that the music-driven pictures
// repeat at all; with the real-time mixer two runs from the start already
// differ from frame 500 on.
TEST(SeekSample, RunsStartedLaterDrawTheSamePicturesAsARunFromTheStart) {
    ScopedTempDir dir;
    const std::string folder = dir.path() + "/sample";
    ASSERT_TRUE(writeSamplePresentation(folder));
    const int frames[] = {1800, 2200, 2700};
    const std::vector<std::string> common = {"--headless", "--mode", "320x240", "--step", "1", "--lockstep"};
    std::vector<std::string> args = common;
    for (int frame : frames) {
        args.push_back("--snapshot");
        args.push_back(std::to_string(frame) + ":" + dir.path() + "/whole" + std::to_string(frame) + ".png");
    }
    args.push_back("--until-frame");
    args.push_back("2701");
    RunResult whole = runQuorvane(args, folder);
    ASSERT_EQ(whole.exitCode, 0) << whole.err;

    for (int frame : frames)
        for (int before : {3, 0}) {
            SCOPED_TRACE(std::to_string(frame) + " started " + std::to_string(before) + " frames before");
            const std::string picture = dir.path() + "/started" + std::to_string(frame) + ".png";
            args = common;
            for (const std::string& more :
                 {std::string("--start-frame"), std::to_string(frame - before), std::string("--snapshot"),
                  std::to_string(frame) + ":" + picture, std::string("--until-frame"), std::to_string(frame + 1)})
                args.push_back(more);
            RunResult started = runQuorvane(args, folder);
            ASSERT_EQ(started.exitCode, 0) << started.err;
            const std::string expected = readFile(dir.path() + "/whole" + std::to_string(frame) + ".png");
            ASSERT_FALSE(expected.empty());
            EXPECT_TRUE(readFile(picture) == expected) << "the pictures differ";
        }
    const std::string log = readFile(folder + "/program.log");
    EXPECT_NE(log.find("\n PROGRAM: -- Seek to frame 2697.00: 2697 frames run in "), std::string::npos) << log;
    EXPECT_EQ(log.find("ERROR"), std::string::npos);
}

// ---------------------------------------------------------------- the music at a seek

// A seek lands on the module and position that a run from the start would
// play there: in lockstep exactly, and with the real-time mixer as the
// frames before the seek would have it (the output plays on from there).
TEST_F(DirectorRun, TheMusicFollowsASeekForwardAndBack) {
    directorOptions.lockstepMusic = true;
    musicUsePulledOutput();
    demoInit();
    runUntil(700.0f);
    const int trackFromStart = musicCurrentTrack();
    const double positionFromStart = musicPosition();
    EXPECT_EQ(trackFromStart, 1) << "the intro ended before frame 500; track 1 plays from there";
    EXPECT_NEAR(positionFromStart, 200.0 / 33.0, 0.1);
    demoShutdown();

    timeline = Timeline();
    demoInit();
    demoSeek(700.0f);
    demoFrame();
    EXPECT_EQ(timeline.currentFrame, 700.0f);
    EXPECT_EQ(musicCurrentTrack(), trackFromStart);
    EXPECT_DOUBLE_EQ(musicPosition(), positionFromStart) << "lockstep: the same frames mixed";

    demoSeek(300.0f);  // back: the run starts over
    demoFrame();
    EXPECT_EQ(timeline.currentFrame, 300.0f);
    EXPECT_EQ(musicCurrentTrack(), 0);
    EXPECT_NEAR(musicPosition(), 2.0, 0.1) << "the intro has played to its end and waits for frame 500";
}

TEST_F(DirectorRun, WithTheRealTimeMixerASeekSetsTheModuleAndPosition) {
    demoInit();
    demoSeek(700.0f);
    EXPECT_EQ(musicCurrentTrack(), 1);
    EXPECT_NEAR(musicPosition(), 200.0 / 33.0, 0.1);
    demoFrame();
    EXPECT_EQ(timeline.currentFrame, 700.0f);
}

// ---------------------------------------------------------------- keys

// Space holds the frame (the same picture however often it is shown), Right
// and Left step one frame, Page Down and Page Up jump 330 frames; a frame
// reached by stepping back looks as it did the first time.
TEST_F(DirectorRun, TheDevKeysPauseStepAndJump) {
    directorOptions.dev = true;
    demoInit();
    setDevKeys(true);
    runUntil(100.0f);
    EXPECT_EQ(timeline.currentFrame, 100.0f);
    const unsigned frame99 = pictureAt(99.0f);
    const unsigned frame100 = pictureAt(100.0f);
    ASSERT_NE(frame99, frame100) << "the loader fade makes each frame different";

    windowProcedure(keyDown(kKeySpace));
    EXPECT_TRUE(timeline.paused);
    drawn.clear();
    for (int i = 0; i < 5; ++i) demoFrame();
    EXPECT_EQ(timeline.currentFrame, 100.0f) << "paused: the frame holds";
    EXPECT_TRUE(drawn.empty()) << "no frame is drawn while paused";
    EXPECT_EQ(centrePixel(), frame100) << "the held picture is shown";

    windowProcedure(keyDown(kKeyRight));
    EXPECT_EQ(timeline.currentFrame, 101.0f);
    EXPECT_EQ(pictureAt(101.0f), drawn.back().second);
    windowProcedure(keyDown(kKeyLeft));
    windowProcedure(keyDown(kKeyLeft));
    EXPECT_EQ(timeline.currentFrame, 99.0f);
    EXPECT_EQ(drawn.back().second, frame99) << "stepping back shows the frame as it was";
    demoFrame();
    EXPECT_EQ(centrePixel(), frame99);

    windowProcedure(keyDown(kKeyPageDown));
    EXPECT_EQ(timeline.currentFrame, 429.0f);
    windowProcedure(keyDown(kKeyPageUp));
    EXPECT_EQ(timeline.currentFrame, 99.0f);
    EXPECT_EQ(drawn.back().second, frame99);
    EXPECT_TRUE(timeline.paused) << "jumps keep the pause";

    windowProcedure(keyDown(kKeySpace));
    EXPECT_FALSE(timeline.paused);
    demoFrame();
    EXPECT_EQ(timeline.currentFrame, 100.0f);
    EXPECT_EQ(drawn.back().second, frame100) << "playing on from a step back shows the frame as the run did";
    windowProcedure(keyDown(kKeyPageDown));
    demoFrame();
    EXPECT_EQ(timeline.currentFrame, 430.0f) << "a jump while playing goes on from the frame it lands on";
}

// Escape in a --dev run, playing or paused, is Escape without --dev: tapped
// between two frames (through SDL's event queue and the main loop), the
// next frame starts the exit fade, and the run ends when it is over.
TEST_F(DirectorRun, EscapeWithTheDevKeysIsEscapeWithoutThem) {
    struct Case {
        bool dev;
        bool paused;
    };
    bool first = true;
    for (const Case c : {Case{false, false}, Case{true, false}, Case{true, true}}) {
        if (!first) demoShutdown();
        first = false;
        timeline = Timeline();
        input = InputState();
        directorOptions.dev = c.dev;
        setDevKeys(c.dev);
        demoInit();
        runUntil(600.0f);
        if (c.paused) {
            windowProcedure(keyDown(kKeySpace));
            inputFrameSeen();
            for (int i = 0; i < 3; ++i) demoFrame();
            ASSERT_TRUE(timeline.paused);
        }
        queueKey(SDLK_ESCAPE, true);
        queueKey(SDLK_ESCAPE, false);
        ASSERT_TRUE(runToNextFrame()) << "dev " << c.dev << " paused " << c.paused;
        EXPECT_FALSE(timeline.paused);
        EXPECT_TRUE(timeline.exitStarted) << "dev " << c.dev << " paused " << c.paused;
        EXPECT_FLOAT_EQ(timeline.exitStartFrame, 601.0f);
        EXPECT_FLOAT_EQ(runLoopToEnd(), 742.0f) << "dev " << c.dev << " paused " << c.paused;
    }
}

TEST_F(DirectorRun, APlainRunIgnoresTheDevKeys) {
    demoInit();
    runUntil(50.0f);
    for (int key : {kKeySpace, kKeyRight, kKeyLeft, kKeyPageDown, kKeyPageUp, kKeyF1}) {
        windowProcedure(keyDown(key));
        EXPECT_EQ(input.key, key);
        inputFrameSeen();  // as a frame does, so that the next press is stored
        EXPECT_FALSE(timeline.paused);
        EXPECT_EQ(timeline.currentFrame, 50.0f);
    }
    EXPECT_FALSE(demoFiguresShown());
    demoFrame();
    EXPECT_EQ(timeline.currentFrame, 51.0f);
}

// ---------------------------------------------------------------- frame times

TEST(FrameTimeLog, OneLinePerFrameDrawn) {
    ScopedTempDir dir;
    writeFixedFiles();
    writeBlankLayout("a.lay");
    writeFile("timeline.mx", "100 0 a.lay\n");
    RunResult run = runQuorvane({"--headless", "--step", "2", "--until-frame", "20", "--fps-log", "times.txt"},
                                dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::istringstream lines(readFile("times.txt"));
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        float position = -1.0f;
        float ms = -1.0f;
        ASSERT_EQ(std::sscanf(line.c_str(), "%f %f", &position, &ms), 2) << line;
        EXPECT_EQ(position, 2.0f * count);
        EXPECT_GT(ms, 0.0f);
        ++count;
    }
    EXPECT_EQ(count, 10) << "frames 0, 2, ... 18";
}

TEST(FrameStatsFigures, TheLastSecondCounts) {
    FrameStats stats;
    EXPECT_EQ(stats.summary(0.0).framesPerSecond, 0);
    stats.add(100.0, 50.0);  // falls out of the last second below
    for (int i = 1; i <= 20; ++i) stats.add(1000.0 + 40.0 * i, i == 7 ? 35.0 : 10.0);
    const FrameStats::Summary summary = stats.summary(1801.0);
    EXPECT_EQ(summary.framesPerSecond, 20);
    EXPECT_DOUBLE_EQ(summary.lastMs, 10.0);
    EXPECT_DOUBLE_EQ(summary.worstMs, 35.0);
    EXPECT_DOUBLE_EQ(summary.averageMs, (19 * 10.0 + 35.0) / 20);
    EXPECT_EQ(stats.summary(2900.0).framesPerSecond, 0) << "a second without frames";
}

// The figures read the frame position, layout, scene, frame times and
// frames per second; drawn, they darken a band at the top-left corner and
// write light glyphs on it.
TEST_F(DirectorRun, TheFiguresOverlayShowsWhereTheRunIsAndHowFast) {
    directorOptions.dev = true;
    demoInit();
    runUntil(200.0f);
    const DevViewStatus status{123.5f, "a.lay", "a.scr", {12.25, 10.5, 20.0, 31}, true};
    char lines[3][128];
    devViewFigureLines(status, lines);
    EXPECT_STREQ(lines[0], "frame 123.50  paused");
    EXPECT_STREQ(lines[1], "a.lay  a.scr");
    EXPECT_STREQ(lines[2], "12.2 ms  avg 10.5  worst 20.0  31 fps");

    const unsigned plain = pictureAt(200.0f);
    ASSERT_EQ(plain, 0u) << "the blank layout is black at the centre";
    demoShowFigures(true);
    demoFrame();
    // The band: 3 of 40 rows high; the text in the band's first row.
    std::vector<unsigned char> rgb(320 * 240 * 3);
    readBackBuffer(rgb.data(), 320, 240);
    int bright = 0;
    for (int y = 240 - 18; y < 240; ++y)  // the top rows (read bottom row first)
        for (int x = 0; x < 160; ++x)
            if (rgb[(y * 320 + x) * 3] > 128) ++bright;
    EXPECT_GT(bright, 50) << "glyphs in the band";
    demoShowFigures(false);
    demoFrame();
    readBackBuffer(rgb.data(), 320, 240);
    bright = 0;
    for (int y = 240 - 18; y < 240; ++y)  // the top rows (read bottom row first)
        for (int x = 0; x < 160; ++x)
            if (rgb[(y * 320 + x) * 3] > 128) ++bright;
    EXPECT_EQ(bright, 0) << "F1 again hides the figures";
}
