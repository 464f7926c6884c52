// Tests of the tackles and animated characters in the effect registry: the
// scene objects they register (names, boxes, materials, placement), their
// per-frame steps (motion, frame choice, emitters), drawing only while
// active, teardown, and model errors while a scene script is read; over a
// scene written by the scene builder, on the offscreen driver.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "app/settings.h"
#include "effects/anichmdl.h"
#include "effects/efx0.h"
#include "effects/tackle.h"
#include "gfx/gldriver.h"
#include "material/material.h"
#include "math/matrix.h"
#include "scene/engine.h"
#include "support/offscreen_driver.h"
#include "support/test_util.h"
#include "tools/model_writer.h"
#include "tools/sample_images.h"
#include "tools/scene_builder.h"

using namespace qvtest;
using scenebuild::SceneBuilder;
using scenebuild::Vec3;

namespace {

// ---------------------------------------------------------------- files

// "DATA/SCENE.3DS": a small box far behind the origin, the camera Camera01
// at (0, -50, 0) looking at the origin, the omni light Omni01 moving along
// x, and the triangle Mover that travels and turns.
void writeScene() {
    // The camera looks along +y from y = -50, so objects near the origin lie in the middle of the
    // view. The light and Mover have keys at 0 and 100, which gives the emitter test something
    // that changes between frames.
    SceneBuilder scene;
    scene.material("Grey");
    scenebuild::Mesh& box = scene.mesh("Box01");
    box.points = {{-1, 200, -1}, {1, 200, -1}, {0, 200, 1}};
    box.faces = {{0, 1, 2}};
    box.materialGroups.push_back({"Grey", {0}});
    scene.objectNode("Box01");
    scenebuild::Mesh& mover = scene.mesh("Mover");
    mover.points = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
    mover.faces = {{0, 1, 2}};
    mover.materialGroups.push_back({"Grey", {0}});
    scenebuild::ObjectNode& node = scene.objectNode("Mover");
    node.position.keys = {{0, {0, 0, 0}}, {100, {30, 10, 5}}};
    node.rotation.keys = {{0, 0, {0, 0, 1}}, {100, 1.5f, {0, 0, 1}}};
    node.scale.keys = {{0, {1, 1, 1}}, {100, {2, 2, 2}}};
    scene.omni("Omni01", {0, -100, 0});
    scene.omniNode("Omni01").position.keys = {{0, {0, -100, 0}}, {100, {100, -100, 40}}};
    scenebuild::Camera& camera = scene.camera("Camera01", {0, -50, 0}, {0, 0, 0});
    camera.fov = 60;
    camera.nearRange = 1;
    camera.farRange = 1000;
    scenebuild::CameraNode& cameraNode = scene.cameraNode("Camera01");
    cameraNode.position.keys.push_back({0, {0, -50, 0}, {}});
    cameraNode.target.keys.push_back({0, {0, 0, 0}, {}});
    cameraNode.fov.keys.push_back({0, 60, {}});
    makeDirs("DATA");
    // A failed assertion here leaves only this helper, not the SetUp that called it, so the later
    // steps still run and the test is marked as failed.
    ASSERT_TRUE(scene.save("DATA/SCENE.3DS"));
}

// "four.mdl": four frames, each a square 40 wide facing the camera, frame
// i shifted by i along z; "square.mdl": one such square.
void writeModels() {
    std::vector<modelwrite::Frame> frames(4);
    for (int i = 0; i < 4; ++i) {
        const float z = static_cast<float>(i);
        // The shift makes each frame distinct and stretches the box over all frames to z = 20 + 3
        // = 23, which the creation test checks.
        frames[i].points = {{-20, 0, -20 + z}, {20, 0, -20 + z}, {20, 0, 20 + z}, {-20, 0, 20 + z}};
        frames[i].faces = {{0, 1, 2}, {0, 2, 3}};
    }
    writeFile("four.mdl", modelwrite::modelBytes(frames));
    writeFile("square.mdl", modelwrite::modelBytes({frames[0]}));
}

// A material script of one block: an untextured colour, or the texture
// "DATA/SKIN.PNG".
std::string materialScript(const std::string& diffuse, bool textured = false, float alpha = 1) {
    // The block stays open here: the texture keys are optional and the remaining keys and the
    // closing brace are added in the return statement.
    std::string text = "{\n \"MatName\" \"<any>\"\n";
    if (textured) text += " \"Textured\" \"<1>\"\n \"BaseName\" \"<DATA/SKIN.PNG>\"\n";
    char alphaText[32];
    std::snprintf(alphaText, sizeof alphaText, "%g", alpha);
    return text + " \"Ambient\" \"<" + diffuse + ">\"\n \"Diffuse\" \"<" + diffuse + ">\"\n \"Alpha\" \"<" + alphaText +
           ">\"\n \"SourceAlpha\" \"<GL_SRC_ALPHA>\"\n \"DestAlpha\" \"<GL_ONE_MINUS_SRC_ALPHA>\"\n"
           " \"AlphaCalc\" \"<TEX_SOLID>\"\n}\n";
}

// ---------------------------------------------------------------- scripts

std::string key(const std::string& name, const std::string& value) {
    // The trailing space lets keys be joined by plain string addition.
    return "\"" + name + "\" \"<" + value + ">\" ";
}

// The class name comes first in the block, ahead of any other key.
std::string block(const std::string& className, const std::string& keys = "") {
    return "{ " + key("classname", className) + keys + "}\n";
}

// The blue clear colour is what the drawing tests read back where nothing is drawn, and the frame
// loop of 1000 is what brings time 1012 back to 12.
std::string engine() {
    return block("engine", key("filename", "DATA/SCENE.3DS") + key("frameloop", "1000") + key("clearback", "1") +
                               key("clearcolor", "0 0 1"));
}

// A tackle with 6 segments and 3 tentacles. Keys from the caller are put between the class name
// and these fixed ones.
std::string tackle(const std::string& keys = "") {
    return block("Tackle", keys + key("filename", "skin.mat") + key("segments", "6") + key("tackles", "3"));
}

// A character with the four-frame model; the caller's keys are put in as in tackle.
std::string character(const std::string& keys = "") {
    return block("AnimChar", keys + key("filename", "suit.mat") + key("modelname", "four.mdl"));
}

// Gives the span of scene time in which an effect is active; the tests expect it to stand still
// and stay undrawn outside it.
std::string ranges(float begin, float end) {
    char text[64];
    std::snprintf(text, sizeof text, "%g %g 0", begin, end);
    return key("FrameRange_0", text);
}

// Builds the expected placement with the program's own matFromTRS. A comparison with it therefore
// checks which values reach the matrix, not the matrix arithmetic itself.
Matrix trs(const Vector3& origin, float angle, const Vector3& axis, const Vector3& scale) {
    Matrix m;
    matFromTRS(origin.x, origin.y, origin.z, angle, axis.x, axis.y, axis.z, scale.x, scale.y, scale.z, m);
    return m;
}

// Walks the matrix as twelve consecutive floats starting at xx, so it depends on that layout. A
// tolerance of 0 asks for equal elements.
void expectSameMatrix(const Matrix& actual, const Matrix& expected, float tolerance = 1e-5f) {
    const float* a = &actual.xx;
    const float* e = &expected.xx;
    for (int i = 0; i < 12; ++i) EXPECT_NEAR(a[i], e[i], tolerance) << "element " << i;
}

void echoLog() { std::fputs(readFile("program.log").c_str(), stderr); }

// Gives each test a fresh scene file, models and material scripts, and checks afterwards that the
// tracked allocations are back at their starting count.
class CreatureEffects : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        settings = Settings();
        writeScene();
        writeModels();
        writeFile("skin.mat", materialScript("0 1 0"));
        writeFile("suit.mat", materialScript("1 0.5 0"));
        // Counted last in the setup, after the files are written, so that the difference seen in
        // TearDown comes from the test body alone.
        liveBefore_ = allocLiveCount();
    }
    void TearDown() override {
        // A test may have destroyed its scene already, so the context is asked first. The count is
        // compared only after the teardown, when everything the scene took should be returned.
        if (EffectRegistry::context().scene) EffectRegistry::destroyScene();
        EXPECT_EQ(allocLiveCount(), liveBefore_) << "the context gives back every block it took";
    }

    // Writes the script and loads it into the registry's current context. A test that loads a
    // second scene while the first is still alive must keep a copy of the first context, destroy
    // the second scene and hand the copy to restore; otherwise the first scene's blocks are never
    // released.
    static SceneContext& load(const std::string& script, const std::string& name = "scene.scn") {
        writeFile(name, script);
        EffectRegistry::loadScene(name.c_str());
        return EffectRegistry::context();
    }
    // Reads the middle of the 64 by 64 picture from the back buffer and drops alpha, so that the
    // result can be compared with a plain colour.
    static std::array<int, 3> centre() {
        unsigned char rgba[4];
        glReadBuffer(GL_BACK);
        glReadPixels(32, 32, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        return {rgba[0], rgba[1], rgba[2]};
    }

    // Members are built in this order and destroyed in reverse. Directory and driver are thus
    // ready before SetUp writes files, and both still exist while TearDown destroys the scene.
    ScopedTempDir dir_;
    OffscreenDriver driver_{64, 64};
    int liveBefore_ = 0;
};

}  // namespace

