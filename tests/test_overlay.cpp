// Tests of the interactive music player: level meters, track buttons,
// track indicators, the scroller, and whole runs that play a playlist.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/input.h"
#include "app/winmain.h"
#include "director/demo.h"
#include "director/overlay.h"
#include "director/xm_play.h"
#include "scene/engine.h"
#include "support/offscreen_driver.h"
#include "support/presentation_fixture.h"
#include "support/queued_input.h"
#include "support/test_util.h"
#include "tools/scene_builder.h"

using namespace qvtest;

namespace {

// Ordered from the lowest box to the highest, not by name: litBoxes takes index 0 as the bottom of
// the meter, so sorting these tables would break its count.
const char* const kLeft[13] = {"Box02", "Box07", "Box08", "Box09", "Box10", "Box11", "Box12",
                               "Box13", "Box14", "Box15", "Box16", "Box17", "Box18"};
// Box25 is the bottom and Box19 sits seventh, so the order here is not numeric either.
const char* const kRight[13] = {"Box25", "Box20", "Box21", "Box22", "Box23", "Box24", "Box19",
                                "Box26", "Box27", "Box28", "Box29", "Box30", "Box31"};
// Indexed by track number: with track 0 playing Sphere02 is shown, with track 1 Sphere04.
const char* const kSpheres[12] = {"Sphere02", "Sphere04", "Sphere06", "Sphere07", "Sphere10", "Sphere12",
                                  "Sphere14", "Sphere15", "Sphere18", "Sphere20", "Sphere22", "Sphere23"};

// A .3ds scene at `path` with one tiny triangle named after each of
// `names`, off the camera's centre, and the camera with its node.
void writeNamedScene(const std::string& path, const std::vector<std::string>& names) {
    scenebuild::SceneBuilder scene;
    scene.material("Grey");
    for (const std::string& name : names) {
        // Each name gets both a mesh and an object node, and all triangles share the same three
        // points. The tests look only at the hidden flag of a mesh, so the overlap does not
        // matter.
        scenebuild::Mesh& mesh = scene.mesh(name);
        mesh.points = {{20, 0, 20}, {21, 0, 20}, {21, 0, 21}};
        mesh.faces = {{0, 1, 2}};
        mesh.materialGroups = {{"Grey", {0}}};
        scene.objectNode(name);
    }
    scene.camera("Camera01", {0, -50, 0}, {0, 0, 0});
    scenebuild::CameraNode& camera = scene.cameraNode("Camera01");
    // One key at frame 0 for each camera track: the view stays the same however far a test
    // advances the frames.
    camera.position.keys.push_back({0, {0, -50, 0}, {}});
    camera.target.keys.push_back({0, {0, 0, 0}, {}});
    camera.fov.keys.push_back({0, 45, {}});
    makeDirs("DATA");
    // A failed save ends only this helper, not the test that called it, which then goes on to load
    // the scene.
    ASSERT_TRUE(scene.save(path));
}

// The 28 meshes of a panel scene: both meters, then the buttons Box01 (previous) and Box06 (next).
std::vector<std::string> meterAndButtonNames() {
    std::vector<std::string> names(std::begin(kLeft), std::end(kLeft));
    names.insert(names.end(), std::begin(kRight), std::end(kRight));
    names.push_back("Box01");
    names.push_back("Box06");
    return names;
}

// The mesh must exist in the scene, because the result of the lookup is used at once.
bool shown(PLAYER_3DS* scene, const char* name) { return !(scene->findMesh(name)->renderFlags & kMeshHidden); }

// Number of meter boxes lit, checking that they are the lowest ones.
int litBoxes(PLAYER_3DS* scene, const char* const (&meter)[13]) {
    // The count stops at the first dark box. With boxes 0, 1 and 3 lit it returns 2, and the loop
    // below reports box 3.
    int lit = 0;
    while (lit < 13 && shown(scene, meter[lit])) ++lit;
    for (int i = lit; i < 13; ++i) EXPECT_FALSE(shown(scene, meter[i])) << meter[i] << " lit above a dark box";
    return lit;
}

// The members are built before SetUp, so the folder and the driver exist when the scene is written
// and loaded. TearDown deletes the scene while both are still alive.
class OverlayControls : public ::testing::Test {
protected:
    void SetUp() override {
        writeNamedScene("DATA/PANEL.3DS", meterAndButtonNames());
        scene_ = new (__LINE__, "test") PLAYER_3DS("DATA/PANEL.3DS");
        // Both are globals that outlive a test, so they are set back to their defaults here;
        // otherwise a track or click left by one test would reach the next.
        overlayState = OverlayState();
        input = InputState();
    }
    void TearDown() override { delete scene_; }

