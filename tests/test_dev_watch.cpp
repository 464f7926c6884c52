// Tests of the --dev file watch: a changed scene script is loaded again and
// the next frame shows the change; a broken edit is logged and shown while
// the previous scene plays on; a changed layout file is loaded again too,
// and a changed picture shows.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <string>

#include "app/input.h"
#include "diag/misc.h"
#include "director/demo.h"
#include "director/dev_watch.h"
#include "director/xm_play.h"
#include "gfx/gldriver.h"
#include "support/offscreen_driver.h"
#include "support/image_fixtures.h"
#include "support/presentation_fixture.h"
#include "support/test_util.h"
#include "tools/scene_builder.h"

using namespace qvtest;

namespace {

// Builds a one-block scene script in which the clear colour is the part that varies. The colour is
// three components as text, so "1 0 0" clears to 0xFF0000, and a test can tell from one pixel
// which version of the script is playing.
std::string blankScript(const char* clearColour) {
    return std::string("{\n  \"classname\" \"<engine>\"\n  \"filename\" \"<DATA/BLANK.3DS>\"\n"
                       "  \"frameloop\" \"<1000>\"\n  \"clearback\" \"<1>\"\n  \"clearcolor\" \"<") +
           clearColour + ">\"\n}\n";
}

unsigned centre = 0;
// Runs before each swap and packs the centre pixel as 0xRRGGBB, so after a demoFrame `centre`
// holds the colour of the frame just drawn. It reads the back buffer because the new picture has
// not been swapped to the front yet.
void readCentre(float) {
    unsigned char rgba[4] = {};
    glReadBuffer(GL_BACK);
    glReadPixels(glDriver->width / 2, glDriver->height / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    centre = (rgba[0] << 16) | (rgba[1] << 8) | rgba[2];
}

class DevWatch : public ::testing::Test {
protected:
    void SetUp() override {
        // The count is taken before demoInit allocates anything, so TearDown can demand the same
        // number after shutdown. That turns every test of this fixture into a leak check of the
        // reloads it makes, failed ones included.
        liveBefore_ = allocLiveCount();
        writeFixedFiles();
        writeBlankLayout("a.lay");
        writeFile("blank.scr", blankScript("0 0 0"));
        writeFile("timeline.mx", "100000 0 a.lay\n");
        timeline = Timeline();
        input = InputState();
        directorOptions = DirectorOptions();
        directorOptions.fixedStep = 1.0f;
        directorOptions.dev = true;
        directorOptions.beforeSwap = readCentre;
        musicUseHeadlessOutput(true);
        demoInit();
        // The watch starts after demoInit, when the files are already written and loaded, so a
        // first poll without an edit finds no change.
        devWatchStart();
        while (timeline.currentFrame < 200.0f) demoFrame();  // past the loader fade
    }
    void TearDown() override {
        // Teardown goes in the reverse order of SetUp, and the blocks are counted after both the
        // watch and the director have let go of theirs.
        devWatchStop();
        demoShutdown();
        EXPECT_EQ(allocLiveCount(), liveBefore_) << "tracked blocks leaked";
    }
    // Changes a file so that its modification time or size differs.
    void edit(const std::string& path, const std::string& content) { writeFile(path, content); }

    ScopedTempDir dir_;
    OffscreenDriver driver_{64, 48};
    int liveBefore_ = 0;
};

}  // namespace

TEST_F(DevWatch, AChangedClearColourShowsInTheNextFrame) {
    EXPECT_EQ(centre, 0x000000u);
    // The poll returns how many reloads it attempted, whether they succeeded or not; a broken file
    // counts as 1 as well.
    EXPECT_EQ(devWatchPoll(), 0) << "nothing changed yet";
    edit("blank.scr", blankScript("1 0 0"));
    EXPECT_EQ(devWatchPoll(), 1);
    demoFrame();
    EXPECT_EQ(centre, 0xFF0000u);
    EXPECT_EQ(timeline.currentFrame, 201.0f) << "the run plays on at its frame";
    EXPECT_NE(logMessages().find("\n PROGRAM: -- Reloaded blank.scr at frame 200.00 "), std::string::npos);
}

TEST_F(DevWatch, ABrokenEditIsLoggedAndThePreviousScenePlaysOn) {
    edit("blank.scr", blankScript("0 0 1"));
    ASSERT_EQ(devWatchPoll(), 1);
    demoFrame();
    ASSERT_EQ(centre, 0x0000FFu);

    edit("blank.scr", "{\n  \"classname\" \"<engine>\"\n  \"frameloop\" \"<1000>\"\n}\n");  // no scene file
    EXPECT_EQ(devWatchPoll(), 1);
    const std::string log = logMessages();
    EXPECT_NE(log.find("\n PROGRAM: -- ERROR: at parse "), std::string::npos) << log;
    EXPECT_NE(log.find("\n PROGRAM: -- Reload of blank.scr failed, the previous scene plays on: "), std::string::npos)
        << log;
    EXPECT_NE(log.find("\n PROGRAM: -- ERROR: at parse 174 :  Parser::Key not found ! -- line 895  "),
              std::string::npos)
        << "the fatal line keeps the check number: " << log;
    EXPECT_NE(log.find("plays on: Parser::Key not found ! -- in blank.scr, line 1: key \"filename\" "),
              std::string::npos)
        << "the message names the data place instead: " << log;
    EXPECT_STREQ(demoMessage(),
                 "Reload of blank.scr failed: Parser::Key not found ! -- in blank.scr, line 1: key \"filename\"");
    for (int i = 0; i < 3; ++i) demoFrame();
    EXPECT_EQ(centre, 0x0000FFu) << "the previous scene plays on";
    EXPECT_EQ(input.quitRequested, 0);
    EXPECT_EQ(devWatchPoll(), 0) << "the broken file is not read again until it changes";

    edit("blank.scr", blankScript("0 1 0"));
    EXPECT_EQ(devWatchPoll(), 1);
    demoFrame();
    EXPECT_EQ(centre, 0x00FF00u) << "a fixed file loads";
}

TEST_F(DevWatch, AChangedLayoutIsLoadedAgainAndABrokenOneLeavesTheOldOne) {
    // The layout now names a second script.
    writeFile("green.scr", blankScript("0 1 0"));
    edit("a.lay", "{\n  \"MainLayer\" \"<green.scr>\"\n}\n");
    EXPECT_EQ(devWatchPoll(), 1);
    demoFrame();
    EXPECT_EQ(centre, 0x00FF00u);
    EXPECT_NE(logMessages().find("\n PROGRAM: -- Reloaded a.lay at frame "), std::string::npos);

    edit("a.lay", "{\n  \"MainLayer\" \"<missing.scr>\"\n}\n");
    EXPECT_EQ(devWatchPoll(), 1);
    EXPECT_NE(logMessages().find("\n PROGRAM: -- Reload of a.lay failed, the previous scene plays on: "
                                 "Parser::Cannot open file ! -- in missing.scr: missing "),
              std::string::npos)
        << logMessages();
    demoFrame();
    EXPECT_EQ(centre, 0x00FF00u) << "the layout loaded before plays on";

    // The loader picture is the director's, read by no scene: nothing reloads.
    edit("DATA/LOADER.JPG", readFile("DATA/LOADER2.JPG"));
    EXPECT_EQ(devWatchPoll(), 0);
}

// A step back loads the layouts again: with a broken scene script that
// fails, is logged and shown, and the run stays on its frame.
TEST_F(DevWatch, ASeekBackThatCannotLoadLeavesTheRunWhereItWas) {
    demoSetPaused(true);
    edit("blank.scr", "{\n  \"classname\" \"<engine>\"\n}\n");
    // The run stands at frame 200, so 180 is a step back and forces a load. The load fails on the
    // script without a scene file, and the position must not have moved.
    devSeek(180.0f);
    EXPECT_EQ(timeline.currentFrame, 200.0f);
    EXPECT_NE(logMessages().find("\n PROGRAM: -- Reload of timeline.mx failed, the previous scene plays on: "),
              std::string::npos);
    demoSetPaused(false);
    demoFrame();
    // One frame after the failed seek the position is 201, so the run continued from 200 and not
    // from the target.
    EXPECT_EQ(timeline.currentFrame, 201.0f);
    EXPECT_EQ(centre, 0x000000u);

    edit("blank.scr", blankScript("1 1 1"));
    // There is no poll between the edit and the seek: the seek itself picks up the changed script.
    // The first frame after it is drawn at the target, so the position is 180 and not 181.
    devSeek(180.0f);
    demoFrame();
    EXPECT_EQ(timeline.currentFrame, 180.0f);
    EXPECT_EQ(centre, 0xFFFFFFu) << "the layouts as they are now";
}

const char kSparkMaterial[] =
    "{\n  \"MatName\" \"<Spark>\"\n  \"SourceAlpha\" \"<GL_SRC_ALPHA>\"\n  \"DestAlpha\" \"<GL_ONE>\"\n"
    "  \"AlphaCalc\" \"<TEX_SOLID>\"\n}\n";

// The blank scene with one particle system whose material script is `mat`.
std::string sparkScript(const char* mat) {
    return blankScript("0 0 0") + "{\n  \"classname\" \"<particle>\"\n  \"filename\" \"<" + mat +
           ">\"\n  \"number\" \"<20>\"\n}\n";
}

// A reload whose load fails inside an effect's constructor (its material
// script is broken after the material was made) gives back everything it
// allocated: the fixture's teardown finds no block left.
TEST_F(DevWatch, AFailedReloadGivesBackWhatItAllocated) {
    writeFile("broken.mat", "{\n  \"MatName\" \"<Spark>\"\n  \"Textured\" \"<1>\"\n}\n");  // no "BaseName"
    const int live = allocLiveCount();
    for (int attempt = 0; attempt < 3; ++attempt) {
        edit("blank.scr", sparkScript("broken.mat") + std::string(attempt, ' '));
        EXPECT_EQ(devWatchPoll(), 1);
        EXPECT_NE(std::string(demoMessage()).find("Reload of blank.scr failed: "), std::string::npos) << demoMessage();
        EXPECT_EQ(allocLiveCount(), live) << "attempt " << attempt;
    }
    demoFrame();
    EXPECT_EQ(input.quitRequested, 0);
}

// A reload that loads with warnings says so where a failure would show.
TEST_F(DevWatch, AReloadWithWarningsShowsTheLastOne) {
    writeFile("spark.mat", kSparkMaterial);
    edit("blank.scr", sparkScript("spark.mat"));
    ASSERT_EQ(devWatchPoll(), 1);
    EXPECT_STREQ(demoMessage(), "");

    std::remove("spark.mat");
    ASSERT_EQ(devWatchPoll(), 1);
    EXPECT_STREQ(demoMessage(),
                 "Reloaded blank.scr with 1 warning: effect material script [spark.mat] cannot be opened");
    EXPECT_NE(logMessages().find("\n PROGRAM: -- WARNING: effect material script [spark.mat] cannot be opened "),
              std::string::npos);

    writeFile("spark.mat", kSparkMaterial);
    ASSERT_EQ(devWatchPoll(), 1);
    EXPECT_STREQ(demoMessage(), "") << "a clean reload clears it";
}

// The blank scene with a torus knot of `segments` segments.
std::string knotScript(const char* segments) {
    return blankScript("0 0 0") + "{\n  \"classname\" \"<TorusKnot>\"\n  \"filename\" \"<green.mat>\"\n"
                                  "  \"segments\" \"<" + segments +
           ">\"\n  \"sides\" \"<8>\"\n  \"radius1\" \"<4>\"\n  \"radius2\" \"<1>\"\n}\n";
}

// A reload that loads but whose first frame is fatal (a torus knot of 3
// segments: the reader takes the count, the generator refuses it) fails as a
// load that fails: the previous scene plays on, the failure is shown with its
// place, it gives back what it allocated and the run goes on. So does a
// layout that names such a scene.
TEST_F(DevWatch, AReloadWhoseFirstFrameFailsLeavesThePreviousScene) {
    writeFile("green.mat", "{ \"MatName\" \"<m>\" \"Diffuse\" \"<0 1 0>\" \"SourceAlpha\" \"<GL_SRC_ALPHA>\" "
                           "\"DestAlpha\" \"<GL_ONE_MINUS_SRC_ALPHA>\" \"AlphaCalc\" \"<TEX_SOLID>\" }\n");
    edit("blank.scr", blankScript("0 0 1"));
    ASSERT_EQ(devWatchPoll(), 1);
    demoFrame();
    ASSERT_EQ(centre, 0x0000FFu);
    auto failure = [](const std::string& script) {
        return "Bad value ! -- in " + script + ": key \"segments\" reads as 3: a torus knot takes 4 to 1000";
    };

    const int live = allocLiveCount();
    for (int attempt = 0; attempt < 2; ++attempt) {
        edit("blank.scr", knotScript("3") + std::string(attempt, ' '));
        EXPECT_EQ(devWatchPoll(), 1);
        EXPECT_EQ(std::string(demoMessage()), "Reload of blank.scr failed: " + failure("blank.scr"));
        EXPECT_EQ(allocLiveCount(), live) << "attempt " << attempt;
    }
    for (int i = 0; i < 3; ++i) demoFrame();
    EXPECT_EQ(centre, 0x0000FFu) << "the previous scene plays on";
    EXPECT_EQ(input.quitRequested, 0);

    writeFile("knot.scr", knotScript("3"));
    edit("a.lay", "{\n  \"MainLayer\" \"<knot.scr>\"\n}\n");
    EXPECT_EQ(devWatchPoll(), 1);
    EXPECT_EQ(std::string(demoMessage()), "Reload of a.lay failed: " + failure("knot.scr"));
    EXPECT_NE(logMessages().find("\n PROGRAM: -- Reload of a.lay failed, the previous scene plays on: " +
                                 failure("knot.scr") + " "),
              std::string::npos)
        << logMessages();
    EXPECT_EQ(allocLiveCount(), live);
    for (int i = 0; i < 3; ++i) demoFrame();
    EXPECT_EQ(centre, 0x0000FFu) << "the layout loaded before plays on";
    EXPECT_EQ(input.quitRequested, 0);

    writeFile("knot.scr", knotScript("8"));
    edit("a.lay", "{\n  \"MainLayer\" \"<knot.scr>\"\n}\n ");
    EXPECT_EQ(devWatchPoll(), 1);
    EXPECT_STREQ(demoMessage(), "") << "a layout whose first frame draws replaces the old one";
    demoFrame();
    EXPECT_EQ(input.quitRequested, 0);
}

namespace {

std::string solidBmp(std::uint32_t colour) {
    BmpLayout layout;
    layout.width = 8;
    layout.height = 8;
    // The layout needs one colour for each pixel, 8 x 8 = 64. Change the count together with the
    // width and height.
    layout.pixels.assign(64, colour);
    return bmpFile(layout);
}

}  // namespace

// A scene whose wall wears a picture: a new picture shows in the next frame.
TEST_F(DevWatch, AChangedPictureShowsInTheNextFrame) {
    scenebuild::SceneBuilder scene;
    scene.material("Wall").textureMap = "wall.bmp";
    scenebuild::Mesh& wall = scene.mesh("Wall");
    // The wall is a 200 x 200 square in the plane y = 0 around the origin. The camera stands 50
    // units away with a 45 degree view, which sees about 21 units to each side of the centre (50 x
    // tan 22.5), so the centre pixel is well inside the wall.
    wall.points = {{-100, 0, -100}, {100, 0, -100}, {100, 0, 100}, {-100, 0, 100}};
    wall.uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    // Two triangles share the diagonal from point 0 to point 2, and both must be in the material
    // group below to wear the picture.
    wall.faces = {{0, 1, 2}, {0, 2, 3}};
    wall.materialGroups = {{"Wall", {0, 1}}};
    scene.objectNode("Wall");
    scene.camera("Camera01", {0, -50, 0}, {0, 0, 0});
    scenebuild::CameraNode& camera = scene.cameraNode("Camera01");
    // The camera's position and target are repeated as keys at frame 0 with the same values, so
    // the animated camera agrees with the static one.
    camera.position.keys.push_back({0, {0, -50, 0}, {}});
    camera.target.keys.push_back({0, {0, 0, 0}, {}});
    camera.fov.keys.push_back({0, 45, {}});
    scene.save("DATA/WALL.3DS");
    writeFile("DATA/wall.bmp", solidBmp(0xFF0000));  // beside the scene
    writeFile("wall.scr", "{\n  \"classname\" \"<engine>\"\n  \"filename\" \"<DATA/WALL.3DS>\"\n"
                          "  \"frameloop\" \"<1000>\"\n  \"clearback\" \"<1>\"\n}\n"
                          "{\n  \"classname\" \"<NoLightByName>\"\n  \"name\" \"<Wall>\"\n}\n");
    edit("a.lay", "{\n  \"MainLayer\" \"<wall.scr>\"\n}\n");
    ASSERT_EQ(devWatchPoll(), 1);
    demoFrame();
    const unsigned red = centre;
    // The checks ask for a dominant channel and not an exact colour, since the picture passes
    // through texturing and material on its way to the screen.
    EXPECT_GT((red >> 16) & 0xFF, 128u) << std::hex << red;
    EXPECT_LT(red & 0xFF, 64u) << std::hex << red;

    edit("DATA/wall.bmp", solidBmp(0x0000FF));
    // No script or layout changed here. The poll has to connect the picture with the scene that
    // uses it, and it counts that scene once.
    EXPECT_EQ(devWatchPoll(), 1) << "the scene that reads the picture";
    demoFrame();
    EXPECT_GT(centre & 0xFF, 128u) << std::hex << centre;
    EXPECT_LT((centre >> 16) & 0xFF, 64u) << std::hex << centre;
}
