// Tests of the shadow maps: the resources of each mode, the emitter pass with
// its clamps, polygon offset and 255 border, the texture generation, which
// meshes each pass draws, and shadowed scenes rendered through the effect
// registry on the offscreen driver, over scenes written by the scene builder.
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glu.h>
#include <SDL2/SDL.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "app/settings.h"
#include "effects/efx0.h"
#include "gfx/gldriver.h"
#include "material/material.h"
#include "scene/engine.h"
#include "support/image_fixtures.h"
#include "support/offscreen_driver.h"
#include "support/test_util.h"
#include "tools/sample_meshes.h"
#include "tools/scene_builder.h"

using namespace qvtest;
using scenebuild::SceneBuilder;
using scenebuild::Vec3;

namespace {

constexpr int kWindow = 128;
constexpr const char* kScenePath = "DATA/SHADOW.3DS";
const Vector3 kLight{-100.0f, 0.0f, 150.0f};
const Vector3 kUp{0.0f, 0.0f, 1.0f};

void place(SceneBuilder& scene, const std::string& mesh, Vec3 position) {
    scenebuild::ObjectNode& node = scene.objectNode(mesh);
    node.position.keys = {{0, position}};
    node.rotation.keys = {{0, 0, {0, 0, 1}}};
    node.scale.keys = {{0, {1, 1, 1}}};
}

// kScenePath: a floor of 200 x 200 at z = 0, textured light grey, with a
// box of 30 standing on it at the origin, the spot light Spot01 at kLight aimed at the origin,
// and Camera01 looking down at the origin from (0, -200, 200). The box's
// shadow falls on the floor at x = 15 to 44 (the side away from the light).
void writeShadowScene() {
    SceneBuilder scene;
    scenebuild::Material& floor = scene.material("Floor");
    floor.ambient = {0.3f, 0.3f, 0.3f};
    floor.diffuse = {0.8f, 0.8f, 0.8f};
    floor.specular = {0, 0, 0};
    floor.textureMap = "FLOOR.BMP";
    scenebuild::Material& box = scene.material("Box");
    box.ambient = {0.3f, 0.1f, 0.1f};
    box.diffuse = {0.8f, 0.3f, 0.2f};
    box.specular = {0, 0, 0};
    samplemesh::grid(scene, "Floor", "Floor", 200, 200, 10, 1);
    samplemesh::box(scene, "Box", "Box", {30, 30, 30});
    place(scene, "Floor", {0, 0, 0});
    place(scene, "Box", {0, 0, 15});

    scenebuild::Light& spot = scene.spot("Spot01", {kLight.x, kLight.y, kLight.z}, {0, 0, 0});
    spot.hotspot = 80;
    scenebuild::LightNode& spotNode = scene.spotNode("Spot01");
    spotNode.position.keys = {{0, {kLight.x, kLight.y, kLight.z}}};
    spotNode.target.keys = {{0, {0, 0, 0}}};
    spotNode.hotspot.keys = {{0, 80}};

    const Vec3 eye{0, -200, 200};
    scenebuild::Camera& camera = scene.camera("Camera01", eye, {0, 0, 0});
    camera.fov = 45;
    camera.nearRange = 10;
    camera.farRange = 1000;
    scenebuild::CameraNode& cameraNode = scene.cameraNode("Camera01");
    cameraNode.position.keys = {{0, eye}};
    cameraNode.target.keys = {{0, {0, 0, 0}}};
    cameraNode.fov.keys = {{0, 45}};
    makeDirs("DATA");
    writeFile("DATA/FLOOR.BMP", bmpFile({8, 8, 24, 0, 40, 0, {}, std::vector<std::uint32_t>(64, 0xC8C8C8), {}}));
    ASSERT_TRUE(scene.save(kScenePath));
}

std::string key(const std::string& name, const std::string& value) {
    return "  \"" + name + "\" \"<" + value + ">\"\n";
}

std::string block(const std::string& className, const std::string& keys) {
    return "{\n" + key("classname", className) + keys + "}\n";
}

// Which passes a custom object was drawn in, one letter per draw: E the
// emitter pass (colour writes off), S the shadow stage (depth test
// GL_EQUAL), C a stage of the camera render.
std::map<const MeshObject*, std::string> passes;

void recordPass(MeshObject* object) {
    GLboolean colourWrites[4];
    GLint depthFunction = 0;
    glGetBooleanv(GL_COLOR_WRITEMASK, colourWrites);
    glGetIntegerv(GL_DEPTH_FUNC, &depthFunction);
    passes[object] += !colourWrites[0] ? 'E' : depthFunction == GL_EQUAL ? 'S' : 'C';
}

class Shadows : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        settings = Settings();
        settings.backFaceCull = false;
        settings.shadowMapSize = kWindow;
        writeShadowScene();
        passes.clear();
    }
    void TearDown() override {
        if (EffectRegistry::context().scene) EffectRegistry::destroyScene();
    }

    static PLAYER_3DS* load() { return new (__LINE__, "test") PLAYER_3DS(kScenePath); }

    // The emitter pass from the scene's light, with the test script's values.
    static void renderMap(PLAYER_3DS& scene, float slopeScale = 1.0f, int slopeBias = 2) {
        scene.updateScene(0.0f);
        const Light* light = scene.findLight("Spot01");
        scene.renderShadowMap(light->position, light->target, kUp, 50.0f, 400.0f, 90.0f, slopeScale, slopeBias);
    }

    // The texels of the bound 2D texture, `channels` bytes each.
    static std::vector<unsigned char> texels(GLuint texture, GLenum format, int channels, int size) {
        std::vector<unsigned char> data(static_cast<size_t>(size) * size * channels);
        glBindTexture(GL_TEXTURE_2D, texture);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, format, GL_UNSIGNED_BYTE, data.data());
        return data;
    }

    // Brightness (R + G + B) of the frame at the world point `p` as the
    // current camera sees it.
    static int brightnessAt(const PLAYER_3DS& scene, const Vector3& p) {
        const Matrix4x4& m = scene.currentCamera->viewProjection;
        float x = m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12];
        float y = m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13];
        float w = m[3] * p.x + m[7] * p.y + m[11] * p.z + m[15];
        int column = static_cast<int>((x / w * 0.5f + 0.5f) * glDriver->width);
        int row = static_cast<int>((y / w * 0.5f + 0.5f) * glDriver->height);
        if (w <= 0 || column < 0 || row < 0 || column >= glDriver->width || row >= glDriver->height) {
            ADD_FAILURE() << "(" << p.x << ", " << p.y << ", " << p.z << ") lies outside the frame";
            return -1;
        }
        unsigned char rgba[4];
        glReadBuffer(GL_BACK);
        glReadPixels(column, row, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        return rgba[0] + rgba[1] + rgba[2];
    }

    // Renders frame 0 of `script` through the registry.
    static PLAYER_3DS& renderScript(const std::string& script) {
        if (EffectRegistry::context().scene) EffectRegistry::destroyScene();
        writeFile("shadow.scn", script);
        EffectRegistry::loadScene("shadow.scn");
        EffectRegistry::renderFrame(1.0f, 0.0f);
        return *EffectRegistry::context().scene;
    }

    ScopedTempDir dir_;
    OffscreenDriver driver_{kWindow, kWindow};
};

