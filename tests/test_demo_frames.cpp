// Tests of the director's frame order: the end of the timeline, Escape with
// its exit fade, the loader fade period and the interactive part.
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <SDL2/SDL.h>

#include "app/input.h"
#include "gfx/gldriver.h"
#include "director/demo.h"
#include "director/xm_play.h"
#include "support/offscreen_driver.h"
#include "support/presentation_fixture.h"
#include "support/queued_input.h"
#include "support/test_util.h"

namespace {

class DemoFrames : public ::testing::Test {
protected:
    void SetUp() override {
        qvtest::writeFixedFiles();
        qvtest::writeBlankLayout("a.lay");
        qvtest::writeFile("timeline.mx", "100000 0 a.lay\n");
        // The timeline, input and options are globals shared by the tests, so each test resets
        // them before demoInit starts a new run.
        timeline = Timeline();
        input = InputState();
        directorOptions = DirectorOptions();
        // With a fixed step of 1 each demoFrame moves the position by one whole frame, which lets
        // the tests name exact frames instead of depending on the clock.
        directorOptions.fixedStep = 1.0f;
        musicUseHeadlessOutput(true);
        demoInit();
    }
    void TearDown() override { demoShutdown(); }

    // Renders frames until the frame position reaches `frame` or the run ends.
    void runUntil(float frame) {
        while (!input.quitRequested && timeline.currentFrame < frame) demoFrame();
    }
    // Renders frames until the run ends; returns the frame position then.
    float runToEnd() {
        // The guard bounds a run that never asks to quit: the loop gives up after 100000 frames
        // and the caller's check of the returned position fails, instead of the test hanging.
        for (int guard = 0; guard < 100000 && !input.quitRequested; ++guard) demoFrame();
        return timeline.currentFrame;
    }

    // Members are built before SetUp and destroyed after TearDown, so the folder and the GL driver
    // exist for the whole span from demoInit to demoShutdown.
    qvtest::ScopedTempDir dir_;
    qvtest::OffscreenDriver driver_{64, 48};
};

}  // namespace

TEST_F(DemoFrames, EscapeAfterTheLoaderFadeRunsTheExitFade) {
    runUntil(1000.0f);
    EXPECT_TRUE(timeline.interactive);
    EXPECT_FALSE(timeline.loaderFadeActive);
    input.key = kKeyEscape;
    demoFrame();
    EXPECT_TRUE(timeline.exitStarted);
    EXPECT_FLOAT_EQ(timeline.exitStartFrame, 1001.0f);
    input.key = 0;
    // The fade started at 1001, so frame 1140 is 139 frames in. Frame 1141 completes the 140
    // frames, and the quit comes one frame later, at 1142.
    runUntil(1140.0f);
    EXPECT_FALSE(timeline.exitDone) << "139 frames after Escape the fade still runs";
    demoFrame();
    EXPECT_TRUE(timeline.exitDone) << "140 frames after Escape the fade is complete";
    EXPECT_FALSE(input.quitRequested);
    EXPECT_FLOAT_EQ(runToEnd(), 1142.0f) << "the frame after the fade quits";
}

namespace {
// The centre pixel of the frame at `captureFrame`, read before its swap.
float captureFrame = -1.0f;
unsigned char captured[4];
void captureCentre(float currentFrame) {
    // Comparing floats for equality works here because the fixed step gives whole frame numbers.
    if (currentFrame != captureFrame) return;
    glReadBuffer(GL_BACK);
    glReadPixels(glDriver->width / 2, glDriver->height / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, captured);
}
}  // namespace

TEST_F(DemoFrames, TheExitPictureFadesInOver140Frames) {
    directorOptions.beforeSwap = captureCentre;
    runUntil(1000.0f);
    input.key = kKeyEscape;
    demoFrame();  // the fade starts at frame 1001
    struct Case {
        float frame;
        float opacity;
    };
    // Opacity is the frames since 1001 divided by 140: 1036 gives 35/140 = 0.25, 1071 gives 70/140
    // = 0.5 and 1141 gives 1. The cases must stay in rising order, because runUntil can only go
    // forward.
    for (const Case c : {Case{1036.0f, 0.25f}, Case{1071.0f, 0.5f}, Case{1141.0f, 1.0f}}) {
        captureFrame = c.frame;
        runUntil(c.frame);
        // Bits 16 to 23 of the exit colour are compared with the red byte and the low 8 bits with
        // the blue byte. The tolerance of 4 levels allows for rounding in the blend.
        EXPECT_NEAR(captured[0], ((qvtest::kExitColour >> 16) & 0xff) * c.opacity, 4) << c.frame;
        EXPECT_NEAR(captured[2], (qvtest::kExitColour & 0xff) * c.opacity, 4) << c.frame;
    }
}

TEST_F(DemoFrames, EscapeDuringTheLoaderFadeQuitsOnTheNextFrame) {
    runUntil(50.0f);
    EXPECT_TRUE(timeline.loaderFadeActive);
    EXPECT_FALSE(timeline.interactive);
    input.key = kKeyEscape;
    // During the loader fade there is no exit fade: frame 51 already marks the exit as done, and
    // frame 52 quits.
    demoFrame();
    EXPECT_TRUE(timeline.exitDone);
    EXPECT_FLOAT_EQ(runToEnd(), 52.0f);
}

// Escape pressed and released between two frames, through SDL's event queue
// and the main loop: the next frame still sees it.
TEST_F(DemoFrames, EscapeTappedBetweenTwoFramesIsSeen) {
    struct Case {
        float frame;     // the last frame before the tap
        float quitsAt;   // the frame position when the loop ends
    };
    for (const Case c : {Case{50.0f, 52.0f}, Case{1000.0f, 1142.0f}}) {
        demoShutdown();
        timeline = Timeline();
        input = InputState();
        demoInit();
        runUntil(c.frame);
        qvtest::queueKey(SDLK_ESCAPE, true);
        qvtest::queueKey(SDLK_ESCAPE, false);
        ASSERT_TRUE(qvtest::runToNextFrame());
        EXPECT_TRUE(timeline.exitStarted) << c.frame;
        EXPECT_FLOAT_EQ(timeline.exitStartFrame, c.frame + 1.0f);
        EXPECT_EQ(input.key, 0) << "the release follows the frame";
        EXPECT_FLOAT_EQ(qvtest::runLoopToEnd(), c.quitsAt);
    }
}

TEST_F(DemoFrames, LoaderFadeEndsAtFrame166AndTheInteractivePartStartsAt500) {
    runUntil(165.0f);
    EXPECT_TRUE(timeline.loaderFadeActive);
    demoFrame();
    EXPECT_FALSE(timeline.loaderFadeActive);
    runUntil(499.0f);
    EXPECT_FALSE(timeline.interactive);
    demoFrame();
    EXPECT_TRUE(timeline.interactive);
}

TEST_F(DemoFrames, TheUntilFrameEndsLikeAnEndLine) {
    // The end frame is set after demoInit has run in SetUp, so this also shows that the director
    // reads it while the run is under way.
    timeline.finalFrame = 20;
    EXPECT_FLOAT_EQ(runToEnd(), 20.0f);
}
