// Tests of the lens flares over a rendered scene on the offscreen driver:
// fading in while the point is visible, fading out at the last position
// while a box hides it or it leaves the view, the element chain, the blend
// modes, the light's colour, and flares that do not disturb one another.
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <malloc.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "app/settings.h"
#include "effects/efx0.h"
#include "effects/flare.h"
#include "gfx/gldriver.h"
#include "scene/engine.h"
#include "support/offscreen_driver.h"
#include "support/presentation_fixture.h"
#include "support/scratch_test.h"
#include "tools/scene_builder.h"

using namespace qvtest;
using scenebuild::SceneBuilder;
using scenebuild::Vec3;

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;
// Green of the main glow picture (kFlareGlowColour) at full intensity.
constexpr int kGlowGreen = 0xF0;

// "DATA/FLARE.3DS": Camera01 at (0, -50, 0) looking at the origin, the
// pure red box "Wall" (half-size 5) at the origin, the light "Lamp" straight
// behind it at (0, 50, 0), the blue light "Blue" up and to the right in
// view, and the light "Runner" that crosses the view from left to right and
// leaves it over frames 0 to 40.
void writeScene() {
    SceneBuilder scene;
    scenebuild::Material& red = scene.material("Red");
    red.ambient = {1, 0, 0};
    red.diffuse = {1, 0, 0};
    red.specular = {0, 0, 0};
    scenebuild::Mesh& wall = scene.mesh("Wall");
    for (int i = 0; i < 8; ++i) wall.points.push_back({i & 1 ? 5.0f : -5.0f, i & 2 ? 5.0f : -5.0f, i & 4 ? 5.0f : -5.0f});
    const unsigned short quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                        {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& q : quads) {
        wall.faces.push_back({q[0], q[1], q[2]});
        wall.faces.push_back({q[0], q[2], q[3]});
    }
    scenebuild::MaterialGroup group;
    group.material = "Red";
    for (unsigned short f = 0; f < 12; ++f) group.faces.push_back(f);
    wall.materialGroups.push_back(group);
    scene.objectNode("Wall");

    scene.omni("Lamp", {0, 50, 0}, {1, 1, 1});
    scene.omniNode("Lamp").position.keys.push_back({0, {0, 50, 0}, {}});
    scene.omni("Blue", {12, 50, 9}, {0, 0, 1});
    scenebuild::LightNode& blue = scene.omniNode("Blue");
    blue.position.keys.push_back({0, {12, 50, 9}, {}});
    blue.color.keys.push_back({0, {0, 0, 1}, {}});
    scene.omni("Runner", {-10, 0, 0}, {1, 1, 1});
    scenebuild::LightNode& runner = scene.omniNode("Runner");
    runner.position.keys.push_back({0, {-10, 0, 0}, {}});
    runner.position.keys.push_back({40, {70, 0, 0}, {}});

    scenebuild::Camera& camera = scene.camera("Camera01", {0, -50, 0}, {0, 0, 0});
    camera.fov = 45;
    camera.nearRange = 1;
    camera.farRange = 1000;
    scenebuild::CameraNode& node = scene.cameraNode("Camera01");
    node.position.keys.push_back({0, {0, -50, 0}, {}});
    node.target.keys.push_back({0, {0, 0, 0}, {}});
    node.fov.keys.push_back({0, 45, {}});
    makeDirs("DATA");
    ASSERT_TRUE(scene.save("DATA/FLARE.3DS"));
}

std::string key(const std::string& name, const std::string& value) {
    return "\"" + name + "\" \"<" + value + ">\" ";
}

std::string block(const std::string& className, const std::string& keys) {
    return "{ " + key("classname", className) + keys + "}\n";
}

// The scene on a black background (or `clearColour`), then `blocks`.
std::string script(const std::string& blocks, const std::string& clearColour = "0 0 0") {
    return block("engine", key("filename", "DATA/FLARE.3DS") + key("frameloop", "1000") + key("clearback", "1") +
                               key("clearcolor", clearColour)) +
           blocks;
}