// ---------------------------------------------------------------- creation

TEST_F(CreatureEffects, EachEffectBecomesANamedSceneObjectWithItsBoxMaterialAndPlacement) {
    SceneContext& c = load(engine() +
                           tackle(key("origin", "1 2 3") + key("angle", "0.5") + key("axis", "0 0 2") +
                                  key("scale", "2 3 4") + key("tcRingSize", "0.25") + key("tcWildness", "4")) +
                           tackle() + character(key("origin", "-4 0 0")));
    ASSERT_EQ(c.tackleCount, 2);
    ASSERT_EQ(c.animCharCount, 1);

    // The list runs in reverse script order: its head is the second block.
    const TackleEntry* second = c.tackles;
    // The names count in script order although the list runs backwards, so the second entry of the
    // list carries the number 0.
    const TackleEntry* first = c.tackles->next;
    EXPECT_EQ(c.scene->findMesh("$__TTack0"), first->sceneObject);
    EXPECT_EQ(c.scene->findMesh("$__TTack1"), second->sceneObject);
    EXPECT_EQ(c.scene->findMesh("$__Anichar0"), c.animChars->sceneObject);

    const MeshObject& object = *first->sceneObject;
    EXPECT_EQ(object.isCustom, 1);
    EXPECT_EQ(object.drawCallback, &EffectRegistry::drawEffect);
    EXPECT_EQ(object.material, first->material);
    EXPECT_FLOAT_EQ(first->material->diffuse.y, 1.0f) << "the material script applies";
    EXPECT_EQ(first->material->opaque, 1) << "preloaded";
    // A tackle gets a fixed, huge box, in contrast to the character below, whose box comes from
    // its model.
    EXPECT_EQ(object.boundsMin.x, -1e8f);
    EXPECT_EQ(object.boundsMax.z, 1e8f);
    // The script gives the axis as (0, 0, 2); the expected matrix uses the unit axis, so the
    // length of the axis must not affect the rotation.
    expectSameMatrix(object.worldMatrix, trs({1, 2, 3}, 0.5f, {0, 0, 1}, {2, 3, 4}));

    const TackleParams& p = first->effect->params;
    EXPECT_EQ(p.segments, 6);
    EXPECT_EQ(p.tackles, 3);
    // The script sets no tcSteps, so this is the default. The same goes for the scale of 1 below,
    // which is separate from the placement's `scale` key of 2 3 4.
    EXPECT_EQ(p.steps, 10);
    EXPECT_FLOAT_EQ(p.ringSize, 0.25f);
    EXPECT_FLOAT_EQ(p.wildness, 4.0f);
    EXPECT_FLOAT_EQ(p.scale, 1.0f);

    const AnimCharEntry& ch = *c.animChars;
    EXPECT_EQ(ch.effect->frameCount, 4);
    EXPECT_EQ(ch.sceneObject->material, ch.material);
    EXPECT_FLOAT_EQ(ch.material->diffuse.y, 0.5f);
    EXPECT_EQ(ch.sceneObject->boundsMin.x, -20.0f) << "the model's box";
    // The box covers all frames: the first one reaches down to -20 and the fourth, shifted by 3,
    // up to 23.
    EXPECT_EQ(ch.sceneObject->boundsMax.z, 23.0f);
    expectSameMatrix(ch.sceneObject->worldMatrix, trs({-4, 0, 0}, 0, {1, 0, 0}, {1, 1, 1}));

    // Every scene script counts from 0 again.
    SceneContext copy = c;
    SceneContext& other = load(engine() + tackle() + character(), "other.scn");
    EXPECT_NE(other.scene->findMesh("$__TTack0"), nullptr);
    EXPECT_NE(other.scene->findMesh("$__Anichar0"), nullptr);
    // This scene has a single tackle. Numbering that carried on from the first scene would have
    // produced a higher name here.
    EXPECT_EQ(other.scene->findMesh("$__TTack1"), nullptr);
    // The second scene goes first, then the saved context returns, so that TearDown finds the
    // first scene and can release it as well.
    EffectRegistry::destroyScene();
    EffectRegistry::restore(copy);
}