// ---------------------------------------------------------------- resources

TEST_F(Shadows, EachModeHasItsFormatsRampsAndLogLine) {
    struct Case {
        bool ask16Bit;
        int mode;
        GLenum internalFormat, format, readType;
        const char* line;
    };
    const Case cases[] = {
        {false, kShadowMode8Bit, GL_INTENSITY8, GL_LUMINANCE, GL_UNSIGNED_BYTE,
         "\n PROGRAM: -- Using 8bit ShadowMapping [On texture_env_combine]"},
        {true, kShadowMode16Bit, GL_LUMINANCE8_ALPHA8, GL_LUMINANCE_ALPHA, GL_UNSIGNED_SHORT,
         "\n PROGRAM: -- Using 16bit ShadowMapping [On fragment_program]"},
    };
    ASSERT_TRUE(glDriver->hasFragmentProgram) << "Mesa runs ARB fragment programs";
    ASSERT_FALSE(glDriver->hasRegisterCombiners);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        writeFile("program.log", "");
        settings.shadowMaps16Bit = c.ask16Bit;
        PLAYER_3DS* scene = load();
        EXPECT_EQ(scene->shadowMode, c.mode);
        EXPECT_EQ(scene->shadowInternalFormat, c.internalFormat);
        EXPECT_EQ(scene->shadowFormat, c.format);
        EXPECT_EQ(scene->shadowReadType, c.readType);
        EXPECT_EQ(scene->shadowPrograms[0] != 0 && scene->shadowPrograms[1] != 0, c.mode == kShadowMode16Bit);

        GLint internalFormat = 0, width = 0, height = 0;
        glBindTexture(GL_TEXTURE_2D, scene->shadowMapTexture);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &internalFormat);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
        EXPECT_EQ(static_cast<GLenum>(internalFormat), c.internalFormat);
        EXPECT_EQ(width, kWindow);
        EXPECT_EQ(height, kWindow);
        std::vector<unsigned char> map = texels(scene->shadowMapTexture, GL_LUMINANCE_ALPHA, 2, kWindow);
        for (unsigned char byte : map) ASSERT_EQ(byte, 255) << "the map starts at the far plane";

        // The 2D ramp: row i, column j holds (luminance i, alpha j).
        std::vector<unsigned char> ramp2D = texels(scene->rampTexture2D, GL_LUMINANCE_ALPHA, 2, 256);
        for (int row : {0, 1, 128, 255})
            for (int column : {0, 7, 200, 255}) {
                EXPECT_EQ(ramp2D[2 * (row * 256 + column)], row) << row << "," << column;
                EXPECT_EQ(ramp2D[2 * (row * 256 + column) + 1], column) << row << "," << column;
            }
        GLint rampFormat = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &rampFormat);
        EXPECT_EQ(rampFormat, GL_LUMINANCE8_ALPHA8);
        // The 1D ramp: texel i = i.
        unsigned char ramp1D[256];
        glBindTexture(GL_TEXTURE_1D, scene->rampTexture1D);
        glGetTexImage(GL_TEXTURE_1D, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, ramp1D);
        for (int i = 0; i < 256; ++i) ASSERT_EQ(ramp1D[i], i);
        glGetTexLevelParameteriv(GL_TEXTURE_1D, 0, GL_TEXTURE_INTERNAL_FORMAT, &rampFormat);
        EXPECT_EQ(rampFormat, GL_INTENSITY8);

        // The mode line comes after the scene's nodes, before the textures.
        std::string log = readFile("program.log");
        size_t nodes = log.find("3ds_loader_debug_[424]");
        size_t mode = log.find(c.line);
        size_t chosen = log.find("3ds_loader_debug_[618]");
        size_t done = log.find("3ds_loader_debug_[692]");
        EXPECT_LT(nodes, mode) << log;
        EXPECT_LT(mode, chosen) << log;
        EXPECT_LT(chosen, done) << log;
        EXPECT_NE(done, std::string::npos) << log;

        const GLuint names[3] = {scene->shadowMapTexture, scene->rampTexture1D, scene->rampTexture2D};
        delete scene;
        for (GLuint name : names) EXPECT_FALSE(glIsTexture(name)) << "released with the scene";
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
}