    ScopedTempDir dir_;
    OffscreenDriver driver_{256, 192};
    PLAYER_3DS* scene_ = nullptr;
};

}  // namespace

// Each updateMeters call counts as one frame and builds on the level left by the one before, so
// the order of the calls matters.
TEST_F(OverlayControls, MetersLightFromTheBottomAndFallBackSlowly) {
    updateMeters(scene_, 0.0f, 0.0f);
    EXPECT_EQ(litBoxes(scene_, kLeft), 1) << "silence lights box 0 only";
    EXPECT_EQ(litBoxes(scene_, kRight), 1);

    // The counts fit a rule where box i lights once the level reaches i/13: 12/13 reaches the last
    // box, number 12, while 0.5 x 13 = 6.5 reaches boxes 0 to 6, which makes seven.
    updateMeters(scene_, 12.0f / 13.0f, 0.5f);
    EXPECT_EQ(litBoxes(scene_, kLeft), 13) << "12/13 lights every box";
    EXPECT_EQ(litBoxes(scene_, kRight), 7);

    // A level above full scale lights no more than 13 boxes, but the excess is kept: the fall
    // below starts from 2, not from 1.
    updateMeters(scene_, 2.0f, 2.0f);
    EXPECT_EQ(litBoxes(scene_, kLeft), 13);
    // Falling back by a tenth of the distance per frame: 2 x 0.9^k.
    std::vector<int> falling;
    // Only the left level drops; the right one is held at 2 to show that the meters fall
    // independently. After 7 frames 26 x 0.9^7 is 12.4, still 13 boxes; after 8 it is 11.2, so 12
    // boxes; after 9 it is 10.07, so 11.
    for (int k = 0; k < 9; ++k) {
        updateMeters(scene_, 0.0f, 2.0f);
        falling.push_back(litBoxes(scene_, kLeft));
    }
    EXPECT_EQ(falling, (std::vector<int>{13, 13, 13, 13, 13, 13, 13, 12, 11})) << "then 13 x 2 x 0.9^k boxes";
    EXPECT_EQ(litBoxes(scene_, kRight), 13);
}

// A click that changes the track is used up, so the stored mask becomes 0. A click that changes
// nothing stays in the mask. The highlight follows the pointer alone, even at track 0 or 11 where
// the button has no further track to go to.
TEST_F(OverlayControls, ClicksInTheLowerCornersStepTheTrack) {
    struct Case {
        int x, y;             // pixels of the 256 x 192 window
        int buttons;          // the stored mouse mask
        int track;            // uiTrack before
        int trackAfter;
        int buttonsAfter;
        bool previousLit, nextLit;
    };
    const Case cases[] = {
        {10, 180, CLICK_LEFT, 0, 0, CLICK_LEFT, true, false},   // nothing before track 0: the click stays
        {10, 180, CLICK_LEFT, 5, 4, 0, true, false},
        {250, 180, CLICK_LEFT, 0, 1, 0, false, true},
        {250, 180, CLICK_LEFT, 11, 11, CLICK_LEFT, false, true},
        {250, 180, 1 | 4, 3, 3, 1 | 4, false, true},             // Shift+click is no click
        {250, 150, CLICK_LEFT, 3, 3, CLICK_LEFT, false, false},  // above the buttons
        {128, 180, CLICK_LEFT, 3, 3, CLICK_LEFT, false, false},  // between them
        {10, 180, 0, 3, 3, 0, true, false},                      // hovering only highlights
    };
    // Every case sets position, mask and track afresh, so the cases do not depend on each other
    // although they share one scene.
    for (const Case& c : cases) {
        input.mouseX = c.x;
        input.mouseY = c.y;
        input.mouseButtons = c.buttons;
        overlayState.uiTrack = c.track;
        updateButtons(scene_);
        EXPECT_EQ(overlayState.uiTrack, c.trackAfter) << c.x << "," << c.y << " track " << c.track;
        EXPECT_EQ(input.mouseButtons, c.buttonsAfter) << c.x << "," << c.y << " track " << c.track;
        EXPECT_EQ(shown(scene_, "Box01"), c.previousLit);
        EXPECT_EQ(shown(scene_, "Box06"), c.nextLit);
    }
}