TEST_F(CreatureEffects, ModelErrorsStopTheScript) {
    // The file exists but holds only three bytes, so opening succeeds and reading fails. The other
    // case names a file that is not written at all, which separates the two errors.
    writeFile("bad.mdl", "H9r");
    const std::pair<std::string, std::string> cases[] = {
        {"missing.mdl", "at anichmdl [0-9]+ : Cannot open !"},
        {"bad.mdl", "at anichmdl [0-9]+ : Read error !"},
    };
    for (const auto& c : cases) {
        // Only the model name differs between the cases; the material script is valid, so the
        // model is what stops the loading.
        writeFile("fatal.scn", engine() + block("AnimChar", key("filename", "suit.mat") + key("modelname", c.first)));
        EXPECT_EXIT(
            {
                registerShutdownHook(echoLog);
                EffectRegistry::loadScene("fatal.scn");
            },
            ::testing::ExitedWithCode(1), c.second)
            << c.first;
    }
}

// ---------------------------------------------------------------- frames

TEST_F(CreatureEffects, ActiveTacklesMoveByTheFrameStep) {
    SceneContext& c = load(engine() + tackle(ranges(10, 20) + key("tcSteps", "1000")));
    // A reference into the live effect, so later reads see the movement. The three values after it
    // are copies and keep the starting state.
    const Tentacle& tentacle = c.tackles->effect->tentacles[0];
    const float remaining = tentacle.remaining;
    const Vector3 tip = tentacle.points[5];
    const Vector3 velocity = tentacle.velocity[5];

    // Time 5 lies before the range 10 to 20. The step of 1 passed here must leave no trace in the
    // totals checked below.
    EffectRegistry::renderFrame(1.0f, 5.0f);
    EXPECT_EQ(c.tackles->active, 0);
    EXPECT_EQ(tentacle.remaining, remaining) << "inactive tentacles stand still";

    EffectRegistry::renderFrame(2.5f, 12.0f);
    EXPECT_EQ(c.tackles->active, 1);
    // The full step of 2.5 is taken off, which shows that the step argument drives the motion and
    // not the 7 units between the two frame times.
    EXPECT_FLOAT_EQ(tentacle.remaining, remaining - 2.5f);
    EXPECT_NEAR(tentacle.points[5].x, tip.x + 2.5f * velocity.x, 1e-5f);
    EXPECT_NEAR(tentacle.points[5].z, tip.z + 2.5f * velocity.z, 1e-5f);

    EffectRegistry::renderFrame(1.0f, 1012.0f);  // the scene loops at 1000
    // 1012 wraps to 12, back inside the range, so the tackle moves again: 2.5 + 1 = 3.5 in total,
    // without the step of the inactive frame.
    EXPECT_FLOAT_EQ(tentacle.remaining, remaining - 3.5f);
}