TEST_F(Shadows, WithoutTextureNamesTheImportIsFatal) {
    // An untextured box, so that the shadow map is the first texture.
    SceneBuilder scene;
    scene.material("Box");
    samplemesh::box(scene, "Box", "Box", {30, 30, 30});
    scene.objectNode("Box");
    scene.camera("Camera01", {0, -200, 200}, {0, 0, 0});
    scene.cameraNode("Camera01");
    ASSERT_TRUE(scene.save("DATA/BOX.3DS"));
    // Without a current context every texture name comes back 0.
    EXPECT_EXIT(
        {
            SDL_GL_MakeCurrent(glDriver->window, nullptr);
            PLAYER_3DS box("DATA/BOX.3DS");
        },
        ::testing::ExitedWithCode(1), "ERROR: PLAYER_3DS::ShadowMap glGenTextures failed !");
}

TEST_F(Shadows, TheMapFitsTheWindow) {
    for (int asked : {64, 128, 256, 512}) {
        settings.shadowMapSize = asked;
        PLAYER_3DS* scene = load();
        EXPECT_EQ(scene->shadowMapSize, asked > kWindow ? kWindow : asked) << asked;
        delete scene;
    }
    EXPECT_EQ(fittedShadowMapSize(512, 640, 480), 256);
    EXPECT_EQ(fittedShadowMapSize(512, 1024, 768), 512);
    EXPECT_EQ(fittedShadowMapSize(256, 320, 240), 128);
    EXPECT_EQ(fittedShadowMapSize(64, 8, 8), 16);
}