namespace {

// The music player from frame 500 on, run through the main loop with the
// mouse messages in SDL's event queue as a player's are; a playlist of four
// tracks.
class MusicPlayerLoop : public ::testing::Test {
protected:
    void SetUp() override {
        writeFixedFiles();
        for (const char* name : {"msx/b.xm", "msx/c.xm", "msx/d.xm"}) writeFile(name, toneModuleBytes(60.0f, 0.5f));
        writeNamedScene("DATA/PANEL.3DS", meterAndButtonNames());
        writeFile("panel.scr", "{\n  \"classname\" \"<engine>\"\n  \"filename\" \"<DATA/PANEL.3DS>\"\n"
                               "  \"frameloop\" \"<1000>\"\n}\n");
        writeFile("layout.overlay", "{\n  \"MainLayer\" \"<panel.scr>\"\n}\n");
        writeBlankLayout("a.lay");
        writeFile("timeline.mx", "100000 0 a.lay\n");
        timeline = Timeline();
        input = InputState();
        overlayState = OverlayState();
        directorOptions = DirectorOptions();
        directorOptions.fixedStep = 1.0f;
        musicUseHeadlessOutput(true);
        demoInit();
        while (timeline.currentFrame < 500.0f) demoFrame();
    }
    void TearDown() override { demoShutdown(); }

    ScopedTempDir dir_;
    OffscreenDriver driver_{256, 192};
};

}  // namespace

// However short a click on a track button is, the frame after it steps the
// track once; so does a click held over many frames. Script: D and U press
// and release the left button with the pointer over the next button (lower
// right), | runs the loop to the next frame.
TEST_F(MusicPlayerLoop, EveryClickOnATrackButtonStepsTheTrackOnce) {
    struct Case {
        const char* script;
        int track;  // the track after it, from track 0
    };
    const Case cases[] = {
        {"DU|", 1},        // pressed and released between two frames
        {"DU||||", 1},
        {"D||||||U|", 1},  // held over several frames
        {"DU|DU|", 2},
        {"DUDU||", 2},     // two clicks between two frames: one each frame
        {"DU|D||U|DU|", 3},
    };
    for (const Case& c : cases) {
        musicSelectTrack(0);
        queueMouseMove(250, 180);
        ASSERT_TRUE(runToNextFrame());
        ASSERT_EQ(overlayState.uiTrack, 0);
        for (const char* p = c.script; *p; ++p) {
            if (*p == '|')
                ASSERT_TRUE(runToNextFrame()) << c.script;
            else
                queueLeftButton(*p == 'D', 250, 180);
        }
        EXPECT_EQ(overlayState.uiTrack, c.track) << c.script;
        EXPECT_EQ(musicCurrentTrack(), c.track) << c.script;
    }
}

TEST_F(MusicPlayerLoop, AClickBeforeThePlayerStartsIsNotKeptForIt) {
    demoShutdown();
    timeline = Timeline();
    input = InputState();
    overlayState = OverlayState();
    demoInit();
    while (timeline.currentFrame < 498.0f) demoFrame();
    queueMouseMove(250, 180);
    queueLeftButton(true, 250, 180);
    queueLeftButton(false, 250, 180);
    ASSERT_TRUE(runToNextFrame());  // frame 499
    ASSERT_TRUE(runToNextFrame());  // frame 500, the first of the player
    ASSERT_TRUE(timeline.interactive);
    ASSERT_TRUE(runToNextFrame());
    EXPECT_EQ(overlayState.uiTrack, 0);
}

TEST(Scroller, EntersAtFrame100AndLeavesAtFrame500OfItsCycle) {
    struct Case {
        float frame, left;
    };
    // The text moves 4 units in 400 frames, 0.01 a frame, and the cycle is 700 frames long: 800
    // and 1200 repeat 100 and 500. Frame 0 lies 100 frames before the entry, hence -3 - 1 = -4.
    for (const Case& c : {Case{100, -3.0f}, Case{500, 1.0f}, Case{800, -3.0f}, Case{1200, 1.0f}, Case{0, -4.0f}})
        EXPECT_NEAR(scrollerPosition(c.frame), c.left, 1e-4f) << c.frame;
}