TEST_F(CreatureEffects, CharactersShowTheFrameOfTheSceneTime) {
    // x = fmod(t x framescale, frameloop) + begframe, then |trunc(x)| mod 4.
    SceneContext& c = load(engine() + character(ranges(0, 100) + key("framescale", "0.5") + key("frameloop", "6") +
                                                key("begframe", "1")));
    AnimModel& model = *c.animChars->effect;
    // At t = 10 the sum is 5 + 1 = 6 and 6 mod 4 = 2. At t = 12 the product reaches 6 and the loop
    // starts over, giving 0 + 1 = 1.
    const std::pair<float, int> cases[] = {
        {0, 1}, {1.9f, 1}, {2, 2}, {3, 2}, {5, 3}, {10, 2}, {11.9f, 2}, {12, 1}, {13, 1}, {99, 2},
    };
    for (const auto& k : cases) {
        EffectRegistry::renderFrame(1.0f, k.first);
        EXPECT_EQ(model.currentFrame, k.second) << "t = " << k.first;
    }
    // Inactive: the frame stays.
    EffectRegistry::renderFrame(1.0f, 150.0f);
    EXPECT_EQ(c.animChars->active, 0);
    // Frame 2 is left over from t = 99, where 49.5 wraps to 1.5 and 1.5 + 1 truncates to 2.
    EXPECT_EQ(model.currentFrame, 2);

    // A loop longer than the model wraps by the frame count; framescale 0.5
    // holds each frame for two units; a negative begframe drops its sign.
    SceneContext copy = c;
    SceneContext& d = load(engine() + character(key("framescale", "0.5") + key("frameloop", "40") +
                                                key("begframe", "-9")), "other.scn");
    // At t = 4 the sum is 2 - 9 = -7, and 7 mod 4 = 3; a remainder that kept the sign would be no
    // valid frame. At t = 19.5 the sum 0.75 truncates to 0, and at t = 80 the loop of 40 has just
    // restarted, so the result equals that of t = 0.
    const std::pair<float, int> more[] = {{0, 1}, {2, 0}, {4, 3}, {18, 0}, {19.5f, 0}, {20, 1}, {30, 2}, {60, 1}, {80, 1}};
    for (const auto& k : more) {
        EffectRegistry::renderFrame(1.0f, k.first);
        EXPECT_EQ(d.animChars->effect->currentFrame, k.second) << "t = " << k.first;
    }
    EffectRegistry::destroyScene();
    EffectRegistry::restore(copy);
}