// ---------------------------------------------------------------- emitter pass

TEST_F(Shadows, TheEmitterPassFillsTheCentreAndKeepsTheBorder) {
    for (bool ask16Bit : {false, true}) {
        SCOPED_TRACE(ask16Bit ? "16-bit" : "8-bit");
        settings.shadowMaps16Bit = ask16Bit;
        settings.shadowMapSize = 64;
        PLAYER_3DS* scene = load();
        renderMap(*scene);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        // 8-bit: the intensity reads back as luminance; 16-bit: the low
        // byte as luminance, the high byte as alpha.
        std::vector<unsigned char> map = texels(scene->shadowMapTexture, GL_LUMINANCE_ALPHA, 2, 64);
        const int bytes = ask16Bit ? 2 : 1;
        int nearer = 0;
        for (int row = 0; row < 64; ++row)
            for (int column = 0; column < 64; ++column) {
                const unsigned char* texel = &map[2 * (row * 64 + column)];
                if (row < 4 || row >= 60 || column < 4 || column >= 60) {
                    ASSERT_EQ(texel[bytes - 1], 255) << row << "," << column;
                    continue;
                }
                const unsigned char* staged = &scene->shadowStaging[bytes * ((row - 4) * 56 + column - 4)];
                for (int b = 0; b < bytes; ++b) ASSERT_EQ(texel[b], staged[b]) << row << "," << column;
                if (texel[bytes - 1] < 255) ++nearer;
            }
        EXPECT_GT(nearer, 56 * 56 / 4) << "the floor and the box lie inside the far plane";
        GLint viewport[4];
        glGetIntegerv(GL_VIEWPORT, viewport);
        EXPECT_EQ(viewport[2], kWindow) << "the viewport is the render size again";
        EXPECT_FALSE(glIsEnabled(GL_POLYGON_OFFSET_FILL));
        delete scene;
    }
}

TEST_F(Shadows, TheEmitterViewIsClamped) {
    struct Case {
        float nearPlane, farPlane, fov;
        float expectedNear, expectedFar, expectedFov;
    };
    const Case cases[] = {
        {0.5f, 1.5f, 200.0f, 1.0f, 2.0f, 180.0f},
        {1.0f, 2.0f, 0.5f, 1.0f, 2.0f, 1.0f},
        {50.0f, 400.0f, 90.0f, 50.0f, 400.0f, 90.0f},
    };
    PLAYER_3DS* scene = load();
    scene->updateScene(0.0f);
    for (const Case& c : cases) {
        scene->renderShadowMap(kLight, {0, 0, 0}, kUp, c.nearPlane, c.farPlane, c.fov, 0.0f, 0);
        const View& emitter = *scene;
        EXPECT_FLOAT_EQ(emitter.nearPlane, c.expectedNear) << c.nearPlane;
        EXPECT_FLOAT_EQ(emitter.farPlane, c.expectedFar) << c.farPlane;
        EXPECT_FLOAT_EQ(emitter.fov, c.expectedFov) << c.fov;
        EXPECT_FLOAT_EQ(emitter.aspect, 1.0f);
        EXPECT_FLOAT_EQ(emitter.eye.x, kLight.x);
        EXPECT_FLOAT_EQ(emitter.up.z, 1.0f);
        // The projection read back is the clamped one.
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        gluPerspective(c.expectedFov, 1.0, c.expectedNear, c.expectedFar);
        GLfloat expected[16];
        glGetFloatv(GL_PROJECTION_MATRIX, expected);
        glMatrixMode(GL_MODELVIEW);
        for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(scene->emitterProjection[i], expected[i]) << i;
    }
    delete scene;
}

