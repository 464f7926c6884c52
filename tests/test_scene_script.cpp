// Tests of the scene-script reader and the effect registry core: class
// order, the class tables with their bounds, lists and counters, name rules
// and camera events across frames, fog, the context lifecycle and the fatal
// errors of reading and rendering, over a scene written by the scene builder
// and rendered on the offscreen driver.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/settings.h"
#include "effects/efx0.h"
#include "effects/flare.h"
#include "effects/skybox.h"
#include "gfx/gldriver.h"
#include "material/material.h"
#include "scene/engine.h"
#include "script/scene_script.h"
#include "support/image_fixtures.h"
#include "support/offscreen_driver.h"
#include "support/presentation_fixture.h"
#include "support/test_util.h"
#include "tools/model_writer.h"
#include "tools/scene_builder.h"

using namespace qvtest;
using scenebuild::SceneBuilder;
using scenebuild::Vec3;

namespace {

// ---------------------------------------------------------------- scene

void addBox(SceneBuilder& scene, const std::string& name, Vec3 c, float h, const std::string& material) {
    // The box is one mesh of eight corners, twelve triangles and a single material group. The mesh
    // and its object node share `name`, and that name is also what the scripts' "HideByName" style
    // blocks refer to.
    scenebuild::Mesh& mesh = scene.mesh(name);
    // The bits of `i` pick the corner: bit 0 is the x side, bit 1 the y side, bit 2 the z side.
    // Corner 5 (binary 101) is therefore (c.x + h, c.y - h, c.z + h). The index table below
    // depends on this numbering.
    for (int i = 0; i < 8; ++i)
        mesh.points.push_back({c.x + (i & 1 ? h : -h), c.y + (i & 2 ? h : -h), c.z + (i & 4 ? h : -h)});
    // Each row walks around one side of the box, counter-clockwise seen from outside. Row {0, 2,
    // 3, 1} holds the four corners with bit 2 clear, which is the side at c.z - h, and {1, 3, 7,
    // 5} the four with bit 0 set, the side at c.x + h.
    const unsigned short quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                        {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    // A side is cut along the diagonal from its first to its third corner, so {0, 2, 3, 1} gives
    // the triangles 0-2-3 and 0-3-1. Both keep the winding of the side.
    for (const auto& q : quads) {
        mesh.faces.push_back({q[0], q[1], q[2]});
        mesh.faces.push_back({q[0], q[2], q[3]});
    }
    // The group lists faces by index, so its 12 must match the six sides of two triangles pushed
    // above. Adding faces to the box means raising it too.
    scenebuild::MaterialGroup group;
    group.material = material;
    for (unsigned short f = 0; f < 12; ++f) group.faces.push_back(f);
    mesh.materialGroups.push_back(group);
    scene.objectNode(name);
}

// The camera is described twice with the same numbers, once as a static record and once as the
// tracks of its node, so both agree on eye, target and field of view. Each camera made here looks
// at the origin.
void addCamera(SceneBuilder& scene, const std::string& name, Vec3 eye) {
    scenebuild::Camera& camera = scene.camera(name, eye, {0, 0, 0});
    camera.fov = 30;
    camera.nearRange = 1;
    camera.farRange = 1000;
    scenebuild::CameraNode& node = scene.cameraNode(name);
    // One key at time 0 is enough for a camera that does not move; position, target and field of
    // view each have a track of their own.
    node.position.keys.push_back({0, eye, {}});
    node.target.keys.push_back({0, {0, 0, 0}, {}});
    node.fov.keys.push_back({0, 30, {}});
}

// "DATA/SCENE.3DS": a red box in the middle of Camera01's view, a blue box
// beside it, the cameras Camera01, CamA and CamB, the omni light Omni01 and
// the spot light Spot01.
void writeScene() {
    // The rendering tests depend on this layout. Camera01 is 50 units from the origin with a field
    // of view of 30, so it sees about 50 * tan(15°) = 13.4 units to each side there. Box01 reaches
    // 5 units from the middle and fills the centre of the picture, while Box02 starts at x = 28
    // and stays out of view.
    SceneBuilder scene;
    // Specular is set to black so that the lit box stays plainly red; a pixel test expects a high
    // red value and a low green one at the centre.
    scenebuild::Material& red = scene.material("Red");
    red.ambient = {1, 0, 0};
    red.diffuse = {1, 0, 0};
    red.specular = {0, 0, 0};
    scene.material("Blue").diffuse = {0, 0, 1};
    addBox(scene, "Box01", {0, 0, 0}, 5, "Red");
    addBox(scene, "Box02", {30, 0, 0}, 2, "Blue");
    // The light stands on the same side of Box01 as Camera01, on negative y, so the face that
    // camera sees is lit.
    scene.omni("Omni01", {0, -100, 0}, {1, 1, 1});
    scene.omniNode("Omni01").position.keys.push_back({0, {0, -100, 0}, {}});
    // The name matters: "Spot01" is the shadow emitter an engine block gets when it names none, so
    // the test that turns shadows on without an emitter key needs this light.
    scene.spot("Spot01", {0, 0, 100}, {0, 0, 0});
    // "Camera01" is likewise the camera used when the engine block names none. CamA and CamB exist
    // for the camera events and look at the origin from other sides.
    addCamera(scene, "Camera01", {0, -50, 0});
    addCamera(scene, "CamA", {0, 50, 0});
    addCamera(scene, "CamB", {50, 0, 0});
    makeDirs("DATA");
    // A failed ASSERT in a helper leaves just this function; SetUp would carry on, with the
    // failure already recorded.
    ASSERT_TRUE(scene.save("DATA/SCENE.3DS"));
}

// "model.mdl", the character model the "AnimChar" blocks name: one
// triangle.
void writeModel() {
    // One frame and one face are enough, since the tests load "AnimChar" entries for their
    // settings and activity. The file name must match the "modelname" value in requiredKeys().
    modelwrite::Frame frame;
    frame.points = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
    frame.faces = {{0, 1, 2}};
    writeFile("model.mdl", modelwrite::modelBytes({frame}));
}

// The pictures the sky box blocks of these tests name: "face0.jpg" to
// "face5.jpg" and "clouds.png".
void writeSkyPictures() {
    // 4 by 4 pixels of 3 bytes make 48 bytes of value 100; the six faces and the cloud picture
    // share this buffer.
    std::vector<std::uint8_t> grey(4 * 4 * 3, 100);
    for (int i = 0; i < 6; ++i) writeFile("face" + std::to_string(i) + ".jpg", jpegFile(4, 4, 3, grey));
    PngLayout clouds;
    clouds.width = 4;
    clouds.height = 4;
    clouds.rows = grey;
    writeFile("clouds.png", pngFile(clouds));
}

// ---------------------------------------------------------------- scripts

std::string key(const std::string& name, const std::string& value) {
    // Values are wrapped in angle brackets inside the quotes, so key("near", "5") gives "near"
    // "<5>". The trailing space lets calls be joined with + and no separator.
    return "\"" + name + "\" \"<" + value + ">\" ";
}

// The class name is written first and the block ends with the one newline it adds, so a script
// made of blocks has one block per line. The heap limit test counts on this when it expects a line
// number in the message.
std::string block(const std::string& className, const std::string& keys = "") {
    return "{ " + key("classname", className) + keys + "}\n";
}

// An engine block for the test scene; `keys` come first, so they win over
// the "frameloop" given here.
std::string engine(const std::string& keys = "") {
    // With engine(key("frameloop", "100")) the block holds "frameloop" twice, 100 and then 1000,
    // and the reader takes the first. The same trick cannot remove a key, so tests of an absent
    // key build the block by hand.
    return block("engine", keys + key("filename", "DATA/SCENE.3DS") + key("frameloop", "1000"));
}

// Values for the required keys of each class; a case's own keys come first
// and win.
std::string requiredKeys(const std::string& className) {
    // These are the smallest sets with which each class loads. The material script names, such as
    // "p.txt", are plain strings here that the tests compare with the stored settings.
    if (className == "particle") return key("filename", "p.txt") + key("number", "10");
    if (className == "metaballs") return key("filename", "m.txt");
    if (className == "TorusKnot")
        return key("filename", "k.txt") + key("segments", "64") + key("sides", "8") + key("radius1", "10") +
               key("radius2", "2");
    if (className == "Tackle") return key("filename", "t.txt") + key("segments", "10") + key("tackles", "4");
    if (className == "AnimChar") return key("filename", "a.txt") + key("modelname", "model.mdl");
    // The six names match the files made by writeSkyPictures(). The cloud picture is left out
    // because a sky box loads without one.
    if (className == "SkyBox") {
        std::string keys;
        for (int i = 0; i < 6; ++i) keys += key("Stex" + std::to_string(i), "face" + std::to_string(i) + ".jpg");
        return keys;
    }
    // Classes without required keys, such as "flare", get nothing added, and neither does
    // "HideByName", so its block must state its own name.
    return "";
}

// Use this when a block should load and only some keys matter: effect("particle", key("number",
// "7.9")) holds 7.9 before the default 10, and 7.9 counts. Use block() when a required key has to
// be absent.
std::string effect(const std::string& className, const std::string& keys = "") {
    return block(className, keys + requiredKeys(className));
}

// Writes the first range only; a second one, "FrameRange_1", is added by hand where needed.
// ranges(10, 20) gives the value "10 20 0", with the third number fixed at 0.
std::string ranges(float begin, float end) {
    char text[64];
    std::snprintf(text, sizeof text, "%g %g 0", begin, end);
    return key("FrameRange_0", text);
}

// Copies "program.log" to standard error when a fatal error ends the
// process, so that a death test sees the module and number of its error line.
void echoLog() { std::fputs(readFile("program.log").c_str(), stderr); }

// Compares each component by itself with a tolerance of 0.00001, which absorbs the rounding of
// normalised vectors. A NaN component fails the comparison, so it never passes as equal.
bool sameVector(const Vector3& a, const Vector3& b) {
    return std::fabs(a.x - b.x) < 1e-5f && std::fabs(a.y - b.y) < 1e-5f && std::fabs(a.z - b.z) < 1e-5f;
}

// Used for failure messages. std::to_string prints six decimals, one digit finer than the
// tolerance of sameVector().
std::string show(const Vector3& v) {
    return "(" + std::to_string(v.x) + ", " + std::to_string(v.y) + ", " + std::to_string(v.z) + ")";
}

// Fixture for the tests below. It prepares the files, a flare set and the offscreen driver, and
// checks after each test that the registry gave back its memory. A test may leave one context
// loaded, which TearDown destroys; a test that loads two must destroy one and restore the other,
// or the block count will not match.
class SceneScript : public ::testing::Test {
protected:
    void SetUp() override {
        // In this style a death test starts the test program anew and runs the test from its
        // beginning in the child. SetUp therefore runs there as well and writes the files again
        // for the child.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // The settings are global and outlive a test, so they are put back to their defaults
        // before the one change made for these tests.
        settings = Settings();
        settings.backFaceCull = false;
        writeScene();
        writeModel();
        writeSkyPictures();
        // The sprites have to be on disk before createFlareSet() is called with one of their
        // paths.
        writeFlareSprites();
        flareSet_ = createFlareSet("flare/CANDLE.JPG");
        EffectRegistry::setFlareSet(flareSet_);
        // Taken after the flare set is created, so the set's own blocks belong to the baseline and
        // only what a context allocates later shows up as a difference.
        liveBefore_ = allocLiveCount();
    }
    void TearDown() override {
        // Destroying clears the context, so a null scene means the test has already cleaned up or
        // never loaded a script.
        if (EffectRegistry::context().scene) EffectRegistry::destroyScene();
        // This has to run before the flare set is released; afterwards the count would lack blocks
        // that the baseline includes.
        EXPECT_EQ(allocLiveCount(), liveBefore_) << "the context gives back every block it took";
        // The registry's pointer is cleared first so that it never refers to a released set.
        EffectRegistry::setFlareSet(nullptr);
        releaseFlareSet(flareSet_);
    }

    // Writes `script` as `name` and loads it as the current context.
    static SceneContext& load(const std::string& script, const std::string& name = "scene.scn") {
        // The result refers to the registry's own context, which the next load or destroyScene()
        // changes. A test that needs values beyond that point takes a copy, as in `SceneContext
        // first = load(...)`. The copy shares the scene and lists with the registry, so it can
        // later be handed to restore().
        writeFile(name, script);
        EffectRegistry::loadScene(name.c_str());
        return EffectRegistry::context();
    }
    // Runs `script` in a child process that must end with the fatal error
    // line `error` ("at MODULE NUMBER : MESSAGE").
    static void expectFatalLoad(const std::string& script, const std::string& error) {
        // `error` is used as a regular expression that may match anywhere in the child's standard
        // error, which is why some cases contain [0-9]+ for a number that may vary. Parser
        // messages begin with a space of their own, so those cases start with one and the full
        // text reads "ERROR:  Parser::".
        writeFile("fatal.scn", script);
        EXPECT_EXIT(
            {
                registerShutdownHook(echoLog);
                EffectRegistry::loadScene("fatal.scn");
            },
            ::testing::ExitedWithCode(1), "ERROR: " + error)
            << script;
    }
    // The tests vary the frame alone; the first argument stays 1 for each call.
    static void render(float frame) { EffectRegistry::renderFrame(1.0f, frame); }
    // RGB at (x, y) from the top-left corner of the back buffer.
    static std::array<int, 3> pixel(int x, int y) {
        // OpenGL counts rows from the bottom, so y is turned over: in the 64 pixel high buffer, y
        // = 1 reads row 62. Alpha is read along with the colour and dropped.
        unsigned char rgba[4];
        glReadBuffer(GL_BACK);
        glReadPixels(x, glDriver->height - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        return {rgba[0], rgba[1], rgba[2]};
    }

    // Members are built in this order and destroyed in reverse, so the temporary folder exists
    // before the driver starts and is removed after the driver has ended.
    ScopedTempDir dir_;
    // The pixel tests use this size: (32, 32) is the middle, on Box01, and (1, 1) a corner that
    // shows background.
    OffscreenDriver driver_{64, 64};
    FlareSet* flareSet_ = nullptr;
    int liveBefore_ = 0;
};

// ---------------------------------------------------------------- class order

TEST_F(SceneScript, EngineComesFirstAndOnce) {
    // `error` is the text that follows "ERROR: ", as expectFatalLoad() expects it.
    struct Case {
        std::string script;
        const char* error;
    };
    // The order check comes before a block is looked at closely: an unknown class ahead of the
    // engine fails with the same error as "fog", and a "CameraEvent" there fails for its place,
    // not for its absent name. Behind the engine the same nameless event fails for the absent key.
    // A block without "classname" fails even after the engine.
    const Case cases[] = {
        {block("fog", key("near", "1")) + engine(), "at parse 1532 : Engine class must be first in scriptfile !"},
        {block("Sparkles") + engine(), "at parse 1532 : Engine class must be first in scriptfile !"},
        {engine() + block("fog") + engine(), "at parse 1113 : More than one engine instances in one script !"},
        {engine() + "{ \"name\" \"<Box01>\" }", "at parse 174 :  Parser::Key not found ! -- line 895 "},
        {effect("CameraEvent") + engine(), "at parse 1532 : Engine class must be first"},
        {engine() + block("CameraEvent"), " Parser::Key not found ! -- line 895 "},
    };
    for (const Case& c : cases) expectFatalLoad(c.script, c.error);
    // No hook echoes the log here, so the message must reach standard error directly.
    EXPECT_EXIT(EffectRegistry::loadScene("missing.scn"), ::testing::ExitedWithCode(1),
                "ERROR:  Parser::Cannot open file ! -- line 1074 ");
}

TEST_F(SceneScript, UnknownClassesAfterTheEngineAreSkippedAndEachScriptHasItsOwnEngine) {
    // "Fog" differs from the known class "fog" only in its capital letter and must be skipped like
    // "Sparkles". The comment line contains braces to show that the reader does not take them for
    // a block.
    std::string script = engine() + block("Sparkles", key("name", "x")) + block("Fog", key("near", "5")) +
                         "// a comment between blocks { }\n" + effect("TorusKnot");
    // A copy, because the second load replaces the registry's context while the comparisons below
    // still need the first one's pointers.
    SceneContext first = load(script, "one.scn");
    EXPECT_EQ(first.scene->fogEnabled, 0) << "class names compare exactly";
    EXPECT_EQ(first.knotCount, 1) << "the block after the skipped ones is read";

    // The same script loaded again must build a scene and a list of its own; sharing either would
    // make one destroyScene() release what the other still uses.
    SceneContext second = load(script, "two.scn");
    EXPECT_NE(second.scene, first.scene);
    EXPECT_EQ(second.knotCount, 1) << "counters start at 0 for every script";
    ASSERT_NE(second.knots, nullptr);
    EXPECT_NE(second.knots, first.knots);
    // The second context is released here and the first made current again, so TearDown can
    // release it. Without the restore its blocks would stay allocated and the count would fail.
    EffectRegistry::destroyScene();
    EffectRegistry::restore(first);
}

// ---------------------------------------------------------------- engine

TEST_F(SceneScript, EngineDefaultsAndValues) {
    // An engine block with nothing but the file name and the frame loop shows the value each other
    // key falls back to.
    SceneContext defaults = load(engine());
    EXPECT_STREQ(defaults.defaultCamera, "Camera01");
    EXPECT_STREQ(defaults.shadowEmitter, "Spot01");
    EXPECT_STREQ(EffectRegistry::activeCameraName, "Camera01");
    EXPECT_EQ(defaults.shadowRender, 0);
    EXPECT_EQ(EffectRegistry::shadowsOn, 0);
    EXPECT_EQ(defaults.clearBack, 0);
    EXPECT_TRUE(sameVector(defaults.clearColor, {0, 0, 0}));
    EXPECT_FLOAT_EQ(defaults.frameLoop, 1000.0f);
    EXPECT_FLOAT_EQ(defaults.depthSlopeScale, 0.0f);
    EXPECT_EQ(defaults.depthSlopeBias, 0);
    EXPECT_FLOAT_EQ(defaults.alphaBias, 0.0f);
    EXPECT_FLOAT_EQ(defaults.shadowNear, 45.0f);
    EXPECT_FLOAT_EQ(defaults.shadowFar, 512.0f);
    EXPECT_FLOAT_EQ(defaults.shadowFov, 16.0f);
    std::string log = readFile("program.log");
    // The position of the first message is the starting point of the second search, so the test
    // also proves their order: the load is announced before it is reported as done.
    size_t about = log.find("\n PROGRAM: -- Abount load [DATA/SCENE.3DS] ");
    ASSERT_NE(about, std::string::npos) << log;
    EXPECT_NE(log.find("\n PROGRAM: -- Loaded [DATA/SCENE.3DS] ", about), std::string::npos) << log;
    EffectRegistry::destroyScene();

    // 300 characters are longer than the stored name, which keeps the first 255; the rest is cut
    // without an error.
    std::string longName(300, 'c');
    SceneContext given = load(engine(key("cameraname", "CamA") + key("shadowemiter", longName) +
                                     key("frameloop", "1.001") + key("shadowrender", "1") +
                                     key("clearback", "1") + key("clearcolor", "2 -1 0.5")));
    // The camera name is checked in two places, the context's default and the registry's active
    // name, because loading sets both.
    EXPECT_STREQ(given.defaultCamera, "CamA");
    EXPECT_STREQ(EffectRegistry::activeCameraName, "CamA");
    EXPECT_EQ(std::string(given.shadowEmitter), longName.substr(0, 255));
    // 1.001 lies just above the limit of 1 that the frame loop has to exceed.
    EXPECT_FLOAT_EQ(given.frameLoop, 1.001f);
    EXPECT_EQ(given.shadowRender, 1);
    EXPECT_EQ(EffectRegistry::shadowsOn, 1);
    EXPECT_EQ(given.clearBack, 1);
    // Each colour component is limited to 0..1 by itself, so "2 -1 0.5" becomes (1, 0, 0.5).
    EXPECT_TRUE(sameVector(given.clearColor, {1, 0, 0.5f})) << show(given.clearColor);
}

TEST_F(SceneScript, FrameLoopMustExceedOne) {
    // A null entry means the key is left out, which must give the same error as a value of 1 or
    // less. "nan" is listed because a NaN makes ordinary comparisons false, so a plain test for "1
    // or less" would let it through.
    const char* const bad[] = {nullptr, "1", "0.5", "-3", "nan"};
    for (const char* value : bad) {
        std::string keys = key("filename", "DATA/SCENE.3DS") + (value ? key("frameloop", value) : "");
        expectFatalLoad(block("engine", keys), "at parse 1127 : Bad value !");
    }
    // Here the frame loop is valid and the scene file name is absent, which is a parser error and
    // not a bad value.
    expectFatalLoad(block("engine", key("frameloop", "50")), " Parser::Key not found ! -- line 895 ");
}

TEST_F(SceneScript, ShadowParametersReplaceTheDefaults) {
    struct Case {
        const char* bias;
        const char* nearPlane;
        const char* farPlane;
        const char* fov;
        const char* alpha;
        int expectedBias;
    };
    // The rows use the ends of the allowed ranges: far equal to near, a field of view of 1 and of
    // 180, alpha bias 0 and 1. The depth bias is cut towards zero, so 2.9 gives 2 and -2.9 gives
    // -2, where rounding would give 3 and -3.
    const Case cases[] = {
        {"2.9", "1", "1", "180", "0", 2},
        {"-2.9", "10", "10", "1", "1", -2},
        {"0", "45", "512.5", "16", "0.5", 0},
    };
    for (const Case& c : cases) {
        SceneContext& context =
            load(engine() + block("ShadowParas", key("DepthSlopeScale", "1.5") + key("DepthSlopeBias", c.bias) +
                                                     key("AlphaBias", c.alpha) + key("EmiterNearPlane", c.nearPlane) +
                                                     key("EmiterFarPlane", c.farPlane) + key("EmiterFOV", c.fov)));
        EXPECT_FLOAT_EQ(context.depthSlopeScale, 1.5f);
        EXPECT_EQ(context.depthSlopeBias, c.expectedBias) << c.bias;
        EXPECT_FLOAT_EQ(context.alphaBias, std::stof(c.alpha));
        EXPECT_FLOAT_EQ(context.shadowNear, std::stof(c.nearPlane));
        EXPECT_FLOAT_EQ(context.shadowFar, std::stof(c.farPlane));
        EXPECT_FLOAT_EQ(context.shadowFov, std::stof(c.fov));
        // Each case loads a scene of its own, so it is released before the next load replaces the
        // context.
        EffectRegistry::destroyScene();
    }
}

TEST_F(SceneScript, ShadowParameterBoundsAreCheckedInTableOrder) {
    struct Case {
        const char* alpha;
        const char* nearPlane;
        const char* farPlane;
        const char* fov;
        int number;
    };
    // The first two lines break one bound each, just outside its limit, such as far 9.9 with near
    // 10. The last line breaks several at once to fix the order alpha, near, far, field of view:
    // "2", "0", "-1", "0" is wrong in all four and must report 1173, the alpha bias.
    const Case cases[] = {
        {"-0.1", "1", "2", "20", 1173},  {"1.1", "1", "2", "20", 1173},  {"0.5", "0.9", "2", "20", 1174},
        {"0.5", "10", "9.9", "20", 1175}, {"0.5", "1", "2", "180.5", 1176}, {"0.5", "1", "2", "0.9", 1176},
        {"2", "0", "-1", "0", 1173},     {"0.5", "0", "-1", "0", 1174},   {"0.5", "5", "1", "0", 1175},
    };
    for (const Case& c : cases) {
        std::string keys = key("DepthSlopeScale", "0") + key("DepthSlopeBias", "0") + key("AlphaBias", c.alpha) +
                           key("EmiterNearPlane", c.nearPlane) + key("EmiterFarPlane", c.farPlane) +
                           key("EmiterFOV", c.fov);
        expectFatalLoad(engine() + block("ShadowParas", keys),
                        "at parse " + std::to_string(c.number) + " : Bad value !");
    }
    // Every key is required.
    expectFatalLoad(engine() + block("ShadowParas", key("DepthSlopeScale", "0") + key("DepthSlopeBias", "0") +
                                                        key("AlphaBias", "0") + key("EmiterNearPlane", "1") +
                                                        key("EmiterFarPlane", "2")),
                    " Parser::Key not found ! -- line 499 ");
}

// ---------------------------------------------------------------- effect classes

TEST_F(SceneScript, EffectValuesAreBoundedAndRounded) {
    using Get = float (*)(const SceneContext&);
    // Each case loads one block and reads one number through `get`. The lambdas capture nothing,
    // so they convert to plain function pointers and fit in the table. They read the head of a
    // list, which is the single entry the case's script creates.
    struct Case {
        const char* className;
        std::string keys;
        Get get;
        float expected;
    };
    // The particle count is cut to a whole number: 7.9 gives 7. Values below 1 are fatal and
    // tested elsewhere.
    const Get count = [](const SceneContext& c) { return float(c.particles->settings.count); };
    // The system type is rounded, with halves going up, and falls back to 0 outside 0..3: 1.4
    // gives 1, 2.5 gives 3, 3.5 would round to 4 and so gives 0, and -1 gives 0.
    const Get systemType = [](const SceneContext& c) { return float(c.particles->settings.params.systemType); };
    // 0.001 is the floor for the lifetime. An absent key and 0.0005 both end there, while 40 is
    // kept.
    const Get lifetime = [](const SceneContext& c) { return c.particles->settings.params.lifetime; };
    const Get size = [](const SceneContext& c) { return c.particles->settings.params.size; };
    // Rounded and limited to 8: 5.5 gives 6, and 8.6 would round to 9 but gives 8. A value below
    // 1, or none, gives the default of 4, so 0.9 is 4 although 1.2 is 1.
    const Get balls = [](const SceneContext& c) { return float(c.metaballs->settings.ballCount); };
    // Cut to a whole number, then checked against 3..1024. A value outside falls back to 3 at
    // either end and is not moved to the nearer limit: 1024.9 is cut to 1024 and kept, but 1025
    // becomes 3.
    const Get knotSegments = [](const SceneContext& c) { return float(c.knots->settings.segments); };
    const Get sides = [](const SceneContext& c) { return float(c.knots->settings.sides); };
    const Get curveBase = [](const SceneContext& c) { return float(c.knots->settings.curveBase); };
    // Cut like the segments, with negative values giving 0: 9.9 is 9 and -2.5 is 0.
    const Get lumps = [](const SceneContext& c) { return float(c.knots->settings.lumps); };
    // Both radii have a floor of 0.001, so zero and negative radii become a very thin knot instead
    // of an error.
    const Get radius1 = [](const SceneContext& c) { return c.knots->settings.radius1; };
    const Get radius2 = [](const SceneContext& c) { return c.knots->settings.radius2; };
    const Get tackleSegments = [](const SceneContext& c) { return float(c.tackles->settings.segments); };
    // Same rule as the segments but with a fallback of 1: 0.5 and 1025 both give 1, and 12.7 gives
    // 12.
    const Get tackles = [](const SceneContext& c) { return float(c.tackles->settings.tackles); };
    // The default is 1, and a negative scale is kept as written.
    const Get tcScale = [](const SceneContext& c) { return c.tackles->settings.scale; };
    // Rounded, with three outcomes. A value that rounds to 0 counts as not given and becomes 10,
    // so 0.4 gives 10; a negative one becomes 1, so -3 gives 1; others are kept, so 4.5 gives 5.
    const Get steps = [](const SceneContext& c) { return float(c.tackles->settings.steps); };
    // The size must be above 0.001 to count: 0.001 itself gives the default of 1, and 0.002 is
    // kept.
    const Get ringSize = [](const SceneContext& c) { return c.tackles->settings.ringSize; };
    const Get frameLoop = [](const SceneContext& c) { return c.animChars->settings.frameLoop; };
    // Zero stands for "not given" and becomes 1, so a character's frames can't be scaled away by
    // an empty value.
    const Get frameScale = [](const SceneContext& c) { return c.animChars->settings.frameScale; };
    const Case cases[] = {
        {"particle", key("number", "7.9"), count, 7},
        {"particle", key("number", "1"), count, 1},
        {"particle", "", systemType, 0},
        {"particle", key("SystemType", "1.4"), systemType, 1},
        {"particle", key("SystemType", "2.5"), systemType, 3},
        {"particle", key("SystemType", "3.5"), systemType, 0},
        {"particle", key("SystemType", "-1"), systemType, 0},
        {"particle", "", lifetime, 0.001f},
        {"particle", key("lifetime", "0.0005"), lifetime, 0.001f},
        {"particle", key("lifetime", "40"), lifetime, 40},
        {"particle", key("size", "-2"), size, 0.001f},
        {"particle", key("size", "0.25"), size, 0.25f},
        {"metaballs", "", balls, 4},
        {"metaballs", key("NumOfBalls", "0.9"), balls, 4},
        {"metaballs", key("NumOfBalls", "1.2"), balls, 1},
        {"metaballs", key("NumOfBalls", "5.5"), balls, 6},
        {"metaballs", key("NumOfBalls", "8.4"), balls, 8},
        {"metaballs", key("NumOfBalls", "8.6"), balls, 8},
        {"TorusKnot", key("segments", "100.9"), knotSegments, 100},
        {"TorusKnot", key("segments", "2.9"), knotSegments, 3},
        {"TorusKnot", key("segments", "1024.9"), knotSegments, 1024},
        {"TorusKnot", key("segments", "1025"), knotSegments, 3},
        {"TorusKnot", key("sides", "-40"), sides, 3},
        {"TorusKnot", key("sides", "12.5"), sides, 12},
        {"TorusKnot", "", curveBase, 0},
        {"TorusKnot", key("curvebase", "1.9"), curveBase, 1},
        {"TorusKnot", key("lumps", "9.9"), lumps, 9},
        {"TorusKnot", key("lumps", "-2.5"), lumps, 0},
        {"TorusKnot", key("radius1", "0"), radius1, 0.001f},
        {"TorusKnot", key("radius1", "20"), radius1, 20},
        {"TorusKnot", key("radius2", "-5"), radius2, 0.001f},
        {"Tackle", key("segments", "1"), tackleSegments, 3},
        {"Tackle", key("segments", "30.7"), tackleSegments, 30},
        {"Tackle", key("tackles", "0.5"), tackles, 1},
        {"Tackle", key("tackles", "1025"), tackles, 1},
        {"Tackle", key("tackles", "12.7"), tackles, 12},
        {"Tackle", "", tcScale, 1},
        {"Tackle", key("tcScale", "-0.5"), tcScale, -0.5f},
        {"Tackle", "", steps, 10},
        {"Tackle", key("tcSteps", "0.4"), steps, 10},
        {"Tackle", key("tcSteps", "-3"), steps, 1},
        {"Tackle", key("tcSteps", "4.5"), steps, 5},
        {"Tackle", "", ringSize, 1},
        {"Tackle", key("tcRingSize", "0.001"), ringSize, 1},
        {"Tackle", key("tcRingSize", "0.002"), ringSize, 0.002f},
        {"AnimChar", "", frameLoop, 1},
        {"AnimChar", key("frameloop", "24"), frameLoop, 24},
        {"AnimChar", key("framescale", "0"), frameScale, 1},
        {"AnimChar", key("framescale", "0.5"), frameScale, 0.5f},
    };
    for (const Case& c : cases) {
        SceneContext& context = load(engine() + effect(c.className, c.keys));
        EXPECT_FLOAT_EQ(c.get(context), c.expected) << c.className << " " << c.keys;
        EffectRegistry::destroyScene();
    }
}

TEST_F(SceneScript, ColoursDirectionsAndPlacementsAreNormalised) {
    using Get = Vector3 (*)(const SceneContext&);
    // Works like the table of the test above, with a vector read from the single entry that the
    // script creates.
    struct Case {
        const char* className;
        std::string keys;
        Get get;
        Vector3 expected;
    };
    // Components are limited to 0..1 and an absent key means white. An explicit "-1 -1 -1" ends as
    // black, so absent and black are kept apart for particles.
    const Get particleColor = [](const SceneContext& c) { return c.particles->settings.params.color; };
    // Stored with length 1: (0, 3, 4) has length 5 and becomes (0, 0.6, 0.8). An absent key means
    // straight down the z axis. For 1e-30 the square is too small for a float, so a length
    // computed directly in floats would be 0; the case demands the proper direction all the same.
    const Get gravity = [](const SceneContext& c) { return c.particles->settings.params.gravity; };
    // Unlike particles, a flare whose colour ends as black after limiting turns white, so "-1 -1
    // -1" gives (1, 1, 1). "2 0.5 -1" still gives (1, 0.5, 0).
    const Get flareColor = [](const SceneContext& c) { return c.flares->settings.color; };
    // Normalised as well; a zero axis has no direction and is replaced by the x axis.
    const Get axis = [](const SceneContext& c) { return c.metaballs->settings.placement.axis; };
    // A zero component is replaced by 1 on its own, leaving the others alone: "0 2 0" becomes (1,
    // 2, 1). Negative factors, which mirror the effect, are kept.
    const Get scale = [](const SceneContext& c) { return c.metaballs->settings.placement.scale; };
    const Get knotAxis = [](const SceneContext& c) { return c.knots->settings.placement.axis; };
    const Get tackleScale = [](const SceneContext& c) { return c.tackles->settings.placement.scale; };
    const Get charAxis = [](const SceneContext& c) { return c.animChars->settings.placement.axis; };
    const Case cases[] = {
        {"particle", "", particleColor, {1, 1, 1}},
        {"particle", key("color", "-1 -1 -1"), particleColor, {0, 0, 0}},
        {"particle", key("color", "2 0.5 -1"), particleColor, {1, 0.5f, 0}},
        {"particle", "", gravity, {0, 0, -1}},
        {"particle", key("gravity", "0 3 4"), gravity, {0, 0.6f, 0.8f}},
        {"particle", key("gravity", "1e-30 0 0"), gravity, {1, 0, 0}},
        {"flare", "", flareColor, {1, 1, 1}},
        {"flare", key("color", "-1 -1 -1"), flareColor, {1, 1, 1}},
        {"flare", key("color", "2 0.5 -1"), flareColor, {1, 0.5f, 0}},
        {"metaballs", "", axis, {1, 0, 0}},
        {"metaballs", "", scale, {1, 1, 1}},
        {"metaballs", key("axis", "0 0 0") + key("scale", "0 2 0"), axis, {1, 0, 0}},
        {"metaballs", key("axis", "0 0 0") + key("scale", "0 2 0"), scale, {1, 2, 1}},
        {"metaballs", key("axis", "0 0 5"), axis, {0, 0, 1}},
        {"metaballs", key("scale", "-1 0.5 3"), scale, {-1, 0.5f, 3}},
        {"TorusKnot", key("axis", "3 4 0"), knotAxis, {0.6f, 0.8f, 0}},
        {"Tackle", key("scale", "0 0 7"), tackleScale, {1, 1, 7}},
        {"AnimChar", key("axis", "0 -2 0"), charAxis, {0, -1, 0}},
    };
    for (const Case& c : cases) {
        SceneContext& context = load(engine() + effect(c.className, c.keys));
        Vector3 value = c.get(context);
        EXPECT_TRUE(sameVector(value, c.expected)) << c.className << " " << c.keys << ": " << show(value);
        EffectRegistry::destroyScene();
    }
}

TEST_F(SceneScript, EntriesKeepTheirScriptValues) {
    // Shared by three classes, to show that they read their placement keys alike.
    std::string placement = key("origin", "1 2 3") + key("angle", "0.5") + key("emitername", "Omni01");
    SceneContext& c = load(
        engine() +
        effect("particle", key("origin", "4 5 6") + key("velocity", "0 0 1") + key("noise", "0.1 0.2 0.3") +
                               key("speed", "2") + key("force", "9.8") + key("itemvelocity", "1") +
                               key("emitername", "Spot01") + key("bplane0", "1 0 0") + key("bplane1", "0 1 0") +
                               key("bplane2", "0 0 1")) +
        effect("metaballs", placement) +
        effect("TorusKnot", placement + key("curveP", "2") + key("curveQ", "3") + key("curveE", "1.5") +
                                key("radius1scl", "0.1") + key("radius2scl", "0.2") + key("twist", "25") +
                                key("twistfct", "0.3") + key("twistscl", "0.4") + key("lumpfct", "0.6") +
                                key("lumpscl", "0.7") + key("rotdelta", "0.8")) +
        effect("Tackle", placement + key("tcWildness", "3") + key("tcAngleWid", "0.25")) +
        effect("AnimChar", key("begframe", "12")) +
        effect("flare", key("name", "Omni01") + key("origin", "7 8 9") + key("falloff", "1") + key("addmode", "1") +
                            key("lightcolor", "1")) +
        effect("flare"));

    // The count of 10 and the name "p.txt" come from requiredKeys(); the other values are given in
    // the script above.
    const ParticleSettings& p = c.particles->settings;
    EXPECT_STREQ(p.materialScript, "p.txt");
    EXPECT_EQ(p.count, 10);
    EXPECT_TRUE(sameVector(p.params.origin, {4, 5, 6}));
    EXPECT_TRUE(sameVector(p.params.velocity, {0, 0, 1}));
    EXPECT_TRUE(sameVector(p.params.noise, {0.1f, 0.2f, 0.3f}));
    EXPECT_FLOAT_EQ(p.params.speed, 2.0f);
    EXPECT_FLOAT_EQ(p.params.force, 9.8f);
    EXPECT_EQ(p.itemVelocity, 1);
    // There is no key for this flag: naming an emitter is what switches it on. The "AnimChar"
    // block names none, and its flag is checked to be 0 below.
    EXPECT_EQ(p.followsEmitter, 1);
    EXPECT_STREQ(p.emitterName, "Spot01");
    EXPECT_TRUE(sameVector(p.params.planePoints[2], {0, 0, 1}));

    const EffectPlacement& m = c.metaballs->settings.placement;
    EXPECT_STREQ(c.metaballs->settings.materialScript, "m.txt");
    EXPECT_TRUE(sameVector(m.origin, {1, 2, 3}));
    EXPECT_FLOAT_EQ(m.angle, 0.5f);
    EXPECT_EQ(m.followsEmitter, 1);
    EXPECT_STREQ(m.emitterName, "Omni01");

    const TorusKnotSettings& k = c.knots->settings;
    // The ten animated values are lined up with their expected numbers and compared by index, so a
    // swapped pair of keys shows up at its position. The radii 10 and 2 come from requiredKeys().
    const float animation[10] = {k.radius1,    k.radius1Scale, k.radius2,    k.radius2Scale, k.twist,
                                 k.twistFactor, k.twistScale,  k.lumpFactor, k.lumpScale,    k.rotDelta};
    const float expected[10] = {10, 0.1f, 2, 0.2f, 25, 0.3f, 0.4f, 0.6f, 0.7f, 0.8f};
    for (int i = 0; i < 10; ++i) EXPECT_FLOAT_EQ(animation[i], expected[i]) << i;
    EXPECT_FLOAT_EQ(k.curveP, 2.0f);
    EXPECT_FLOAT_EQ(k.curveQ, 3.0f);
    EXPECT_FLOAT_EQ(k.curveE, 1.5f);
    EXPECT_STREQ(k.placement.emitterName, "Omni01");

    EXPECT_FLOAT_EQ(c.tackles->settings.wildness, 3.0f);
    EXPECT_FLOAT_EQ(c.tackles->settings.angleWidth, 0.25f);
    EXPECT_STREQ(c.animChars->settings.modelName, "model.mdl");
    EXPECT_FLOAT_EQ(c.animChars->settings.begFrame, 12.0f);
    EXPECT_EQ(c.animChars->settings.placement.followsEmitter, 0);

    // Lists run in reverse script order: the flare without a name is first.
    ASSERT_NE(c.flares, nullptr);
    ASSERT_NE(c.flares->next, nullptr);
    // The script's last block is the bare flare, so it stands at the head; the one that follows
    // "Omni01" comes second.
    const FlareSettings& plain = c.flares->settings;
    const FlareSettings& following = c.flares->next->settings;
    EXPECT_EQ(plain.followsLight, 0);
    EXPECT_EQ(plain.falloff + plain.addMode + plain.lightColor, 0);
    EXPECT_EQ(following.followsLight, 1);
    EXPECT_STREQ(following.lightName, "Omni01");
    EXPECT_TRUE(sameVector(following.origin, {7, 8, 9}));
    // The three flags were each given as 1, so the sum is 3. In the bare flare they sum to 0.
    EXPECT_EQ(following.falloff + following.addMode + following.lightColor, 3);
}

TEST_F(SceneScript, RequiredEffectKeysAndParticleCount) {
    struct Case {
        std::string script;
        const char* error;
    };
    // The particle count must reach 1 after cutting, so 0.9 fails. The two parser numbers tell the
    // kinds of key apart: an absent name or file key ends at 895, an absent numeric key at 499.
    // The "SkyBox" case leaves out only "Stex3", so a gap in the middle is noticed too.
    const Case cases[] = {
        {engine() + effect("particle", key("number", "0.9")), "at parse 1239 : Bad value !"},
        {engine() + effect("particle", key("number", "-5")), "at parse 1239 : Bad value !"},
        {engine() + effect("particle", key("number", "nan")), "at parse 1239 : Bad value !"},
        // Saturated to the largest int: more particles than one array can hold.
        {engine() + effect("particle", key("number", "1e20")), "at cparts [0-9]+ : Out Of Memory !"},
        {engine() + block("particle", key("filename", "p.txt")), " Parser::Key not found ! -- line 499 "},
        {engine() + block("metaballs"), " Parser::Key not found ! -- line 895 "},
        {engine() + block("TorusKnot", key("filename", "k") + key("segments", "9") + key("sides", "9") +
                                           key("radius1", "9")),
         " Parser::Key not found ! -- line 499 "},
        {engine() + block("Tackle", key("filename", "t") + key("segments", "9")),
         " Parser::Key not found ! -- line 499 "},
        {engine() + block("AnimChar", key("filename", "a")), " Parser::Key not found ! -- line 895 "},
        {engine() + block("SkyBox", key("Stex0", "a") + key("Stex1", "a") + key("Stex2", "a") + key("Stex4", "a") +
                                        key("Stex5", "a")),
         " Parser::Key not found ! -- line 895 "},
        {engine() + block("HideByName"), " Parser::Key not found ! -- line 895 "},
    };
    for (const Case& c : cases) expectFatalLoad(c.script, c.error);
}

// Each array fits in a block, but together the systems need more than the
// heap may give: the load stops at the first array beyond the limit, and
// the message names the count of the system that passes it (each block is
// one line of the script); a tackle likewise names its count.
TEST_F(SceneScript, EffectsBeyondTheHeapLimitStopLoadingWithOutOfMemoryNamingTheirCount) {
    // A system of 100000 particles takes about 29 MB; the third passes 64 MB.
    const std::string system = effect("particle", key("number", "100000"));
    // 1024 tackles of 1024 segments: two arrays of 12 MB.
    const std::string tackle = effect("Tackle", key("segments", "1024") + key("tackles", "1024"));
    const struct {
        std::string script;
        std::size_t room;
        const char* message;
    } cases[] = {
        {engine() + system + system + system, std::size_t{64} << 20,
         "ERROR: Out Of Memory !\nin fatal\\.scn, line 4: key \"number\" \\(100000 particles\\)\n.*"
         "ERROR: at cparts [0-9]+ : Out Of Memory !"},
        {engine() + system + tackle, std::size_t{40} << 20,
         "ERROR: Out Of Memory !\nin fatal\\.scn, line 3: key \"tackles\" \\(1024 tackles of 1024 segments\\)\n.*"
         "ERROR: at tackle [0-9]+ : Out Of Memory !"},
    };
    // The limit is set inside the child and so leaves the test process alone. It is measured from
    // the bytes in use at that moment, which makes it independent of what SetUp allocated. If the
    // load went through, the exit with 0 would end the child with the wrong code and fail the
    // case.
    for (const auto& c : cases) {
        writeFile("fatal.scn", c.script);
        EXPECT_EXIT(
            {
                registerShutdownHook(echoLog);
                setTrackedHeapLimit(trackedLiveBytes() + c.room);
                EffectRegistry::loadScene("fatal.scn");
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(1), c.message)
            << c.script;
    }
}

TEST_F(SceneScript, ListsRunInReverseScriptOrderAndCountersRestartPerScript) {
    // The segment counts serve as labels that show which block each list entry came from.
    std::string knots;
    for (const char* segments : {"10", "20", "30"}) knots += effect("TorusKnot", key("segments", segments));
    // Copied, since the second script below replaces the registry's context before this one is
    // released.
    SceneContext first = load(engine() + knots + effect("particle") + effect("particle") + effect("metaballs") +
                                  effect("Tackle") + effect("AnimChar") + effect("AnimChar"),
                              "first.scn");
    EXPECT_EQ(first.knotCount, 3);
    EXPECT_EQ(first.particleCount, 2);
    EXPECT_EQ(first.metaballCount, 1);
    EXPECT_EQ(first.tackleCount, 1);
    EXPECT_EQ(first.animCharCount, 2);
    // The walk stops after three entries so that a longer list cannot write past the array; the
    // length itself is checked through knotCount above.
    int order[3] = {};
    int n = 0;
    for (const TorusKnotEntry* entry = first.knots; entry && n < 3; entry = entry->next)
        order[n++] = entry->settings.segments;
    EXPECT_EQ(n, 3);
    EXPECT_EQ(order[0], 30);
    EXPECT_EQ(order[1], 20);
    EXPECT_EQ(order[2], 10);

    // A second script with one torus knot names it "$__TKnot0" again.
    SceneContext second = load(engine() + effect("TorusKnot"), "second.scn");
    EXPECT_EQ(second.knotCount, 1);
    // No particles are in the second script, so a count of 2 left over from the first would show
    // here.
    EXPECT_EQ(second.particleCount, 0);
    // Releases the second script's context, then makes the first current so that TearDown finds
    // it.
    EffectRegistry::destroyScene();
    EffectRegistry::restore(first);
}

TEST_F(SceneScript, ASecondSkyBoxIsOnlyLogged) {
    // No "other.jpg" is written for this test. The second sky box must be turned away without its
    // faces taking the place of the first one's.
    std::string second;
    for (int i = 0; i < 6; ++i) second += key("Stex" + std::to_string(i), "other.jpg");
    SceneContext& c = load(engine() + effect("SkyBox", key("clouds", "clouds.png")) + block("SkyBox", second));
    ASSERT_NE(c.skyBox, nullptr);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(std::string(c.skyBox->faces[i]->baseName), "face" + std::to_string(i) + ".jpg");
    ASSERT_NE(c.skyBox->clouds, nullptr);
    EXPECT_STREQ(c.skyBox->clouds->baseName, "clouds.png");
    std::string log = readFile("program.log");
    // The second search starts one character after the first match, so a repeated message would be
    // found.
    size_t at = log.find("\n Skybox already exist !");
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find("\n Skybox already exist !", at + 1), std::string::npos) << "logged once";
    EffectRegistry::destroyScene();

    // `plain` refers to the same registry context as `c` did, now filled by a new load.
    SceneContext& plain = load(engine() + effect("SkyBox"));
    EXPECT_EQ(plain.skyBox->clouds, nullptr) << "no cloud layer";
}

TEST_F(SceneScript, FogGoesToTheScene) {
    // The fog block has no list of its own in the context; its values are written straight into
    // the loaded scene, so they are read from there.
    SceneContext& c = load(engine() + block("fog", key("near", "10") + key("far", "200") + key("color", "0.5 0.25 1")));
    EXPECT_EQ(c.scene->fogEnabled, 1);
    EXPECT_FLOAT_EQ(c.scene->fogStart, 10.0f);
    EXPECT_FLOAT_EQ(c.scene->fogEnd, 200.0f);
    EXPECT_FLOAT_EQ(c.scene->fogColor[0], 0.5f);
    EXPECT_FLOAT_EQ(c.scene->fogColor[1], 0.25f);
    EXPECT_FLOAT_EQ(c.scene->fogColor[2], 1.0f);
    EffectRegistry::destroyScene();

    // The block's presence alone switches fog on, even with its end left at 0.
    SceneContext& empty = load(engine() + block("fog"));
    EXPECT_EQ(empty.scene->fogEnabled, 1) << "every key may be absent";
    EXPECT_FLOAT_EQ(empty.scene->fogEnd, 0.0f);
}

// ---------------------------------------------------------------- frames

TEST_F(SceneScript, NameRulesFollowTheSceneTime) {
    // Box02's rule has no range and holds for the whole loop. The last two rules match nothing,
    // since no mesh is called "Nothing" and "Box01" is not a light; they must load and render
    // without an error or a change.
    SceneContext& c = load(engine(key("frameloop", "100")) +
                           block("HideByName", key("name", "Box01") + ranges(10, 20)) +
                           block("NoLightByName", key("name", "Box02")) +
                           block("NoShadowByName", key("name", "Box01") + ranges(0, 5) + key("FrameRange_1", "30 -1 0")) +
                           block("DisableLight", key("name", "Omni01") + ranges(10, 20)) +
                           block("HideByName", key("name", "Nothing")) + block("DisableLight", key("name", "Box01")));
    struct Case {
        float frame;
        int box01;
        int box02;
        int omniDisabled;
    };
    // A range includes its first frame and excludes its last: Box01 is hidden at 10 and 19.5 but
    // not at 20. The end of -1 in "30 -1 0" leaves the range open, so 35 has no shadow. With a
    // loop of 100, frame 112 is scene time 12 and 135 is 35.
    const Case cases[] = {
        {0, kMeshNoShadow, kMeshUnlit, 0}, {4.9f, kMeshNoShadow, kMeshUnlit, 0}, {5, 0, kMeshUnlit, 0},
        {10, kMeshHidden, kMeshUnlit, 1},  {19.5f, kMeshHidden, kMeshUnlit, 1}, {20, 0, kMeshUnlit, 0},
        {35, kMeshNoShadow, kMeshUnlit, 0}, {112, kMeshHidden, kMeshUnlit, 1}, {135, kMeshNoShadow, kMeshUnlit, 0},
    };
    MeshObject* box01 = c.scene->findMesh("Box01");
    MeshObject* box02 = c.scene->findMesh("Box02");
    Light* omni = c.scene->findLight("Omni01");
    for (const Case& k : cases) {
        // The flags are recomputed while rendering, so they can be read only after the call; the
        // return to 0 at frames 5 and 20 shows that old flags are dropped.
        render(k.frame);
        EXPECT_EQ(box01->renderFlags, k.box01) << k.frame;
        EXPECT_EQ(box02->renderFlags, k.box02) << k.frame;
        EXPECT_EQ(omni->disabled, k.omniDisabled) << k.frame;
    }
}

TEST_F(SceneScript, TheFirstRuleInTheScriptDecidesForOneObject) {
    SceneContext& c = load(engine() + block("HideByName", key("name", "Box01") + ranges(0, 100)) +
                           block("HideByName", key("name", "Box01") + ranges(50, 150)));
    // Both rules hold at 75, but at 125 only the second does and the box is still shown. The first
    // rule for a name settles it, even when its answer is "not hidden". Camera events work the
    // other way round.
    MeshObject* box = c.scene->findMesh("Box01");
    const std::pair<float, int> cases[] = {{25, kMeshHidden}, {75, kMeshHidden}, {125, 0}, {200, 0}};
    for (const auto& k : cases) {
        render(k.first);
        EXPECT_EQ(box->renderFlags, k.second) << k.first;
    }
}

TEST_F(SceneScript, RulesApplyBeforeTheSceneIsDrawn) {
    load(engine(key("clearback", "1") + key("clearcolor", "0 1 0")) +
         block("HideByName", key("name", "Box01") + ranges(10, 20)));
    // Frame 0 is outside the range, so this picture proves the box is visible before the one at
    // frame 10 proves it hidden. Were rules applied after drawing, the red box would still be in
    // that second picture.
    render(0);
    std::array<int, 3> shown = pixel(32, 32);
    EXPECT_GT(shown[0], 100) << "the red box";
    EXPECT_LT(shown[1], 50);
    render(10);
    EXPECT_EQ(pixel(32, 32), (std::array<int, 3>{0, 255, 0})) << "hidden: the clear colour";
    EXPECT_EQ(pixel(1, 1), (std::array<int, 3>{0, 255, 0}));
    // The clear colour is read back from the driver because pixel() returns no alpha.
    GLfloat clear[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    EXPECT_FLOAT_EQ(clear[1], 1.0f);
    EXPECT_FLOAT_EQ(clear[3], 0.0f) << "cleared with alpha 0";
}

TEST_F(SceneScript, WithoutClearBackTheColourBufferIsKept) {
    load(engine(key("clearcolor", "0 1 0")));
    // The buffer is painted blue by hand while the script asks for green. Without "clearback" the
    // corner must stay blue, which also shows that the script's colour is not applied on the
    // quiet.
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    render(0);
    EXPECT_EQ(pixel(1, 1), (std::array<int, 3>{0, 0, 255}));
    GLfloat clear[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    EXPECT_FLOAT_EQ(clear[2], 1.0f) << "the clear colour is left alone";
}

TEST_F(SceneScript, TheLastActiveCameraEventInTheScriptWins) {
    // The two ranges overlap from 50 to 100, which is where the script order decides.
    const std::string eventA = block("CameraEvent", key("name", "CamA") + ranges(0, 100));
    const std::string eventB = block("CameraEvent", key("name", "CamB") + ranges(50, 150));
    struct Case {
        const char* order;
        float frame;
        const char* camera;
    };
    // At frame 50 both events are active: order "AB" gives CamB and "BA" gives CamA, the later
    // block each time. At 100 the range of CamA has ended, so CamB takes over in "BA" too. At 150
    // neither is active and the default returns. Frame 420 wraps at 400 to scene time 20, where
    // only CamA is active.
    const Case cases[] = {
        {"AB", 0, "CamA"},    {"AB", 49, "CamA"},   {"AB", 50, "CamB"},  {"AB", 99, "CamB"},
        {"AB", 149, "CamB"},  {"AB", 150, "Camera01"}, {"AB", 420, "CamA"},
        {"BA", 0, "CamA"},    {"BA", 50, "CamA"},   {"BA", 99, "CamA"},  {"BA", 100, "CamB"},
        {"BA", 149, "CamB"},  {"BA", 150, "Camera01"},
    };
    // Each order is loaded once and its frames are rendered on the same context, so the return to
    // Camera01 at 150 also shows that an ended event leaves nothing behind.
    for (const char* order : {"AB", "BA"}) {
        SceneContext& c = load(engine(key("frameloop", "400")) +
                               (std::string(order) == "AB" ? eventA + eventB : eventB + eventA));
        for (const Case& k : cases) {
            if (std::string(k.order) != order) continue;
            render(k.frame);
            EXPECT_STREQ(EffectRegistry::activeCameraName, k.camera) << order << " " << k.frame;
            // The name and the scene's camera are stored separately, so both are compared.
            EXPECT_EQ(c.scene->currentCamera, c.scene->findCamera(k.camera)) << order << " " << k.frame;
        }
        EffectRegistry::destroyScene();
    }
}

TEST_F(SceneScript, AMissingEventCameraFallsBackToTheDefault) {
    // The event has no range and is therefore active at frame 3, but the scene has no camera of
    // that name.
    SceneContext& c = load(engine(key("cameraname", "CamB")) + block("CameraEvent", key("name", "Nowhere")));
    render(3);
    EXPECT_STREQ(EffectRegistry::activeCameraName, "CamB");
    EXPECT_EQ(c.scene->currentCamera, c.scene->findCamera("CamB"));
    EffectRegistry::destroyScene();

    // Only the camera actually used must exist.
    SceneContext& d = load(engine(key("cameraname", "Missing")) + block("CameraEvent", key("name", "CamA")));
    render(3);
    EXPECT_EQ(d.scene->currentCamera, d.scene->findCamera("CamA"));
}

TEST_F(SceneScript, EffectsAreActiveByTheLoopedSceneTime) {
    // The range runs to 200 although the loop ends at 150, so the effects stay on from 100 until
    // the loop starts over.
    std::string window = ranges(100, 200);
    SceneContext& c = load(engine(key("frameloop", "150")) + effect("particle", window) +
                           effect("metaballs", window) + effect("TorusKnot", window) + effect("Tackle", window) +
                           effect("AnimChar", window) + effect("flare", window) + effect("flare"));
    // Reads the entries through the reference at each call, after the frame is rendered. The flare
    // with the range is second in its list because the one without a range comes later in the
    // script.
    auto actives = [&c] {
        return std::array<int, 6>{c.particles->active, c.metaballs->active, c.knots->active,
                                  c.tackles->active, c.animChars->active, c.flares->next->active};
    };
    const std::array<int, 6> on{1, 1, 1, 1, 1, 1};
    const std::array<int, 6> off{0, 0, 0, 0, 0, 0};
    struct Case {
        float frame;
        float sceneTime;
        bool active;
    };
    // With a loop of 150, frame 250 is scene time 100 and active, 160 is 10 and not, and 400 is
    // 400 - 2 * 150 = 100. Frames 99 and 149.5 are below the loop length and stay as they are.
    const Case cases[] = {{250, 100, true}, {99, 99, false}, {160, 10, false}, {149.5f, 149.5f, true}, {400, 100, true}};
    for (const Case& k : cases) {
        render(k.frame);
        EXPECT_FLOAT_EQ(c.scene->frame, k.sceneTime) << k.frame;
        EXPECT_EQ(actives(), k.active ? on : off) << k.frame;
        EXPECT_EQ(c.flares->active, 1) << "no ranges: always active";
    }
}

TEST_F(SceneScript, RenderingFailuresAreFatal) {
    // These scripts load; the failure comes when rendering looks up a name that the scene lacks.
    // The first asks for shadows from an unknown light, the second for an unknown default camera,
    // and the third has an event whose camera is unknown as well as the default it would fall back
    // to.
    const std::string cases[] = {
        engine(key("shadowrender", "1") + key("shadowemiter", "Omni02")),
        engine(key("cameraname", "Missing")),
        engine(key("cameraname", "Missing")) + block("CameraEvent", key("name", "Nope")),
    };
    // Load and render both run in the child, so the parent still has no scene when the check after
    // the loop needs that state.
    for (const std::string& script : cases) {
        writeFile("fatal.scn", script);
        EXPECT_EXIT(
            {
                registerShutdownHook(echoLog);
                EffectRegistry::loadScene("fatal.scn");
                render(1);
            },
            ::testing::ExitedWithCode(1), "ERROR: at efx0 [0-9]+ : Null pointer !")
            << script;
    }
    EXPECT_EXIT(render(1), ::testing::ExitedWithCode(1), "ERROR: Null pointer !") << "no scene loaded";

    // The emitter present, shadows on: the scene renders.
    load(engine(key("shadowrender", "1")));
    // This load uses the default emitter "Spot01", which the scene contains, in contrast to the
    // first fatal case.
    render(1);
    EXPECT_EQ(EffectRegistry::shadowsOn, 1);
}

// ---------------------------------------------------------------- lifecycle

TEST_F(SceneScript, RestoreAndDestroy) {
    // Copied so that it can be restored after the second load, which switches the global shadow
    // flag off.
    SceneContext shadowed = load(engine(key("shadowrender", "1") + key("cameraname", "CamA")), "a.scn");
    SceneContext plain = load(engine() + effect("particle") + effect("metaballs") + effect("flare") +
                                  effect("TorusKnot") + effect("AnimChar") + block("HideByName", key("name", "x")) +
                                  block("CameraEvent", key("name", "CamB") + ranges(0, 10)) + effect("Tackle") +
                                  effect("SkyBox"),
                              "b.scn");
    EXPECT_EQ(EffectRegistry::shadowsOn, 0);
    // Restoring has to bring back the global flag together with the context; otherwise the
    // shadowed scene would be rendered with the setting of the script loaded last.
    EffectRegistry::restore(shadowed);
    EXPECT_EQ(EffectRegistry::shadowsOn, 1);
    EXPECT_EQ(EffectRegistry::context().scene, shadowed.scene);
    EXPECT_STREQ(EffectRegistry::context().defaultCamera, "CamA");
    EffectRegistry::destroyScene();

    // The second context holds one entry of nearly each class, so destroying it also exercises the
    // release of the lists, the name rule and the sky box. TearDown's block count would reveal one
    // left behind.
    EffectRegistry::restore(plain);
    EXPECT_EQ(EffectRegistry::shadowsOn, 0);
    // Frame 5 lies in the event's range of 0 to 10, so CamB is active and the restored context is
    // shown to render fully.
    render(5);
    EXPECT_STREQ(EffectRegistry::activeCameraName, "CamB");
    EffectRegistry::destroyScene();
    SceneContext cleared;
    // memcmp compares padding bytes as well, so the reference is filled with zeros by memset and
    // not by an initialiser, which need not set the padding.
    std::memset(&cleared, 0, sizeof cleared);
    EXPECT_EQ(std::memcmp(&EffectRegistry::context(), &cleared, sizeof cleared), 0) << "cleared after destroying";
}

}  // namespace
