// Tests of particle systems, metaballs and torus knots inside the effect
// registry: the objects they register, emitter following and placement,
// resets and activity, the music levels they are given, and what the scene
// draws through them, on the offscreen driver.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/settings.h"
#include "effects/efx0.h"
#include "effects/metaball.h"
#include "effects/mx_knot.h"
#include "gfx/gldriver.h"
#include "material/material.h"
#include "math/matrix.h"
#include "scene/engine.h"
#include "support/offscreen_driver.h"
#include "support/test_util.h"
#include "tools/scene_builder.h"

using namespace qvtest;
using scenebuild::SceneBuilder;
using scenebuild::Vec3;

namespace {

// "DATA/SCENE.3DS": a small box "Box01" off to the side at (30, 0, 20),
// the omni light "Lamp" moving from (-20, 0, 0) at frame 0 to (20, 0, 0) at
// frame 100, a light "Omni01" behind the camera, and Camera01 looking from
// (0, -50, 0) at the origin.
void writeScene() {
    SceneBuilder scene;
    scene.material("Grey").diffuse = {0.5f, 0.5f, 0.5f};
    scenebuild::Mesh& box = scene.mesh("Box01");
    // The three low bits of i pick the low or high side of x, y and z, so point 0 is (29, -1, 19)
    // and point 7 is (31, 1, 21). The two faces below use points 0 to 3 alone, the side at z = 19.
    for (int i = 0; i < 8; ++i)
        box.points.push_back({30.0f + (i & 1 ? 1 : -1), i & 2 ? 1.0f : -1.0f, 20.0f + (i & 4 ? 1 : -1)});
    box.faces.push_back({0, 1, 2});
    box.faces.push_back({1, 3, 2});
    scene.objectNode("Box01");
    scene.omni("Omni01", {0, -100, 0}, {1, 1, 1});
    scene.omniNode("Omni01").position.keys.push_back({0, {0, -100, 0}, {}});
    // The last argument is the colour. Black lets the lamp serve as a moving emitter without
    // adding light to the pictures.
    scene.omni("Lamp", {-20, 0, 0}, {0, 0, 0});
    scenebuild::LightNode& lamp = scene.omniNode("Lamp");
    lamp.position.keys.push_back({0, {-20, 0, 0}, {}});
    lamp.position.keys.push_back({100, {20, 0, 0}, {}});
    scenebuild::Camera& camera = scene.camera("Camera01", {0, -50, 0}, {0, 0, 0});
    camera.fov = 30;
    camera.nearRange = 1;
    camera.farRange = 1000;
    scenebuild::CameraNode& node = scene.cameraNode("Camera01");
    node.position.keys.push_back({0, {0, -50, 0}, {}});
    node.target.keys.push_back({0, {0, 0, 0}, {}});
    node.fov.keys.push_back({0, 30, {}});
    makeDirs("DATA");
    // ASSERT_TRUE returns from the function it stands in, which is why this helper has to return
    // void.
    ASSERT_TRUE(scene.save("DATA/SCENE.3DS"));
}

// Builds one key in the script's notation, with a trailing space so that keys can be joined by
// plain addition: key("sides", "8") gives "sides" "<8>".
std::string key(const std::string& name, const std::string& value) {
    return "\"" + name + "\" \"<" + value + ">\" ";
}

// The classname always goes first and the block ends in a newline, so a whole script is the sum of
// its blocks, in the order in which the reader meets them.
std::string block(const std::string& className, const std::string& keys = "") {
    return "{ " + key("classname", className) + keys + "}\n";
}

std::string engine() {
    return block("engine", key("filename", "DATA/SCENE.3DS") + key("frameloop", "1000") + key("clearback", "1"));
}

std::string particles(const std::string& keys) {
    return block("particle", keys + key("filename", "red.mat") + key("number", "20"));
}

std::string metaballs(const std::string& keys) { return block("metaballs", keys + key("filename", "green.mat")); }

// The caller's keys go before the defaults, so a key may stand in the block twice. The tests count
// on the first one: knot(key("sides", "300")) writes 300 and then 8, and the fatal value test
// needs the 300 to take effect.
std::string knot(const std::string& keys) {
    return block("TorusKnot", keys + key("filename", "green.mat") + key("segments", "48") + key("sides", "8") +
                                  key("radius1", "4") + key("radius2", "1"));
}

// ranges(0, 10) writes "0 10 0". The reset test relies on frame 5 lying inside that range and
// frame 20 outside it.
std::string ranges(int begin, int end) {
    return key("FrameRange_0", std::to_string(begin) + " " + std::to_string(end) + " 0");
}

// An untextured opaque material of one colour.
void writeMaterial(const std::string& name, const std::string& colour) {
    // Ambient and diffuse share the colour, so "1 0 0" leaves green and blue dark, and the draw
    // test can tell effects apart by channel.
    writeFile(name, "{ " + key("MatName", "m") + key("Ambient", colour) + key("Diffuse", colour) +
                        key("Alpha", "1") + key("SourceAlpha", "GL_SRC_ALPHA") +
                        key("DestAlpha", "GL_ONE_MINUS_SRC_ALPHA") + key("AlphaCalc", "TEX_SOLID") + "}\n");
}

// Compares component by component, not by distance. A NaN in either vector makes the result false,
// because every comparison with NaN fails.
bool near(const Vector3& a, const Vector3& b, float tolerance = 1e-4f) {
    return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance && std::fabs(a.z - b.z) <= tolerance;
}

// Copies "program.log" to standard error when a fatal error ends the
// process, so that a death test sees the module of the error.
void echoLog() { std::fputs(readFile("program.log").c_str(), stderr); }

// Gives each test its own scene and material files. A test writes a script through load(), steps
// it with render() and inspects the returned context. The registry is static and outlives the
// test, so TearDown has to leave it without a scene.
class Effects : public ::testing::Test {
protected:
    void SetUp() override {
        // The settings are global, so they are put back to their defaults here in case an earlier
        // test changed them.
        settings = Settings();
        settings.backFaceCull = false;
        writeScene();
        writeMaterial("red.mat", "1 0 0");
        writeMaterial("green.mat", "0 1 0");
        // The levels are static too. Tests that depend on loudness set their own after this.
        EffectRegistry::setMusicLevels({0.5f, 0.5f, 0.5f});
        // Counted last, so that only blocks taken from here on are charged to the test. TearDown
        // expects exactly this number again.
        liveBefore_ = allocLiveCount();
    }
    void TearDown() override {
        // A test may have destroyed its scene already, and the fatal value test loads its scripts
        // in a child process only. In both cases there is nothing left to destroy here.
        if (EffectRegistry::context().scene) EffectRegistry::destroyScene();
        EXPECT_EQ(allocLiveCount(), liveBefore_) << "the effects give back every block they took";
    }
    // Overwrites the one script file and hands back the registry's own context by reference, so
    // later frames show through it. The draw test destroys its scene before each further load.
    static SceneContext& load(const std::string& script) {
        writeFile("scene.scn", script);
        EffectRegistry::loadScene("scene.scn");
        return EffectRegistry::context();
    }
    // Takes the frame first, while renderFrame wants the time step first. The step stays 1 unless
    // given, even when the frame numbers jump by more or less.
    static void render(float frame, float dt = 1.0f) { EffectRegistry::renderFrame(dt, frame); }
    // RGB at the centre of the back buffer.
    static std::array<int, 3> centre() {
        unsigned char rgba[4];
        glReadBuffer(GL_BACK);
        glReadPixels(32, 32, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        return {rgba[0], rgba[1], rgba[2]};
    }

    // Members are built in this order and destroyed in reverse, so the directory outlives the
    // driver. Both also outlive TearDown, so the scene is destroyed while the driver still exists.
    ScopedTempDir dir_;
    OffscreenDriver driver_{64, 64};
    int liveBefore_ = 0;
};

}  // namespace

TEST_F(Effects, EachEffectRegistersANamedObjectWithItsMaterialAndBox) {
    SceneContext& c = load(engine() + particles("") + particles("") +
                           metaballs(key("origin", "1 2 3") + key("scale", "2 2 2")) + knot(key("angle", "0.5")));
    PLAYER_3DS& scene = *c.scene;
    // Names carry a number per kind of effect, counted from 0 in script order, so the metaballs
    // and the knot both start at 0 although two particle blocks precede them.
    MeshObject* parts0 = scene.findMesh("$__Parts0");
    MeshObject* parts1 = scene.findMesh("$__Parts1");
    MeshObject* metas = scene.findMesh("$__Metas0");
    MeshObject* knotObject = scene.findMesh("$__TKnot0");
    ASSERT_TRUE(parts0 && parts1 && metas && knotObject);
    EXPECT_EQ(c.particleCount, 2);
    // The list runs in reverse: the second block is the head and the second name.
    EXPECT_EQ(c.particles->sceneObject, parts1);
    EXPECT_EQ(parts0->material, c.particles->next->system->material);
    EXPECT_EQ(metas->material, c.metaballs->material);
    EXPECT_EQ(knotObject->material, c.knots->material);
    EXPECT_EQ(parts0->isCustom, 1);

    Matrix identity;
    matIdentity(identity);
    // A byte comparison asks for identical floats: even -0 in place of 0 would fail.
    EXPECT_EQ(std::memcmp(&parts0->worldMatrix, &identity, sizeof identity), 0) << "particles live in world space";
    // The translation sits in the w column, so the origin "1 2 3" shows up as xw = 1 and zw = 3.
    EXPECT_FLOAT_EQ(metas->worldMatrix.xw, 1.0f);
    EXPECT_FLOAT_EQ(metas->worldMatrix.zw, 3.0f);
    EXPECT_TRUE(near(metas->boundsMin, {-16, -16, -16}));
    EXPECT_TRUE(near(metas->boundsMax, {16, 16, 16}));
    // Floats near 1e8 are 8 apart, so a tolerance of 1 still accepts nothing but the exact value.
    EXPECT_TRUE(near(knotObject->boundsMax, {1e8f, 1e8f, 1e8f}, 1));
    EXPECT_TRUE(near(parts0->boundsMin, {-1e8f, -1e8f, -1e8f}, 1));
    Matrix placed;
    // The script gives the knot only an angle. The rest of this matrix states the expected
    // defaults: origin 0, rotation about x and scale 1.
    matFromTRS(0, 0, 0, 0.5f, 1, 0, 0, 1, 1, 1, placed);
    EXPECT_EQ(std::memcmp(&knotObject->worldMatrix, &placed, sizeof placed), 0);

    // The knot's mesh keys; an ellipse factor left at 0 keeps the section round.
    EXPECT_EQ(c.knots->knot->segments, 48);
    EXPECT_EQ(c.knots->knot->sides, 8);
    EXPECT_EQ(c.knots->knot->curveKind, kKnotCircle);
    EXPECT_FLOAT_EQ(c.knots->knot->e, 1.0f);
    // The script has no NumOfBalls key, so 4 is the default count.
    EXPECT_EQ(c.metaballs->field->ballCount, 4);
}

TEST_F(Effects, ParticlesFollowTheirEmitterLightOncePerFrameUnit) {
    SceneContext& c = load(engine() + particles(key("origin", "5 5 5") + key("emitername", "Lamp") +
                                                key("itemvelocity", "1")) +
                           particles(key("origin", "7 7 7") + key("emitername", "Box01")));
    // The list is in reverse script order, so the block written first, which follows the lamp, is
    // the second entry.
    ParticleEntry& lamp = *c.particles->next;
    ParticleEntry& box = *c.particles;
    const Light* light = c.scene->findLight("Lamp");

    render(0.5f);
    EXPECT_TRUE(near(lamp.system->params.origin, {5, 5, 5})) << "no sample before a frame unit has passed";
    render(1.5f);
    // Copied, because the pointer leads to the live light, which the next frame moves.
    Vector3 first = light->position;
    EXPECT_TRUE(near(lamp.system->params.origin, first));
    EXPECT_FLOAT_EQ(lamp.sampleTime, 1.5f);
    render(2.0f);
    EXPECT_TRUE(near(lamp.system->params.origin, first)) << "half a frame later: no new sample";
    render(3.0f);
    Vector3 second = light->position;
    EXPECT_TRUE(near(lamp.system->params.origin, second));
    // The lamp covers 40 units in 100 frames, yet the expected velocity has length 1: itemvelocity
    // sets the speed and the lamp's motion gives only the direction.
    EXPECT_TRUE(near(lamp.system->params.velocity, {1, 0, 0}, 2e-3f)) << "along the light's motion";
    EXPECT_TRUE(near(lamp.previousSample, first));
    // Time running backwards starts the sampling over.
    render(2.5f);
    // From 3.0 back to 2.5 is less than a whole unit, but a sample is still taken at once. The
    // lamp now stands behind the sample from frame 3, so the direction turns to -x.
    EXPECT_FLOAT_EQ(lamp.sampleTime, 2.5f);
    EXPECT_TRUE(near(lamp.system->params.velocity, {-1, 0, 0}, 2e-3f));
    // A mesh is never followed by particles.
    EXPECT_TRUE(near(box.system->params.origin, {7, 7, 7}));
    EXPECT_TRUE(near(box.system->params.velocity, {0, 0, 0}));
}

TEST_F(Effects, InactiveParticlesResetAndRestartAfresh) {
    SceneContext& c = load(engine() + particles(ranges(0, 10) + key("lifetime", "50") + key("speed", "1") +
                                                key("velocity", "0 0 1")));
    ParticleSystem& system = *c.particles->system;
    for (int frame = 1; frame < 5; ++frame) render(frame);
    EXPECT_EQ(system.resetPending, 0);
    // Frames 1 to 4 lie inside the range, so the first particle has had time to travel along its
    // velocity, up the z axis.
    EXPECT_GT(system.particles[0].position.z, 0.0f);
    // Frame 20 is past the end of the range at 10. The system must then clear its particles and
    // keep a reset pending until it is active again.
    render(20);
    EXPECT_EQ(c.particles->active, 0);
    EXPECT_EQ(system.resetPending, 1);
    for (int i = 0; i < system.count; ++i) EXPECT_EQ(system.particles[i].life, 0.0f);
    render(5);
    EXPECT_EQ(system.resetPending, 0);
    // Exactly 0, since a particle emitted in this frame must not be moved in the same frame.
    EXPECT_EQ(system.particles[0].position.z, 0.0f) << "re-emitted at the origin";
    EXPECT_FLOAT_EQ(system.materialTime, 5.0f);
}

TEST_F(Effects, MetaballsAndKnotsFollowALightsPositionOrAMeshsMatrix) {
    SceneContext& c = load(engine() + metaballs(key("emitername", "Lamp") + key("scale", "2 2 2")) +
                           knot(key("emitername", "Box01")) +
                           knot(key("emitername", "Nowhere") + key("origin", "0 0 9")));
    // The head of the knot list is the last block, with the unknown emitter, and its next entry is
    // the knot that follows Box01.
    render(50);
    const MetaballEntry& m = *c.metaballs;
    const Light* lamp = c.scene->findLight("Lamp");
    EXPECT_TRUE(near(m.settings.placement.origin, lamp->position));
    EXPECT_FLOAT_EQ(m.sceneObject->worldMatrix.xw, lamp->position.x);
    // A light supplies only a position, so the scale of 2 from the script must survive in the
    // matrix.
    EXPECT_FLOAT_EQ(m.sceneObject->worldMatrix.xx, 2.0f) << "own scale kept";
    const TorusKnotEntry& onBox = *c.knots->next;
    const MeshObject* box = c.scene->findMesh("Box01");
    // A mesh supplies its whole matrix, which replaces the knot's own placement byte for byte.
    EXPECT_EQ(std::memcmp(&onBox.sceneObject->worldMatrix, &box->worldMatrix, sizeof(Matrix)), 0);
    EXPECT_FLOAT_EQ(c.knots->sceneObject->worldMatrix.zw, 9.0f) << "an unknown emitter changes nothing";
}

TEST_F(Effects, TheMusicLevelsDriveKnotsAndMetaballs) {
    SceneContext& c = load(engine() + knot(key("radius1scl", "4")) + metaballs(key("NumOfBalls", "1")));
    EffectRegistry::setMusicLevels({0.0f, 0.0f, 0.0f});
    for (int frame = 1; frame < 20; ++frame) render(frame);
    // Kept as plain floats, because the loud frames below change the same knot and field.
    float quietRadius = c.knots->knot->radius1;
    float quietBall = c.metaballs->field->balls[0].w;
    EXPECT_NEAR(quietRadius, 4.0f, 1e-3f);
    EXPECT_LT(quietBall, 1.0f) << "a quiet single ball shows nothing";
    EffectRegistry::setMusicLevels({2.0f, 2.0f, 2.0f});
    // The frame numbers carry on from 19, so time does not run backwards between the quiet and the
    // loud part.
    for (int frame = 20; frame < 40; ++frame) render(frame);
    // Base radius 4 plus level 2 times radius1scl 4 makes 12.
    EXPECT_NEAR(c.knots->knot->radius1, 4.0f + 2.0f * 4.0f, 1e-3f);
    // With 0.7 in place of the level this is 0.7 * 3.8 = 2.66. The same formula with the full
    // level of 2 would give 18.
    EXPECT_FLOAT_EQ(c.metaballs->field->balls[0].w, 0.7f * (1 + 4 * 0.7f)) << "capped";
}

TEST_F(Effects, ActiveEffectsDrawThroughTheScene) {
    // Additive sparks: every quad at the centre adds its faded colour.
    writeFile("spark.mat", "{ " + key("MatName", "m") + key("Alpha", "1") + key("SourceAlpha", "GL_SRC_ALPHA") +
                               key("DestAlpha", "GL_ONE") + key("AlphaCalc", "TEX_SOLID") + "}\n");
    // The script member is a plain function pointer, so the lambdas below must not capture
    // anything.
    struct Case {
        std::string (*script)(const std::string& extraKeys);
        std::array<int, 3> colour;  // 1 where the channel must be bright
    };
    // The camera looks at the origin and no case sets another one, so each effect stands at the
    // centre pixel. The knot trades the helper's radii 4 and 1 for 0.5 and 3, so that its surface
    // covers that pixel.
    const Case cases[] = {
        {[](const std::string& extra) {
             return block("particle", extra + key("size", "3") + key("lifetime", "1000") + key("color", "1 0 0") +
                                          key("filename", "spark.mat") + key("number", "20"));
         },
         {1, 0, 0}},
        {[](const std::string& extra) { return metaballs(extra + key("scale", "3 3 3") + key("NumOfBalls", "1")); },
         {0, 1, 0}},
        {[](const std::string& extra) { return knot(extra + key("radius1", "0.5") + key("radius2", "3")); }, {0, 1, 0}},
    };
    for (const Case& c : cases) {
        load(engine() + c.script(""));
        render(30);
        std::array<int, 3> shown = centre();
        for (int k = 0; k < 3; ++k) {
            // The gap between 60 and 20 leaves room for lighting and blending while still telling
            // a lit channel from a dark one.
            if (c.colour[k])
                EXPECT_GT(shown[k], 60) << c.script("");
            else
                EXPECT_LT(shown[k], 20) << c.script("");
        }
        EffectRegistry::destroyScene();
        // Outside its frames nothing is drawn.
        load(engine() + c.script(ranges(100, 200)));
        // Frame 30 lies before the range of 100 to 200. Box01 stands off to the side, so only the
        // effect could colour the centre.
        render(30);
        EXPECT_EQ(centre(), (std::array<int, 3>{0, 0, 0})) << c.script("");
        EffectRegistry::destroyScene();
    }
    // GL keeps an error flag until it is read, so one check here covers the frames of all the
    // cases above.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(Effects, KnotValuesTheReaderLetsThroughStopAtTheFirstActiveFrame) {
    // In this style the child process runs the test again from its start, so SetUp and the lines
    // before the death check take effect there as well.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The loader accepts these values and the knot code refuses them while drawing. The last one
    // is bad only through the music: at level 2 the radius would be 4 + 2 * -10 = -16.
    const std::string cases[] = {
        block("TorusKnot", key("filename", "green.mat") + key("segments", "2") + key("sides", "8") +
                               key("radius1", "4") + key("radius2", "1")),
        block("TorusKnot", key("filename", "green.mat") + key("segments", "1001") + key("sides", "8") +
                               key("radius1", "4") + key("radius2", "1")),
        knot(key("sides", "300")),
        knot(key("radius1scl", "-10")),
    };
    EffectRegistry::setMusicLevels({2.0f, 2.0f, 2.0f});
    for (const std::string& script : cases) {
        writeFile("fatal.scn", engine() + script);
        // The check reads only the child's standard error, hence the hook that copies the log
        // there. It is registered before the load, so a fatal error at any point after it is
        // caught. The pattern leaves the line number in the message open.
        EXPECT_EXIT(
            {
                registerShutdownHook(echoLog);
                EffectRegistry::loadScene("fatal.scn");
                for (int frame = 1; frame < 30; ++frame) render(frame);
            },
            ::testing::ExitedWithCode(1), "at mx_knot [0-9]+ : Bad value !")
            << script;
    }
}

TEST_F(Effects, ExtremeScriptValuesDrawWithoutLeavingTheArrays) {
    // Non-finite and huge values give odd pictures, never a fault: run
    // under the address sanitizer too.
    const std::string wild = key("origin", "1e39 -1e39 nan") + key("scale", "1e30 nan 0") + key("angle", "inf");
    // The largest float is about 3.4e38, so 1e39 does not fit in one, while 1e38 fits but
    // overflows after a few additions. Reaching the end of the frames is the main thing tested.
    load(engine() +
         block("particle", key("filename", "red.mat") + key("number", "50") + key("velocity", "nan inf -inf") +
                               key("noise", "1e38 1e38 1e38") + key("speed", "1e38") + key("lifetime", "inf") +
                               key("size", "nan") + key("force", "-1e38") + key("SystemType", "3") +
                               key("bplane0", "nan 0 0") + key("emitername", "Lamp") + key("itemvelocity", "1")) +
         block("particle", key("filename", "red.mat") + key("number", "50") + key("lifetime", "nan") +
                               key("SystemType", "2") + key("speed", "inf")) +
         metaballs(wild + key("NumOfBalls", "nan")) +
         knot(wild + key("curveP", "nan") + key("curveQ", "1e30") + key("curveE", "1e-30") + key("lumps", "1e30") +
              key("twist", "inf") + key("rotdelta", "nan")));
    for (int frame = 1; frame < 6; ++frame) render(static_cast<float>(frame));
    // A count of "nan" must end as 4, the same number a block without the key gets.
    EXPECT_EQ(EffectRegistry::context().metaballs->field->ballCount, 4);
}