TEST_F(Shadows, PolygonOffsetCountsStepsOfTheMapsPrecision) {
    struct Units {
        int bias, depthBits, mode;
        float units;
    };
    for (const Units& u : {Units{2, 24, kShadowMode8Bit, 131072.0f}, Units{2, 24, kShadowMode16Bit, 512.0f},
                           Units{-1, 16, kShadowMode8Bit, -256.0f}, Units{3, 16, kShadowMode16Bit, 3.0f},
                           Units{0, 24, kShadowMode8Bit, 0.0f}})
        EXPECT_FLOAT_EQ(shadowOffsetUnits(u.bias, u.depthBits, u.mode), u.units) << u.bias << " " << u.depthBits;

    // Drawn: the same bias pushes the stored depths back by the same number
    // of the map's steps in either mode (at least the bias: the driver's
    // smallest resolvable depth step may be coarser than the buffer's).
    int steps[2];
    for (bool ask16Bit : {false, true}) {
        SCOPED_TRACE(ask16Bit ? "16-bit" : "8-bit");
        settings.shadowMaps16Bit = ask16Bit;
        PLAYER_3DS* scene = load();
        const int inner = scene->shadowMapSize - 8;
        auto depthAtCentre = [&] {
            const int at = (inner / 2) * inner + inner / 2;
            if (!ask16Bit) return static_cast<int>(scene->shadowStaging[at]);
            return scene->shadowStaging[2 * at] + 256 * scene->shadowStaging[2 * at + 1];
        };
        renderMap(*scene, 0.0f, 0);
        int plain = depthAtCentre();
        renderMap(*scene, 0.0f, 8);
        steps[ask16Bit] = depthAtCentre() - plain;
        EXPECT_GE(steps[ask16Bit], 8) << plain;
        delete scene;
    }
    EXPECT_NEAR(steps[0], steps[1], 1);
}

// ---------------------------------------------------------------- texture generation

TEST_F(Shadows, TexGenIsEyeLinearWithTheEmittersPlanes) {
    PLAYER_3DS* scene = load();
    renderMap(*scene);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    struct Case {
        int content, shift;
        const Matrix4x4& base;
        float rowScale;
    };
    for (const Case& c : {Case{0, 0, kShadowBiasMatrix, 1.0f}, Case{1, 0, kShadowRampMatrix, 1.0f},
                          Case{1, 2, kShadowRampMatrix, 4.0f}}) {
        // Material binding leaves sphere mapping behind.
        glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
        glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
        scene->setShadowTexGen(c.content, c.shift);
        Matrix4x4 t;
        mat4Multiply(c.base, scene->emitterProjection, t);
        mat4Multiply(t, scene->emitterModelview, t);
        const GLenum coordinates[4] = {GL_S, GL_T, GL_R, GL_Q};
        for (int row = 0; row < 4; ++row) {
            GLint mode = 0;
            GLfloat plane[4];
            glGetTexGeniv(coordinates[row], GL_TEXTURE_GEN_MODE, &mode);
            glGetTexGenfv(coordinates[row], GL_EYE_PLANE, plane);
            EXPECT_EQ(mode, GL_EYE_LINEAR) << c.content << " row " << row;
            float scale = row == 0 ? c.rowScale : 1.0f;
            for (int i = 0; i < 4; ++i)
                EXPECT_NEAR(plane[i], scale * t[row + 4 * i], 1e-4f * (1 + std::fabs(plane[i])))
                    << c.content << " row " << row;
        }
        EXPECT_TRUE(glIsEnabled(GL_TEXTURE_GEN_Q));
        GLint bound = 0;
        glGetIntegerv(c.content == 0 ? GL_TEXTURE_BINDING_2D : GL_TEXTURE_BINDING_1D, &bound);
        EXPECT_EQ(static_cast<GLuint>(bound), c.content == 0 ? scene->shadowMapTexture : scene->rampTexture1D);
    }
    delete scene;
}

// ---------------------------------------------------------------- draw set