TEST(TrackIndicator, NothingHappensBeforeFrame500) {
    ScopedTempDir dir;
    writeFixedFiles();
    // A second module besides the intro, so that the click at the end has a track 1 to go to.
    writeFile("msx/b.xm", toneModuleBytes(60.0f, 0.5f));
    std::vector<std::string> spheres(std::begin(kSpheres), std::end(kSpheres));
    writeNamedScene("DATA/SPHERES.3DS", spheres);
    writeNamedScene("DATA/PANEL.3DS", meterAndButtonNames());
    // The spheres belong to the timeline's layout and the panel to the overlay's, so the test
    // covers both scenes being driven by the same frame.
    writeFile("spheres.scr", "{\n  \"classname\" \"<engine>\"\n  \"filename\" \"<DATA/SPHERES.3DS>\"\n"
                             "  \"frameloop\" \"<1000>\"\n}\n");
    writeFile("panel.scr", "{\n  \"classname\" \"<engine>\"\n  \"filename\" \"<DATA/PANEL.3DS>\"\n"
                           "  \"frameloop\" \"<1000>\"\n}\n");
    writeFile("spheres.lay", "{\n  \"MainLayer\" \"<spheres.scr>\"\n}\n");
    writeFile("layout.overlay", "{\n  \"MainLayer\" \"<panel.scr>\"\n}\n");
    writeFile("timeline.mx", "100000 0 spheres.lay\n");

    OffscreenDriver driver(256, 192);
    // These globals must be reset before demoInit, which starts from them.
    timeline = Timeline();
    input = InputState();
    overlayState = OverlayState();
    directorOptions = DirectorOptions();
    // One frame per demoFrame call, which lets the test stop exactly at 499 and step onto 500.
    directorOptions.fixedStep = 1.0f;
    musicUseHeadlessOutput(true);
    demoInit();
    PLAYER_3DS* sphereScene = timeline.layouts[0].mainScene.scene;
    PLAYER_3DS* panel = overlayLayout().mainScene.scene;
    while (timeline.currentFrame < 499.0f) demoFrame();
    // Up to here all meshes keep the visible state they were loaded with, including the boxes a
    // quiet meter would have darkened.
    for (const char* name : kSpheres) EXPECT_TRUE(shown(sphereScene, name)) << name;
    for (const char* name : kLeft) EXPECT_TRUE(shown(panel, name)) << name << " untouched before frame 500";
    EXPECT_TRUE(shown(panel, "Box01"));

    demoFrame();  // frame 500
    EXPECT_TRUE(timeline.interactive);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(shown(sphereScene, kSpheres[i]), i == 0) << kSpheres[i];
    EXPECT_FALSE(shown(panel, "Box01")) << "the mouse is over no button";
    EXPECT_TRUE(shown(panel, kLeft[0]));

    // The same spot as the next button in the click test. The first frame only records the wanted
    // track; the music and the spheres follow in the second.
    input.mouseX = 250;
    input.mouseY = 180;
    input.mouseButtons = CLICK_LEFT;
    demoFrame();  // asks for track 1
    demoFrame();  // shows it
    EXPECT_EQ(musicCurrentTrack(), 1);
    EXPECT_TRUE(shown(sphereScene, "Sphere04"));
    EXPECT_FALSE(shown(sphereScene, "Sphere02"));
    demoShutdown();
}

TEST(PlaylistRuns, ThePlaylistPlaysOnFromModuleToModule) {
    ScopedTempDir dir;
    // A full playlist: a short intro and first track, then long ones.
    writeFixedFiles(0.3f);
    // Only t01 is short. Together with the intro this makes 12 modules, tracks 0 to 11.
    for (int i = 1; i <= 11; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "msx/t%02i.xm", i);
        writeFile(name, toneModuleBytes(i == 1 ? 0.3f : 20.0f, 0.5f));
    }
    writeBlankLayout("a.lay");
    writeFile("timeline.mx", "100000 0 a.lay\n");
    // Frames run faster than the wall clock here (about a millisecond each);
    // the music keeps real time, so the run leaves it a few seconds.
    auto run = runQuorvane({"--headless", "--mode", "320x240", "--step", "1", "--until-frame", "5000"}, dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::string log = readFile("program.log");
    // The intro is track 0, so this line marks its end and the start of t01; the next one marks
    // the change from t01 to t02.
    size_t first = log.find("\n PROGRAM: -- Finished 0 beg 1 ");
    size_t second = log.find("\n PROGRAM: -- Finished 1 beg 2 ");
    // On failure only the last 3000 characters of the log are printed.
    EXPECT_NE(first, std::string::npos) << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
    EXPECT_NE(second, std::string::npos);
    EXPECT_LT(first, second);
    EXPECT_NE(log.find("msx/t01.xm"), std::string::npos) << "the log names each module it loads";
    // Track 2 lasts far longer than the run, so a third change would mean that modules are being
    // skipped.
    EXPECT_EQ(log.find("\n PROGRAM: -- Finished 2 beg 3 "), std::string::npos) << "track 2 plays on";
}

TEST(PlaylistRuns, AMissingIntroIsFatal) {
    ScopedTempDir dir;
    writeFixedFiles();
    std::remove("msx/intro.xm");
    writeBlankLayout("a.lay");
    writeFile("timeline.mx", "1000 0 a.lay\n");
    // The frame limit ends the run with another exit code if the missing module is not treated as
    // fatal.
    auto run = runQuorvane({"--headless", "--step", "1", "--until-frame", "5"}, dir.path());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("ERROR: File not found"), std::string::npos) << run.err;
}
