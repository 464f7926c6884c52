// Fuzz-style test of the scene-script reader: mutated scripts are read into
// a context and destroyed in child processes, each with its own GL driver on
// the offscreen video driver (a scene makes its shadow-map textures while it
// loads); a fatal error is fine, a memory fault, hang or leak is not. Meant
// to run under AddressSanitizer too.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "diag/misc.h"
#include "effects/efx0.h"
#include "support/fuzz_support.h"
#include "support/image_fixtures.h"
#include "support/offscreen_driver.h"
#include "support/test_util.h"
#include "tools/model_writer.h"
#include "tools/scene_builder.h"

// A sanitizer report ends a child with this status, which a fatal error (1)
// or a clean end (0) never gives.
extern "C" const char* __asan_default_options() { return "exitcode=86"; }
extern "C" const char* __ubsan_default_options() { return "exitcode=86"; }

using qvtest::readFile;
using qvtest::ScopedTempDir;
using qvtest::writeFile;

namespace {

constexpr int kMutations = 300;

// "DATA/SCENE.3DS": one untextured box, a camera with its node, one light.
void writeScene() {
    scenebuild::SceneBuilder scene;
    scene.material("Red");
    scenebuild::Mesh& mesh = scene.mesh("Box01");
    mesh.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    mesh.faces = {{0, 1, 2, 0}};
    mesh.materialGroups.push_back({"Red", {0}});
    scene.objectNode("Box01");
    scene.camera("Camera01", {0, -50, 0}, {0, 0, 0});
    scenebuild::CameraNode& node = scene.cameraNode("Camera01");
    node.position.keys.push_back({0, {0, -50, 0}, {}});
    node.target.keys.push_back({0, {0, 0, 0}, {}});
    scene.omni("Omni01", {0, -100, 0});
    qvtest::makeDirs("DATA");
    ASSERT_TRUE(scene.save("DATA/SCENE.3DS"));
}

// "m": the character model of the seed, one triangle.
void writeModel() {
    modelwrite::Frame frame;
    frame.points = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
    frame.faces = {{0, 1, 2}};
    writeFile("m", modelwrite::modelBytes({frame}));
}

// The sky box pictures the seeds name.
void writeSkyPictures() {
    qvtest::PngLayout picture;
    picture.width = 4;
    picture.height = 4;
    picture.rows.assign(4 * 4 * 3, 128);
    for (const char* name : {"a.png", "b.png", "c.png", "d.png", "e.png", "f.png", "g.png"})
        writeFile(name, qvtest::pngFile(picture));
}

const char* const kSeeds[] = {
    "// scene\n"
    "{ \"classname\" \"<engine>\" \"filename\" \"<DATA/SCENE.3DS>\" \"frameloop\" \"<300>\"\n"
    "  \"cameraname\" \"<Camera01>\" \"shadowemiter\" \"<Omni01>\" \"clearback\" \"<1>\" \"clearcolor\" \"<1 0 0>\" }\n"
    "{ \"classname\" \"<ShadowParas>\" \"DepthSlopeScale\" \"<1>\" \"DepthSlopeBias\" \"<2.5>\" \"AlphaBias\" \"<0.5>\"\n"
    "  \"EmiterNearPlane\" \"<1>\" \"EmiterFarPlane\" \"<100>\" \"EmiterFOV\" \"<45>\" }\n"
    "{ \"classname\" \"<HideByName>\" \"name\" \"<Box01>\" \"FrameRange_0\" \"<10 20 0>\" \"FrameRange_1\" \"<40 -1 0>\" }\n"
    "{ \"classname\" \"<DisableLight>\" \"name\" \"<Omni01>\" }\n"
    "{ \"classname\" \"<CameraEvent>\" \"name\" \"<Camera01>\" \"FrameRange_0\" \"<0 5 0>\" }\n"
    "{ \"classname\" \"<fog>\" \"near\" \"<1>\" \"far\" \"<9>\" \"color\" \"<1 1 1>\" }\n"
    "{ \"classname\" \"<particle>\" \"filename\" \"<p.txt>\" \"number\" \"<20>\" \"color\" \"<-1 2 0>\"\n"
    "  \"gravity\" \"<0 0 0>\" \"SystemType\" \"<2.5>\" \"emitername\" \"<Omni01>\" }\n"
    "{ \"classname\" \"<metaballs>\" \"filename\" \"<m.txt>\" \"NumOfBalls\" \"<9>\" \"axis\" \"<0 0 0>\" }\n"
    "{ \"classname\" \"<flare>\" \"color\" \"<-1 -1 -1>\" \"falloff\" \"<1>\" }\n",
    "{ \"classname\" \"<engine>\" \"filename\" \"<DATA/SCENE.3DS>\" \"frameloop\" \"<2>\" }\n"
    "{ \"classname\" \"<TorusKnot>\" \"filename\" \"<k>\" \"segments\" \"<64>\" \"sides\" \"<8>\" \"radius1\" \"<1>\"\n"
    "  \"radius2\" \"<0>\" \"lumps\" \"<-3>\" \"scale\" \"<0 2 0>\" { \"nested\" \"<1>\" } }\n"
    "{ \"classname\" \"<Tackle>\" \"filename\" \"<t>\" \"segments\" \"<5>\" \"tackles\" \"<3>\" \"tcSteps\" \"<-3>\" }\n"
    "{ \"classname\" \"<SkyBox>\" \"Stex0\" \"<a.png>\" \"Stex1\" \"<b.png>\" \"Stex2\" \"<c.png>\" \"Stex3\" \"<d.png>\"\n"
    "  \"Stex4\" \"<e.png>\" \"Stex5\" \"<f.png>\" \"clouds\" \"<g.png>\" }\n"
    "{ \"classname\" \"<SkyBox>\" \"Stex0\" \"<a.png>\" \"Stex1\" \"<b.png>\" \"Stex2\" \"<c.png>\" \"Stex3\" \"<d.png>\"\n"
    "  \"Stex4\" \"<e.png>\" \"Stex5\" \"<f.png>\" }\n"
    "{ \"classname\" \"<AnimChar>\" \"filename\" \"<a>\" \"modelname\" \"<m>\" \"emitername\" \"<Box01>\" }\n"
    "{ \"classname\" \"<NoLightByName>\" \"name\" \"<>\" }\n",
};

const std::vector<std::string> kTokens = {
    "{", "}", "\"", "<", ">", "\"<", ">\"", "//", "\n", " ", "0", "1", "-", ".", "e", "nan", "inf", "1e39", "-1e39",
    "\"classname\" \"<engine>\"", "\"classname\" \"<fog>\"", "\"classname\" \"<SkyBox>\"",
    "\"classname\" \"<particle>\"", "\"classname\" \"<Tackle>\"", "\"classname\" \"<CameraEvent>\"",
    "\"filename\" \"<DATA/SCENE.3DS>\"", "\"frameloop\" \"<1>\"", "\"number\" \"<0.5>\"", "\"segments\" \"<1e30>\"",
    "\"FrameRange_0\" \"<1 2 3>\"", "\"FrameRange_1\" \"<0 0 0>\"", "\"name\" \"<", "\"EmiterFOV\" \"<181>\"",
    "\"axis\" \"<1e-40 0 0>\"", "\"NumOfBalls\" \"<nan>\"",
};

// Reads "fuzz.scn" into a context and destroys it in a child process.
qvtest::ChildEnd readInChild() {
    return qvtest::runInChild(
        [] {
            EffectRegistry::loadScene("fuzz.scn");
            EffectRegistry::destroyScene();
        },
        true);
}

}  // namespace

TEST(SceneScriptFuzz, MutatedScriptsEndCleanlyOrFatally) {
    ScopedTempDir dir;
    writeScene();
    writeModel();
    writeSkyPictures();
    // Scenes make their shadow-map textures and sky boxes load their
    // pictures through the GL driver. Every child
    // inherits this one: llvmpipe without worker threads runs each GL call in
    // the calling thread, so a forked copy of the context works on its own
    // (a driver per child would cost a third of a second each).
    setenv("LP_NUM_THREADS", "0", 1);
    qvtest::OffscreenDriver driver(16, 16);
    // The seeds themselves read cleanly.
    for (const char* seed : kSeeds) {
        writeFile("fuzz.scn", seed);
        qvtest::ChildEnd end = readInChild();
        ASSERT_EQ(end.status, 0) << readFile("child.log");
    }
    std::mt19937 random(20240611);
    for (int i = 0; i < kMutations; ++i) {
        std::string script = qvtest::mutateText(kSeeds[random() % 2], random, kTokens, 24, 64);
        writeFile("fuzz.scn", script);
        qvtest::ChildEnd end = readInChild();
        ASSERT_NE(end.status, -1) << "script " << i << ": " << qvtest::printable(script) << "\n" << end.report;
    }
}