TEST_F(Shadows, EachPassDrawsItsOwnSetOfMeshes) {
    PLAYER_3DS* scene = load();
    Material solid;
    solid.makeDefault();
    solid.preload();
    Material glass;
    glass.makeDefault();
    glass.alpha = 0.5f;
    glass.preload();
    ASSERT_EQ(solid.opaque, 1);
    ASSERT_EQ(glass.opaque, 0);

    struct Case {
        const char* name;
        Material* material;
        Vector3 at;
        unsigned char flags;
        const char* passes;
    };
    // The emitter looks from kLight at the origin with a field of 90
    // degrees; the camera, narrowed to 10 degrees, sees 25 around the origin
    // and the line of sight up to itself.
    const Case cases[] = {
        {"Lit", &solid, {0, 0, 0}, 0, "ECS"},                   // casts, drawn, receives
        {"NoShadow", &solid, {0, 0, 0}, kMeshNoShadow, "EC"},  // casts but receives nothing
        {"Glass", &glass, {0, 0, 0}, 0, "C"},                  // transparent: neither casts nor receives
        {"Hidden", &solid, {0, 0, 0}, kMeshHidden, ""},
        {"OutOfTheLight", &solid, {0, -150, 150}, 0, "C"},  // the camera sees it, the emitter does not
        {"OutOfView", &solid, {-17, 60, 25}, 0, "E"},       // the emitter sees it, the camera does not
    };
    Matrix placement;
    for (const Case& c : cases) {
        matIdentity(placement);
        placement.xw = c.at.x;
        placement.yw = c.at.y;
        placement.zw = c.at.z;
        MeshObject* object = scene->addObject(c.material, c.name, placement, {-2, -2, -2}, {2, 2, 2}, recordPass);
        object->renderFlags = c.flags;
    }
    renderMap(*scene);
    scene->currentCamera->fov = 10.0f;
    scene->renderSceneShadowed(0.51f);
    for (const Case& c : cases) EXPECT_EQ(passes[scene->findMesh(c.name)], c.passes) << c.name;
    delete scene;
}

// ---------------------------------------------------------------- shadowed scenes

// kHoverPath: the grey floor of kScenePath with a box of 30 x 30 x 10
// hovering over it, its top at z = 53, under the spot light Spot01 high above
// the floor at kHoverLight, aimed at the origin. With the emitter planes of
// hoverScript the floor lies at a window depth of about 0.6 from the emitter
// and the box's top near 0.05. Camera01 looks along the floor from below the
// box, so the floor under it shows.
constexpr const char* kHoverPath = "DATA/HOVER.3DS";
const Vector3 kHoverLight{-10.0f, 0.0f, 105.0f};
constexpr float kBoxTop = 53.0f;

void writeHoverScene() {
    SceneBuilder scene;
    scenebuild::Material& floor = scene.material("Floor");
    floor.ambient = {0.3f, 0.3f, 0.3f};
    floor.diffuse = {0.8f, 0.8f, 0.8f};
    floor.specular = {0, 0, 0};
    floor.textureMap = "FLOOR.BMP";
    scenebuild::Material& box = scene.material("Box");
    box.ambient = {0.3f, 0.1f, 0.1f};
    box.diffuse = {0.8f, 0.3f, 0.2f};
    box.specular = {0, 0, 0};
    samplemesh::grid(scene, "Floor", "Floor", 200, 200, 10, 1);
    samplemesh::box(scene, "Box", "Box", {30, 30, 10});
    place(scene, "Floor", {0, 0, 0});
    place(scene, "Box", {0, 0, kBoxTop - 5});

    scenebuild::Light& spot = scene.spot("Spot01", {kHoverLight.x, kHoverLight.y, kHoverLight.z}, {0, 0, 0});
    spot.hotspot = 110;
    spot.falloff = 130;
    scenebuild::LightNode& spotNode = scene.spotNode("Spot01");
    spotNode.position.keys = {{0, {kHoverLight.x, kHoverLight.y, kHoverLight.z}}};
    spotNode.target.keys = {{0, {0, 0, 0}}};
    spotNode.hotspot.keys = {{0, 110}};
    spotNode.falloff.keys = {{0, 130}};
    scene.omni("Omni01", {0, -150, 300}, {0.8f, 0.8f, 0.8f});
    scene.omniNode("Omni01").position.keys = {{0, {0, -150, 300}}};

    const Vec3 eye{0, -120, 40};
    scenebuild::Camera& camera = scene.camera("Camera01", eye, {0, 0, 15});
    camera.fov = 60;
    camera.nearRange = 10;
    camera.farRange = 1000;
    scenebuild::CameraNode& cameraNode = scene.cameraNode("Camera01");
    cameraNode.position.keys = {{0, eye}};
    cameraNode.target.keys = {{0, {0, 0, 15}}};
    cameraNode.fov.keys = {{0, 60}};
    ASSERT_TRUE(scene.save(kHoverPath));
}