struct Rgb {
    int r, g, b;
};

// The colour at window position (x, y), counted from the bottom-left corner.
Rgb pixel(int x, int y) {
    unsigned char rgba[4];
    glReadBuffer(GL_BACK);
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    return {rgba[0], rgba[1], rgba[2]};
}

// Pixels of the rectangle [x0, x1) x [y0, y1) with any green or blue.
int litPixels(int x0, int y0, int x1, int y1) {
    std::vector<unsigned char> rgba(4 * (x1 - x0) * (y1 - y0));
    glReadBuffer(GL_BACK);
    glReadPixels(x0, y0, x1 - x0, y1 - y0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    int lit = 0;
    for (size_t i = 0; i < rgba.size(); i += 4) lit += rgba[i + 1] > 8 || rgba[i + 2] > 8;
    return lit;
}

class Flares : public ScratchTest {
protected:
    void SetUp() override {
        settings = Settings();
        writeScene();
        writeFlareSprites();
        set_ = createFlareSet("flare/CANDLE.JPG");
        EffectRegistry::setFlareSet(set_);
        ScratchTest::SetUp();
    }
    void TearDown() override {
        if (EffectRegistry::context().scene) EffectRegistry::destroyScene();
        ScratchTest::TearDown();
        EffectRegistry::setFlareSet(nullptr);
        releaseFlareSet(set_);
    }

    static SceneContext& load(const std::string& text) {
        writeFile("flare.scn", text);
        EffectRegistry::loadScene("flare.scn");
        return EffectRegistry::context();
    }
    static void render(float frame) { EffectRegistry::renderFrame(1.0f, frame); }

    OffscreenDriver driver_{kWidth, kHeight};
    FlareSet* set_ = nullptr;
};

// The fade level a frame draws with: the intensity before the frame; a
// flare hidden this frame is drawn only above 0.1.
int expectedGreen(float intensityBefore, bool visible) {
    if (!visible && intensityBefore <= 0.1f) return 0;
    return static_cast<int>(std::lround(kGlowGreen * intensityBefore));
}

TEST_F(Flares, FadeInWhileVisibleAndOutAtTheLastPositionBehindABox) {
    // The box is hidden for the first 15 frames: the lamp behind it shows.
    SceneContext& c = load(script(block("HideByName", key("name", "Wall") + key("FrameRange_0", "0 15 0")) +
                                  block("flare", key("name", "Lamp") + key("addmode", "1"))));
    const FlareFade& fade = c.flares->fade;
    for (int frame = 0; frame < 32; ++frame) {
        bool visible = frame < 15;
        float before = fade.intensity;
        render(static_cast<float>(frame));
        SCOPED_TRACE("frame " + std::to_string(frame));
        // The glow's green adds to black or to the red box alike.
        EXPECT_NEAR(pixel(kWidth / 2, kHeight / 2).g, expectedGreen(before, visible), 3);
        float expected = before + (visible ? 0.1f : -0.1f);
        EXPECT_NEAR(fade.intensity, expected < 0 ? 0 : expected > 1 ? 1 : expected, 1e-4f);
        EXPECT_NEAR(fade.lastX, kWidth / 2.0f, 0.5f);
        EXPECT_NEAR(fade.lastY, kHeight / 2.0f, 0.5f);
    }
    EXPECT_EQ(fade.intensity, 0.0f);
    Rgb box = pixel(kWidth / 2, kHeight / 2);
    EXPECT_GT(box.r, 150) << "the box is back in front of the lamp";
    EXPECT_EQ(box.g, 0);
}

TEST_F(Flares, APointOutsideTheViewIsNotVisibleAndFadesWhereItWasLastSeen) {
    // Fixed points behind the camera and far to its side never show.
    SceneContext& hidden =
        load(script(block("flare", key("origin", "0 -100 0") + key("addmode", "1") + key("falloff", "1")) +
                    block("flare", key("origin", "500 0 0") + key("addmode", "1") + key("falloff", "1"))));
    for (int frame = 0; frame < 5; ++frame) render(static_cast<float>(frame));
    EXPECT_EQ(hidden.flares->fade.intensity, 0.0f);
    EXPECT_EQ(hidden.flares->next->fade.intensity, 0.0f);
    EXPECT_EQ(litPixels(0, 0, kWidth, kHeight), 0);
    EffectRegistry::destroyScene();

    // The runner crosses to the right and leaves the view; its flare stays at
    // the right edge, where it was last seen, and fades there.
    SceneContext& c = load(script(block("HideByName", key("name", "Wall")) +
                                  block("flare", key("name", "Runner") + key("addmode", "1"))));
    const FlareFade& fade = c.flares->fade;
    // Seen in a frame, the flare takes the runner's new window position.
    int lastVisible = -1;
    float previousX = -1.0f;
    for (int frame = 0; frame <= 40 && (lastVisible < 0 || frame <= lastVisible + 3); ++frame) {
        render(static_cast<float>(frame));
        if (fade.lastX != previousX) {
            EXPECT_GT(fade.lastX, previousX) << "moves right";
            lastVisible = frame;
            previousX = fade.lastX;
        }
    }
    ASSERT_GT(lastVisible, 10);
    ASSERT_LT(lastVisible, 37) << "leaves the view";
    EXPECT_GT(fade.lastX, kWidth - 4.0f) << "last seen at the right edge";
    EXPECT_NEAR(fade.lastY, kHeight / 2.0f, 0.5f);
    EXPECT_GT(litPixels(kWidth - 8, kHeight / 2 - 2, kWidth, kHeight / 2 + 2), 0) << "still drawn there";
    EXPECT_LT(fade.intensity, 1.0f) << "fading";
}

TEST_F(Flares, ChainBlendModeAndLightColour) {
    // The blue light sits up and to the right: the glow covers it, the chain
    // runs through the centre to the lower left.
    struct Case {
        std::string keys;
        const char* clearColour;
        bool chainDrawn;
        bool greenInGlow;  // the flare's own white, not the blue light's colour
        Rgb lowerLeftAfterFirstFrame;
    };
    const Case cases[] = {
        {key("falloff", "1") + key("addmode", "1"), "0 0 0", true, true, {0, 0, 0}},
        {key("falloff", "0") + key("addmode", "1"), "0 0 0", false, true, {0, 0, 0}},
        {key("falloff", "1") + key("addmode", "1") + key("lightcolor", "1"), "0 0 0", true, false, {0, 0, 0}},
        // At intensity 0 the sprites are black: added they change nothing,
        // blended by their (opaque) alpha they cover the background.
        {key("falloff", "1") + key("addmode", "1"), "1 0 0", true, true, {255, 0, 0}},
        {key("falloff", "1") + key("addmode", "0"), "1 0 0", true, true, {0, 0, 0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.keys + "on " + k.clearColour);
        load(script(block("flare", key("name", "Blue") + k.keys), k.clearColour));
        render(0);
        Rgb first = pixel(14, 10);
        EXPECT_EQ(first.r, k.lowerLeftAfterFirstFrame.r);
        EXPECT_EQ(first.g, k.lowerLeftAfterFirstFrame.g);
        for (int frame = 1; frame <= 10; ++frame) render(static_cast<float>(frame));
        const FlareFade& fade = EffectRegistry::context().flares->fade;
        EXPECT_GT(fade.lastX, kWidth / 2.0f + 5);
        EXPECT_GT(fade.lastY, kHeight / 2.0f + 3);
        // Beside the point, where no reflection lies on the glow.
        Rgb glow = pixel(static_cast<int>(fade.lastX) + 10, static_cast<int>(fade.lastY) - 6);
        EXPECT_GT(glow.b, 150);
        EXPECT_EQ(glow.g > 150, k.greenInGlow);
        // The lower-left corner is clear of the glow.
        EXPECT_EQ(litPixels(0, 0, 20, 16) > 0, k.chainDrawn);
        EffectRegistry::destroyScene();
    }
}

TEST_F(Flares, FlaresAreTestedAndDrawnIndependentlyInListOrder) {
    // Listed first (declared last): the lamp, visible for 12 frames, then
    // fading behind the box. Listed second: a fixed point up and to the left.
    SceneContext& c = load(script(block("HideByName", key("name", "Wall") + key("FrameRange_0", "0 12 0")) +
                                  block("flare", key("origin", "-12 50 9") + key("addmode", "1")) +
                                  block("flare", key("name", "Lamp") + key("addmode", "1"))));
    const FlareFade& lamp = c.flares->fade;
    const FlareFade& point = c.flares->next->fade;
    for (int frame = 0; frame < 20; ++frame) render(static_cast<float>(frame));
    EXPECT_NEAR(lamp.intensity, 0.2f, 1e-4f) << "hidden for eight frames after reaching 1";
    // The lamp's fading draw before it leaves the point's projection alone.
    EXPECT_EQ(point.intensity, 1.0f);
    EXPECT_LT(point.lastX, kWidth / 2.0f - 5);
    EXPECT_GT(point.lastY, kHeight / 2.0f + 3);
    EXPECT_GT(pixel(static_cast<int>(point.lastX), static_cast<int>(point.lastY)).g, 200);
}

// Bytes the C heap has handed out and not taken back, the GL driver's too.
double heapInUseBytes() {
    struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd);
}

TEST_F(Flares, AFlareKeepsNoneOfTheFramesImmediateModeVerticesAlive) {
    // Beside an active flare, every frame streams about 480 KB of vertices
    // through glBegin/glEnd, as the sky box, the clouds and the sprites do,
    // and ends with the flush of a buffer swap. The driver's memory for
    // those vertices must be given back: a flare that projects its point in
    // feedback mode from glBegin/glEnd keeps them, about 80 MB over these
    // 200 frames.
    load(script(block("HideByName", key("name", "Wall")) + block("flare", key("name", "Lamp") + key("addmode", "1"))));
    auto frame = [](int n) {
        render(static_cast<float>(n));
        glBegin(GL_TRIANGLES);
        for (int i = 0; i < 20000; ++i) {
            glTexCoord2f(0.0f, static_cast<float>(i));
            glVertex3f(0.0f, 0.0f, -1.0f);
        }
        glEnd();
        glFlush();
    };
    for (int n = 0; n < 20; ++n) frame(n);
    double before = heapInUseBytes();
    if (before == 0.0) GTEST_SKIP() << "the C heap gives no figures here (a sanitizer's allocator)";
    for (int n = 20; n < 220; ++n) frame(n);
    ASSERT_EQ(EffectRegistry::context().flares->fade.intensity, 1.0f) << "the flare was seen every frame";
    EXPECT_LT(heapInUseBytes() - before, 8.0 * 1024 * 1024);
}

// Copies "program.log" to standard error when a fatal error ends the
// process, so that a death test sees the module of its error line.
void echoLog() { std::fputs(readFile("program.log").c_str(), stderr); }

TEST_F(Flares, AnActiveFlareNeedsTheFlareSet) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    load(script(block("flare", key("name", "Lamp") + key("FrameRange_0", "5 10 0"))));
    EffectRegistry::setFlareSet(nullptr);
    render(0);  // not active: the set is not needed
    EXPECT_EXIT(
        {
            registerShutdownHook(echoLog);
            render(5);
        },
        ::testing::ExitedWithCode(1), "ERROR: at efx0 [0-9]+ : Null pointer !");
    EffectRegistry::setFlareSet(set_);
}

}  // namespace