TEST_F(CreatureEffects, EffectsFollowTheirEmitters) {
    SceneContext& c =
        load(engine() + tackle(key("emitername", "Omni01") + key("angle", "0.7") + key("axis", "0 1 0") +
                               key("scale", "3 3 3") + key("origin", "5 5 5")) +
             character(key("emitername", "Mover") + key("origin", "7 0 0")) +
             tackle(key("emitername", "Nowhere") + key("origin", "0 9 0")) +
             tackle(key("emitername", "Mover") + ranges(500, 600)));
    // The list is in reverse script order, so its head is the last block, whose range of 500 to
    // 600 keeps it inactive in all three frames.
    const TackleEntry* sleeping = c.tackles;
    const TackleEntry* lost = c.tackles->next;
    const TackleEntry* lit = c.tackles->next->next;
    // Copied by value before the first frame, as a reference would follow any change and the
    // comparison could not fail.
    const Matrix asCreated = sleeping->sceneObject->worldMatrix;

    for (float frame : {0.0f, 50.0f, 100.0f}) {
        SCOPED_TRACE(frame);
        EffectRegistry::renderFrame(1.0f, frame);
        // A light moves the effect to its position; rotation and scale stay.
        const Light* omni = c.scene->findLight("Omni01");
        EXPECT_NEAR(lit->settings.placement.origin.x, omni->position.x, 1e-4f);
        EXPECT_NEAR(lit->settings.placement.origin.z, omni->position.z, 1e-4f);
        expectSameMatrix(lit->sceneObject->worldMatrix, trs(omni->position, 0.7f, {0, 1, 0}, {3, 3, 3}), 1e-4f);
        // A mesh lends its whole world matrix.
        const MeshObject* mover = c.scene->findMesh("Mover");
        // The character's own origin of (7, 0, 0) plays no part once the emitter is found, and the
        // matrix must match exactly.
        expectSameMatrix(c.animChars->sceneObject->worldMatrix, mover->worldMatrix, 0);
        // An emitter the scene lacks, or an inactive effect: no change.
        expectSameMatrix(lost->sceneObject->worldMatrix, trs({0, 9, 0}, 0, {1, 0, 0}, {1, 1, 1}), 0);
        expectSameMatrix(sleeping->sceneObject->worldMatrix, asCreated, 0);
    }
    // Guards the loop above: with a light that never moved, a single placement at the start would
    // pass all its checks.
    EXPECT_GT(c.scene->findLight("Omni01")->position.x, 50.0f) << "the light did move";
}