std::string hoverScript(bool shadows, const std::string& alphaBias, const std::string& extra = "") {
    return block("engine", key("filename", kHoverPath) + key("shadowemiter", "Spot01") + key("frameloop", "100") +
                               key("shadowrender", shadows ? "1" : "0") + key("clearback", "1")) +
           block("ShadowParas", key("DepthSlopeScale", "0") + key("DepthSlopeBias", "0") +
                                    key("AlphaBias", alphaBias) + key("EmiterNearPlane", "50") +
                                    key("EmiterFarPlane", "400") + key("EmiterFOV", "90")) +
           extra;
}

// The window depth of `p` from the emitter the scene placed last.
float emitterDepth(const PLAYER_3DS& scene, const Vector3& p) {
    Matrix4x4 t;
    mat4Multiply(scene.emitterProjection, scene.emitterModelview, t);
    float z = t[2] * p.x + t[6] * p.y + t[10] * p.z + t[14];
    float w = t[3] * p.x + t[7] * p.y + t[11] * p.z + t[15];
    return 0.5f * z / w + 0.5f;
}

// Floor points in the box's shadow (the line from the light to each meets
// the box's top at least 5 from its edges) and floor points the light sees.
const Vector3 kInShadow[] = {{0, -10, 0}, {0, 0, 0}, {0, 10, 0}, {10, -10, 0}, {10, 0, 0},
                             {10, 10, 0}, {20, -10, 0}, {20, 0, 0}, {20, 10, 0}};
const Vector3 kInLight[] = {{-40, 0, 0}, {-35, -30, 0}, {0, -45, 0}, {30, -45, 0}, {0, 60, 0}};

// The point of the box's top on the line from the light to `floorPoint`.
Vector3 occluderAbove(const Vector3& floorPoint) {
    float along = (kHoverLight.z - kBoxTop) / (kHoverLight.z - floorPoint.z);
    return kHoverLight + (floorPoint - kHoverLight) * along;
}

class ShadowArithmetic : public Shadows {
protected:
    void SetUp() override {
        Shadows::SetUp();
        writeHoverScene();
    }

    // Brightness of each point shadowed over its brightness plain.
    static std::vector<float> ratios(const std::string& alphaBias, const Vector3* points, size_t count,
                                     const std::vector<int>& plain) {
        PLAYER_3DS& scene = renderScript(hoverScript(true, alphaBias));
        std::vector<float> out;
        for (size_t i = 0; i < count; ++i) out.push_back(static_cast<float>(brightnessAt(scene, points[i])) / plain[i]);
        return out;
    }
};

// The shadow stage darkens the frame to the shadow map's depth plus the
// surface's own depth from the emitter (clamped to 1), where that exceeds the
// alpha bias. The 16-bit mode takes the sum of the depths' high bytes first
// and, where that does not exceed the bias, the sum of their low bytes
// (unless the high bytes already make one).
TEST_F(ShadowArithmetic, TheFrameIsDarkenedToTheSumOfBothDepths) {
    enum Shadow { kSum, kNone, kLowBytes };
    struct Case {
        bool sixteenBit;
        const char* alphaBias;
        Shadow shadow;
        bool darkenedSomewhere;  // by the low bytes' sum, at some of the points
    };
    const Case cases[] = {
        {false, "0", kSum, false},      {true, "0", kSum, false},         // darkened to the sum
        {false, "0.95", kNone, false},  {true, "0.95", kLowBytes, false},  // the sum fails the bias
        {false, "0.8", kNone, false},   {true, "0.8", kLowBytes, true},
    };
    const size_t shadowCount = std::size(kInShadow), litCount = std::size(kInLight);
    std::vector<int> plainShadow, plainLit;
    PLAYER_3DS& plain = renderScript(hoverScript(false, "0"));
    for (const Vector3& p : kInShadow) plainShadow.push_back(brightnessAt(plain, p));
    for (const Vector3& p : kInLight) plainLit.push_back(brightnessAt(plain, p));
    for (int b : plainShadow) ASSERT_GT(b, 150) << "the floor is lit";
    for (int b : plainLit) ASSERT_GT(b, 150) << "the floor is lit";

    for (const Case& c : cases) {
        const std::string name = std::string(c.sixteenBit ? "16-bit" : "8-bit") + " AlphaBias " + c.alphaBias;
        SCOPED_TRACE(name);
        settings.shadowMaps16Bit = c.sixteenBit;
        std::vector<float> lit = ratios(c.alphaBias, kInLight, litCount, plainLit);
        for (size_t i = 0; i < litCount; ++i) EXPECT_NEAR(lit[i], 1.0f, 0.01f) << "lit point " << i;

        std::vector<float> shadow = ratios(c.alphaBias, kInShadow, shadowCount, plainShadow);
        const PLAYER_3DS& scene = *EffectRegistry::context().scene;
        ASSERT_EQ(scene.shadowMode, c.sixteenBit ? kShadowMode16Bit : kShadowMode8Bit);
        float bias = std::stof(c.alphaBias), darkest = 1.0f, sumOfSums = 0.0f, sumOfRatios = 0.0f;
        for (size_t i = 0; i < shadowCount; ++i) {
            const Vector3& p = kInShadow[i];
            const float floorDepth = emitterDepth(scene, p), boxDepth = emitterDepth(scene, occluderAbove(p));
            EXPECT_NEAR(floorDepth, 0.6f, 0.03f) << "point " << i;
            EXPECT_NEAR(boxDepth, 0.05f, 0.03f) << "point " << i;
            const float sum = floorDepth + boxDepth;
            switch (c.shadow) {
            case kSum:
                EXPECT_NEAR(shadow[i], sum, 0.03f) << "point " << i;
                break;
            case kNone:
                EXPECT_NEAR(shadow[i], 1.0f, 0.01f) << "point " << i;
                break;
            case kLowBytes:  // darkened, if at all, to more than the bias
                EXPECT_GT(shadow[i], bias - 0.01f) << "point " << i;
                EXPECT_LE(shadow[i], 1.01f) << "point " << i;
                break;
            }
            darkest = std::min(darkest, shadow[i]);
            sumOfSums += sum;
            sumOfRatios += shadow[i];
        }
        if (c.shadow == kLowBytes && c.darkenedSomewhere) {
            EXPECT_LT(darkest, 0.99f) << "the low bytes' sum passes the bias somewhere";
        }
        RecordProperty(name + " depth sum", std::to_string(sumOfSums / shadowCount));
        RecordProperty(name + " shadow", std::to_string(sumOfRatios / shadowCount));
        EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST));
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
}