// ---------------------------------------------------------------- drawing

TEST_F(CreatureEffects, EffectsDrawOnlyWhileActive) {
    // The clear colour is blue; the character's square fills the view's
    // centre in orange, the see-through tackle tints it green.
    load(engine() + character(ranges(0, 50)));
    EffectRegistry::renderFrame(1.0f, 10.0f);
    std::array<int, 3> shown = centre();
    // The material's diffuse colour is (1, 0.5, 0), so strong red with little blue can only be the
    // character in front of the blue background.
    EXPECT_GT(shown[0], 100) << "the character";
    EXPECT_LT(shown[2], 50);
    EffectRegistry::renderFrame(1.0f, 60.0f);
    EXPECT_EQ(centre(), (std::array<int, 3>{0, 0, 255})) << "inactive: nothing drawn";
    // Destroyed before the next load, so no copy of this context has to be kept.
    EffectRegistry::destroyScene();

    // With an alpha of 0.5 the blue background shows through, which is why the threshold for green
    // below is as low as 40.
    writeFile("glass.mat", materialScript("0 1 0", false, 0.5f));
    load(engine() + block("Tackle", key("filename", "glass.mat") + key("segments", "4") + key("tackles", "6") +
                                        key("tcRingSize", "30") + key("tcScale", "40") + ranges(0, 50)));
    EffectRegistry::renderFrame(1.0f, 10.0f);
    shown = centre();
    EXPECT_GT(shown[1], 40) << "the tentacles around their root";
    EffectRegistry::renderFrame(1.0f, 60.0f);
    EXPECT_EQ(centre(), (std::array<int, 3>{0, 0, 255}));
}

TEST_F(CreatureEffects, DestroyingTheSceneReleasesTheEffectTextures) {
    // (The fixture checks that every tracked block comes back.)
    Picture skin(8, 8, Rgba{0.5f, 0.2f, 0.8f, 1});
    makeDirs("DATA");
    writeFile("DATA/SKIN.PNG", pngBytes(skin, false));
    // Replaces the plain scripts from SetUp. Both materials now name the same picture, so that one
    // texture has two users.
    writeFile("skin.mat", materialScript("1 1 1", true));
    writeFile("suit.mat", materialScript("1 1 1", true));
    SceneContext& c = load(engine() + tackle() + character());
    // The texture name is copied because the entries that hold it are gone once the scene is
    // destroyed.
    const GLuint tackleTexture = c.tackles->material->baseTexture;
    const GLuint characterTexture = c.animChars->material->baseTexture;
    ASSERT_NE(tackleTexture, 0u);
    EXPECT_EQ(tackleTexture, characterTexture) << "one cached texture, two references";
    EffectRegistry::renderFrame(1.0f, 1.0f);
    EffectRegistry::destroyScene();
    // The texture disappears only when both materials have given up their reference, so one missed
    // release would leave it alive here. The driver is still running, which the query needs.
    EXPECT_FALSE(glIsTexture(tackleTexture));
}