class ShadowedScene : public ShadowArithmetic, public ::testing::WithParamInterface<bool> {};

TEST_P(ShadowedScene, TheScriptPlacesTheEmitterAndNamedMeshesReceiveNone) {
    settings.shadowMaps16Bit = GetParam();
    const Vector3 behind{10, 0, 0};  // in the box's shadow, seen from the light
    const Vector3 inFront{-40, 0, 0};

    PLAYER_3DS& plain = renderScript(hoverScript(false, "0"));
    const int plainBehind = brightnessAt(plain, behind);
    const int plainInFront = brightnessAt(plain, inFront);

    PLAYER_3DS& shadowed = renderScript(hoverScript(true, "0"));
    const View& emitter = shadowed;  // placed by the registry from the light and the script
    EXPECT_FLOAT_EQ(emitter.eye.x, kHoverLight.x);
    EXPECT_FLOAT_EQ(emitter.eye.z, kHoverLight.z);
    EXPECT_FLOAT_EQ(emitter.target.z, 0.0f);
    EXPECT_FLOAT_EQ(emitter.nearPlane, 50.0f);
    EXPECT_FLOAT_EQ(emitter.farPlane, 400.0f);
    EXPECT_FLOAT_EQ(emitter.fov, 90.0f);
    EXPECT_LT(brightnessAt(shadowed, behind), plainBehind * 7 / 10) << "in the shadow";
    EXPECT_NEAR(brightnessAt(shadowed, inFront), plainInFront, 2) << "in the light";

    PLAYER_3DS& excluded = renderScript(hoverScript(true, "0", block("NoShadowByName", key("name", "Floor"))));
    EXPECT_NEAR(brightnessAt(excluded, behind), plainBehind, 2) << "the floor receives no shadow";
    EXPECT_NEAR(brightnessAt(excluded, inFront), plainInFront, 2);

    // The shadow stage leaves no state behind: the textured floor draws as
    // before in the next plain frame.
    PLAYER_3DS& again = renderScript(hoverScript(false, "0"));
    EXPECT_EQ(brightnessAt(again, behind), plainBehind);
    EXPECT_EQ(brightnessAt(again, inFront), plainInFront);
}

INSTANTIATE_TEST_SUITE_P(Modes, ShadowedScene, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "SixteenBit" : "EightBit";
                         });

}  // namespace
