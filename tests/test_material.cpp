// Tests of materials on the offscreen driver: preload classes and texture
// loading, the GL state a bind leaves (read back from GL), sort keys, the
// same-state test, animated frame lists, the texture matrix and release.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/settings.h"
#include "gfx/gldriver.h"
#include "material/material.h"
#include "support/image_fixtures.h"
#include "support/offscreen_driver.h"
#include "support/test_util.h"

using namespace qvtest;

namespace {

constexpr float kPi = 3.14159265358979f;

// Tests look at the size and the GL name of the texture, so one colour for the whole picture is
// enough.
std::string solidBmp(int width, int height, std::uint32_t colour) {
    BmpLayout layout;
    layout.width = width;
    layout.height = height;
    layout.pixels.assign(static_cast<size_t>(width) * height, colour);
    return bmpFile(layout);
}

// A frame list in the file format, one "Frame%i" per name.
std::string frameList(const std::string& count, const std::vector<std::string>& frames) {
    // Values stand in angle brackets inside the quotes and frames are numbered from 0: a count of
    // 2 gives "MatFrames" "<2>", then "Frame0" and "Frame1". The count is passed apart from the
    // names and is not checked against them.
    std::string text = "{\n \"MatFrames\" \"<" + count + ">\"\n";
    for (size_t i = 0; i < frames.size(); ++i)
        text += " \"Frame" + std::to_string(i) + "\" \"<" + frames[i] + ">\"\n";
    return text + "}\n";
}

// The state of one texture unit; the active unit is restored afterwards.
struct UnitState {
    // `bound` is the 2D binding, `combineRgb` takes effect in GL only while `envMode` is
    // GL_COMBINE_EXT, and `matrix` is column-major, with the translation in elements 12 to 14.
    bool texture2D, texture1D;
    GLint bound;
    GLint envMode, combineRgb;
    bool genS, genT, genR, genQ;
    GLint genModeS, genModeT;
    GLfloat matrix[16];
};

// The queries below read whichever unit is active, so the wanted unit is selected first. The
// caller's unit is put back because the tests also check which unit a bind leaves active, and a
// query must not disturb that.
UnitState unitState(GLenum unit) {
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE_ARB, &active);
    ext::glActiveTextureARB(unit);
    UnitState s;
    s.texture2D = glIsEnabled(GL_TEXTURE_2D);
    s.texture1D = glIsEnabled(GL_TEXTURE_1D);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &s.bound);
    glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &s.envMode);
    glGetTexEnviv(GL_TEXTURE_ENV, GL_COMBINE_RGB_EXT, &s.combineRgb);
    s.genS = glIsEnabled(GL_TEXTURE_GEN_S);
    s.genT = glIsEnabled(GL_TEXTURE_GEN_T);
    s.genR = glIsEnabled(GL_TEXTURE_GEN_R);
    s.genQ = glIsEnabled(GL_TEXTURE_GEN_Q);
    glGetTexGeniv(GL_S, GL_TEXTURE_GEN_MODE, &s.genModeS);
    glGetTexGeniv(GL_T, GL_TEXTURE_GEN_MODE, &s.genModeT);
    glGetFloatv(GL_TEXTURE_MATRIX, s.matrix);
    ext::glActiveTextureARB(static_cast<GLenum>(active));
    return s;
}

GLint activeUnit() {
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE_ARB, &active);
    return active;
}

// Has room for one value. States that return more, such as GL_POLYGON_MODE with its front and back
// modes, would write past it and are queried with an array instead.
GLint integerState(GLenum name) {
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

// Front and back material colour `which` as RGBA.
std::vector<float> materialColour(GLenum face, GLenum which) {
    std::vector<float> rgba(4);
    glGetMaterialfv(face, which, rgba.data());
    return rgba;
}

// `expected` must hold 16 values in GL's column-major order; it is indexed without a size check.
void expectMatrix(const GLfloat* actual, const std::vector<float>& expected, const std::string& what) {
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(actual[i], expected[i], 1e-5f) << what << " element " << i;
}

const std::vector<float> kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Materials are heap objects made through the tracked allocator.
struct MaterialPtr {
    // The arguments to new pick the tracked allocator, whose live count the release test compares.
    MaterialPtr() : m(new (__LINE__, "test") Material()) {}
    // Gives the texture references back before the object goes, which needs a live GL context. A
    // test that writes made-up texture names into a material must zero them before this runs. A
    // copy of the holder would release and delete the same object twice, so pass the material by
    // reference.
    ~MaterialPtr() {
        m->release();
        delete m;
    }
    Material* operator->() const { return m; }
    Material& operator*() const { return *m; }
    Material* m;
};

// An opaque, untextured material with the default blend pair.
void makeOpaque(Material& m) { m.alpha = 1.0f; }

// One folder and one GL context serve the whole suite, so textures and log text from one test can
// still be there in the next. SetUp puts back the settings that tests change and the default GL
// state.
class MaterialTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new ScopedTempDir();
        // The settings are global to the program, so they start from their defaults before the
        // driver is made.
        settings = Settings();
        driver_ = new OffscreenDriver(64, 64);
        writeFile("wall.bmp", solidBmp(8, 4, 0x804020));
        writeFile("sky.bmp", solidBmp(4, 4, 0x2040ff));
        // Frame 0 is 16x8 and the others 4x4, so a test can tell whose size a material kept.
        for (int i = 0; i < 4; ++i)
            writeFile("frame" + std::to_string(i) + ".bmp",
                      solidBmp(i == 0 ? 16 : 4, i == 0 ? 8 : 4, 0x101010u * static_cast<unsigned>(i + 1)));
        writeFile("anim.ani", frameList("4", {"frame0.bmp", "frame1.bmp", "frame2.bmp", "frame3.bmp"}));
    }
    static void TearDownTestSuite() {
        // The driver goes first, while its folder still exists, in the reverse of the order of
        // creation.
        delete driver_;
        delete dir_;
    }
    void SetUp() override {
        settings.backFaceCull = true;
        settings.brightness = 0.0f;
        glDriver->applyDefaultState();
    }

    static ScopedTempDir* dir_;
    static OffscreenDriver* driver_;
};

ScopedTempDir* MaterialTest::dir_ = nullptr;
OffscreenDriver* MaterialTest::driver_ = nullptr;

}  // namespace

// ---------------------------------------------------------------- preload

TEST_F(MaterialTest, PreloadSortsMaterialsIntoDrawClasses) {
    struct Case {
        const char* what;
        std::function<void(Material&)> set;
        // The flags that preload is expected to set on the material.
        int opaque, alphaTested;
        // No texture is loaded in these cases, so the texture bits of the sort key are 0 and the
        // key shows the draw class alone.
        std::uint32_t drawClass;
    };
    // The opaque class takes alpha 1, the default blend pair and solid alpha together; most cases
    // break one of these. A stencil material sets both flags but sorts into a class of its own,
    // 0x2000000, and at half alpha it loses both flags and joins the blended class.
    const Case cases[] = {
        {"fresh material (alpha 0)", [](Material&) {}, 0, 0, 0x3000000},
        {"alpha 1, default blend, solid", [](Material& m) { m.alpha = 1.0f; }, 1, 0, 0x1000000},
        {"stencil", [](Material& m) { m.alpha = 1.0f; m.alphaCalc = TEX_STENCIL; }, 1, 1, 0x2000000},
        {"brightness alpha", [](Material& m) { m.alpha = 1.0f; m.alphaCalc = TEX_CLRBLEND1; }, 0, 0, 0x3000000},
        {"additive blend", [](Material& m) { m.alpha = 1.0f; m.destBlend = GL_ONE; }, 0, 0, 0x3000000},
        {"other source factor", [](Material& m) { m.alpha = 1.0f; m.sourceBlend = GL_ONE; }, 0, 0, 0x3000000},
        {"half transparent", [](Material& m) { m.alpha = 0.5f; }, 0, 0, 0x3000000},
        {"half transparent stencil", [](Material& m) { m.alpha = 0.5f; m.alphaCalc = TEX_STENCIL; }, 0, 0,
         0x3000000},
    };
    for (const Case& c : cases) {
        MaterialPtr m;
        c.set(*m);
        m->preload();
        EXPECT_EQ(m->opaque, c.opaque) << c.what;
        EXPECT_EQ(m->alphaTested, c.alphaTested) << c.what;
        EXPECT_EQ(m->sortKey(0.0f), c.drawClass) << c.what;
    }
}

TEST_F(MaterialTest, PreloadLoadsTexturesOnlyForTexturedMaterials) {
    {
        MaterialPtr m;
        // No such file exists, so an attempt to load it would fail.
        std::snprintf(m->baseName, sizeof m->baseName, "missing.bmp");
        m->envMapped = 1;
        m->preload();
        EXPECT_EQ(m->baseTexture, 0u) << "untextured materials load nothing, not even the environment";
        EXPECT_EQ(m->envTexture, 0u);
    }
    // An empty environment name takes the base file: the same cached texture
    // when the base wraps too, a second one (wrap 1) when it clamps.
    for (int repeat : {1, 0}) {
        MaterialPtr m;
        m->textured = 1;
        m->envMapped = 1;
        m->repeat = repeat;
        // The file was written as wall.bmp, so the lookup has to ignore case. The environment name
        // below must take over the base name as it was spelled.
        std::snprintf(m->baseName, sizeof m->baseName, "WALL.BMP");
        m->preload();
        ASSERT_NE(m->baseTexture, 0u);
        ASSERT_NE(m->envTexture, 0u);
        EXPECT_STREQ(m->envName, "WALL.BMP");
        EXPECT_EQ(m->baseTexture == m->envTexture, repeat == 1) << "repeat " << repeat;
        EXPECT_EQ(m->textureWidth, 8);
        EXPECT_EQ(m->textureHeight, 4);
    }
    // The environment texture's size is not kept.
    MaterialPtr m;
    m->textured = 1;
    m->envMapped = 1;
    std::snprintf(m->baseName, sizeof m->baseName, "wall.bmp");
    std::snprintf(m->envName, sizeof m->envName, "sky.bmp");
    m->preload();
    EXPECT_NE(m->envTexture, m->baseTexture);
    // wall.bmp is 8 wide and sky.bmp is 4, so 8 shows that the later environment load did not
    // overwrite the base size.
    EXPECT_EQ(m->textureWidth, 8);
}

TEST_F(MaterialTest, PreloadFailuresAreFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The list itself is well formed but its second frame does not exist; the error must name that
    // frame and not the list.
    writeFile("short.ani", frameList("2", {"frame0.bmp", "nothere.bmp"}));
    writeFile("noblock.ani", "no block here");
    // An empty `env` leaves environment mapping off. `pattern` is a regular expression, hence the
    // escaped dots, brackets and parentheses.
    struct Case {
        const char* base;
        const char* env;
        const char* pattern;
    };
    // Three kinds of failure. A single picture that is missing is reported with its slot, [base]
    // or [env]. The names "a.b" and "x", and a frame list that is absent or has no block, give the
    // internal error. A missing frame gives [base/envi] whichever slot the list is in.
    const Case cases[] = {
        {"x.jpg", "", "ERROR: Texture \\(x\\.jpg\\)\\(name\\) preload error !\\[base\\]"},
        {"wall.bmp", "envx.gif", "ERROR: Texture \\(envx\\.gif\\)\\(name\\) preload error !\\[env\\]"},
        {"a.b", "", "ERROR: Internal error !"},
        {"wall.bmp", "x", "ERROR: Internal error !"},
        {"missing.ani", "", "ERROR: Internal error !"},
        {"noblock.ani", "", "ERROR: Internal error !"},
        {"short.ani", "", "ERROR: Texture \\(nothere\\.bmp\\)\\(name\\) preload error !\\[base/envi\\]"},
        {"wall.bmp", "short.ani", "ERROR: Texture \\(nothere\\.bmp\\)\\(name\\) preload error !\\[base/envi\\]"},
    };
    for (const Case& c : cases) {
        // Runs in the child process of the death test. If preload returns, the exit with 0 misses
        // the expected code 1 and the case fails. The material is not freed, since the process
        // ends either way.
        auto preload = [&] {
            Material* m = new (__LINE__, "test") Material();
            std::snprintf(m->name, sizeof m->name, "name");
            m->textured = 1;
            m->envMapped = c.env[0] != '\0';
            std::snprintf(m->baseName, sizeof m->baseName, "%s", c.base);
            std::snprintf(m->envName, sizeof m->envName, "%s", c.env);
            m->preload();
            std::exit(0);
        };
        EXPECT_EXIT(preload(), ::testing::ExitedWithCode(1), c.pattern) << c.base << " " << c.env;
    }
}

// ---------------------------------------------------------------- bind

TEST_F(MaterialTest, UntexturedBindUsesTheMaterialColoursAndBlendState) {
    // Expected back below as a grey emission of 0.25, the way brightness reaches untextured
    // materials.
    settings.brightness = 0.25f;
    MaterialPtr m;
    m->ambient = {0.1f, 0.2f, 0.3f};
    m->diffuse = {0.4f, 0.5f, 0.6f};
    m->specular = {0.7f, 0.8f, 0.9f};
    m->alpha = 1.0f;
    m->sourceBlend = GL_SRC_ALPHA;
    m->destBlend = GL_ONE_MINUS_SRC_ALPHA;
    m->preload();
    // Sets two states against what an opaque material needs. From the default state the checks of
    // the alpha test and the depth mask could pass without bind doing anything.
    glEnable(GL_ALPHA_TEST);
    glDepthMask(GL_FALSE);
    m->bind(0.0f);

    EXPECT_EQ(integerState(GL_BLEND_SRC), GL_SRC_ALPHA);
    EXPECT_EQ(integerState(GL_BLEND_DST), GL_ONE_MINUS_SRC_ALPHA);
    EXPECT_EQ(integerState(GL_DEPTH_WRITEMASK), GL_TRUE);
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_EQ(integerState(GL_DEPTH_FUNC), GL_LESS);
    EXPECT_FALSE(glIsEnabled(GL_ALPHA_TEST));
    EXPECT_FALSE(glIsEnabled(GL_COLOR_MATERIAL));
    EXPECT_EQ(integerState(GL_FRONT_FACE), GL_CCW);
    EXPECT_EQ(integerState(GL_CULL_FACE_MODE), GL_BACK);
    // Bind leaves the texture matrix mode current, and here unit 1 active, so code that loads a
    // transform or a texture afterwards must select its own mode and unit.
    EXPECT_EQ(integerState(GL_MATRIX_MODE), GL_TEXTURE);
    EXPECT_EQ(activeUnit(), GL_TEXTURE1_ARB);
    for (GLenum unit : {GL_TEXTURE0_ARB, GL_TEXTURE1_ARB}) {
        UnitState s = unitState(unit);
        EXPECT_FALSE(s.texture2D) << unit;
        EXPECT_FALSE(s.texture1D) << unit;
        EXPECT_EQ(s.envMode, GL_MODULATE) << unit;
        expectMatrix(s.matrix, kIdentity, "texture matrix");
    }
    // Both faces get the same colours, with the material's alpha as the fourth component. Exact
    // comparison works because the floats come back as they were set.
    for (GLenum face : {GL_FRONT, GL_BACK}) {
        EXPECT_EQ(materialColour(face, GL_AMBIENT), (std::vector<float>{0.1f, 0.2f, 0.3f, 1.0f}));
        EXPECT_EQ(materialColour(face, GL_DIFFUSE), (std::vector<float>{0.4f, 0.5f, 0.6f, 1.0f}));
        EXPECT_EQ(materialColour(face, GL_SPECULAR), (std::vector<float>{0.7f, 0.8f, 0.9f, 1.0f}));
        EXPECT_EQ(materialColour(face, GL_EMISSION), (std::vector<float>{0.25f, 0.25f, 0.25f, 1.0f}));
        GLfloat shininess = 0;
        glGetMaterialfv(face, GL_SHININESS, &shininess);
        EXPECT_EQ(shininess, 2.0f);
    }

    // A translucent material's alpha goes into all four colours.
    MaterialPtr glass;
    // Alpha 0.5 and a blend pair unlike the first material's, so state left over from the bind
    // above cannot pass.
    glass->diffuse = {1.0f, 1.0f, 1.0f};
    glass->alpha = 0.5f;
    glass->sourceBlend = GL_ONE;
    glass->destBlend = GL_ONE_MINUS_SRC_COLOR;
    glass->preload();
    glass->bind(0.0f);
    EXPECT_EQ(integerState(GL_BLEND_SRC), GL_ONE);
    EXPECT_EQ(integerState(GL_BLEND_DST), GL_ONE_MINUS_SRC_COLOR);
    for (GLenum which : {GL_AMBIENT, GL_DIFFUSE, GL_SPECULAR, GL_EMISSION})
        EXPECT_EQ(materialColour(GL_FRONT, which)[3], 0.5f) << which;
}

TEST_F(MaterialTest, DepthWritesCullingAndPolygonModeFollowOpacityAndSettings) {
    struct Case {
        const char* what;
        float alpha;
        bool backFaceCull;
        int wireFrame;
        // The expected GL state after the bind: depth writes, face culling, and the mode shared by
        // front and back polygons.
        GLint depthMask;
        bool culled;
        GLint polygonMode;
    };
    // A translucent material turns culling off even when the setting asks for it, and stops
    // writing depth. Wire frame changes the polygon mode and leaves culling and depth writes as
    // they are for an opaque material.
    const Case cases[] = {
        {"opaque, culling on", 1.0f, true, 0, GL_TRUE, true, GL_FILL},
        {"opaque, culling off", 1.0f, false, 0, GL_TRUE, false, GL_FILL},
        {"translucent, culling on", 0.5f, true, 0, GL_FALSE, false, GL_FILL},
        {"opaque wire frame", 1.0f, true, 1, GL_TRUE, true, GL_LINE},
    };
    for (const Case& c : cases) {
        // The state must come out the same with and without a texture. The base name is set in
        // both rounds but is ignored when `textured` is 0.
        for (int textured : {0, 1}) {
            settings.backFaceCull = c.backFaceCull;
            MaterialPtr m;
            m->alpha = c.alpha;
            m->wireFrame = c.wireFrame;
            m->textured = textured;
            std::snprintf(m->baseName, sizeof m->baseName, "wall.bmp");
            m->preload();
            m->bind(0.0f);
            std::string what = std::string(c.what) + (textured ? ", textured" : ", untextured");
            EXPECT_EQ(integerState(GL_DEPTH_WRITEMASK), c.depthMask) << what;
            EXPECT_EQ(glIsEnabled(GL_CULL_FACE) != 0, c.culled) << what;
            // GL returns two values here, front then back.
            GLint modes[2] = {0, 0};
            glGetIntegerv(GL_POLYGON_MODE, modes);
            EXPECT_EQ(modes[0], c.polygonMode) << what;
            EXPECT_EQ(modes[1], c.polygonMode) << what;
        }
    }
}

TEST_F(MaterialTest, TexturedBindWithoutEnvironmentMapUsesUnitZeroOnly) {
    // The two kinds share every expectation except the alpha test at the end of the loop.
    for (int alphaCalc : {TEX_SOLID, TEX_STENCIL}) {
        MaterialPtr m;
        m->textured = 1;
        m->alpha = 1.0f;
        m->alphaCalc = alphaCalc;
        // A strong red that must not show up in GL; the ambient check below expects a fixed grey.
        m->ambient = {1.0f, 0.0f, 0.0f};
        std::snprintf(m->baseName, sizeof m->baseName, "wall.bmp");
        m->preload();
        // Turns on texture coordinate generation on unit 0. Bind has to switch it off, or the base
        // picture would be placed by generated coordinates and not by the mesh's own.
        ext::glActiveTextureARB(GL_TEXTURE0_ARB);
        glEnable(GL_TEXTURE_GEN_S);
        glEnable(GL_TEXTURE_GEN_Q);
        m->bind(0.0f);

        EXPECT_EQ(activeUnit(), GL_TEXTURE0_ARB);
        UnitState unit0 = unitState(GL_TEXTURE0_ARB);
        EXPECT_TRUE(unit0.texture2D);
        EXPECT_FALSE(unit0.texture1D);
        EXPECT_EQ(unit0.bound, static_cast<GLint>(m->baseTexture));
        EXPECT_EQ(unit0.envMode, GL_COMBINE_EXT);
        EXPECT_EQ(unit0.combineRgb, GL_MODULATE);
        EXPECT_FALSE(unit0.genS || unit0.genT || unit0.genR || unit0.genQ);
        // Unit 1 is switched off, yet its environment is still set to combine with modulate,
        // unlike after an untextured bind, where both units read plain GL_MODULATE.
        UnitState unit1 = unitState(GL_TEXTURE1_ARB);
        EXPECT_FALSE(unit1.texture2D);
        EXPECT_FALSE(unit1.texture1D);
        EXPECT_EQ(unit1.envMode, GL_COMBINE_EXT);
        EXPECT_EQ(unit1.combineRgb, GL_MODULATE);

        // Textured materials ignore their own colours.
        EXPECT_EQ(materialColour(GL_BACK, GL_AMBIENT), (std::vector<float>{0.1f, 0.1f, 0.1f, 1.0f}));
        // The fixed greys for textured materials are 0.1 ambient, 0.7 diffuse and 0.1 specular;
        // alpha is still the material's own.
        EXPECT_EQ(materialColour(GL_FRONT, GL_DIFFUSE), (std::vector<float>{0.7f, 0.7f, 0.7f, 1.0f}));
        EXPECT_EQ(materialColour(GL_FRONT, GL_SPECULAR), (std::vector<float>{0.1f, 0.1f, 0.1f, 1.0f}));

        EXPECT_EQ(glIsEnabled(GL_ALPHA_TEST) != 0, alphaCalc == TEX_STENCIL);
        if (alphaCalc == TEX_STENCIL) {
            // Fragments pass with alpha above 0.3, so the cut-out parts of a stencil texture write
            // neither colour nor depth.
            EXPECT_EQ(integerState(GL_ALPHA_TEST_FUNC), GL_GREATER);
            GLfloat reference = 0;
            glGetFloatv(GL_ALPHA_TEST_REF, &reference);
            EXPECT_NEAR(reference, 0.3f, 1e-6f);
        }
    }
}

TEST_F(MaterialTest, EnvironmentMapIsSphereMappedOnUnitOne) {
    // The flag changes one thing, the combine function of unit 0: add in place of modulate. Unit 1
    // is expected to be the same in both rounds.
    for (int envAdd : {0, 1}) {
        MaterialPtr m;
        m->textured = 1;
        m->envMapped = 1;
        m->envAdd = envAdd;
        m->alpha = 1.0f;
        std::snprintf(m->baseName, sizeof m->baseName, "wall.bmp");
        std::snprintf(m->envName, sizeof m->envName, "sky.bmp");
        m->preload();
        m->bind(0.0f);

        // With an environment map bind ends on unit 1; a textured material without one ends on
        // unit 0.
        EXPECT_EQ(activeUnit(), GL_TEXTURE1_ARB);
        UnitState unit0 = unitState(GL_TEXTURE0_ARB);
        EXPECT_TRUE(unit0.texture2D);
        EXPECT_EQ(unit0.bound, static_cast<GLint>(m->baseTexture));
        EXPECT_EQ(unit0.envMode, GL_COMBINE_EXT);
        EXPECT_EQ(unit0.combineRgb, envAdd ? GL_ADD : GL_MODULATE) << "envAdd " << envAdd;
        EXPECT_FALSE(unit0.genS || unit0.genT || unit0.genR || unit0.genQ);
        UnitState unit1 = unitState(GL_TEXTURE1_ARB);
        EXPECT_TRUE(unit1.texture2D);
        EXPECT_FALSE(unit1.texture1D);
        EXPECT_EQ(unit1.bound, static_cast<GLint>(m->envTexture));
        EXPECT_EQ(unit1.envMode, GL_MODULATE);
        // A sphere map is a 2D lookup, so S and T are generated and R and Q stay off.
        EXPECT_TRUE(unit1.genS && unit1.genT);
        EXPECT_FALSE(unit1.genR || unit1.genQ);
        EXPECT_EQ(unit1.genModeS, GL_SPHERE_MAP);
        EXPECT_EQ(unit1.genModeT, GL_SPHERE_MAP);
    }
}

TEST_F(MaterialTest, BindLeavesBlendingToTheCaller) {
    MaterialPtr m;
    makeOpaque(*m);
    m->preload();
    // Tried from both starting states, so a bind that always enabled or always disabled blending
    // would fail one of the rounds.
    for (bool blend : {true, false}) {
        if (blend)
            glEnable(GL_BLEND);
        else
            glDisable(GL_BLEND);
        m->bind(0.0f);
        EXPECT_EQ(glIsEnabled(GL_BLEND) != 0, blend);
    }
}

// ---------------------------------------------------------------- texture matrix

TEST_F(MaterialTest, AnimatedTextureMatrix) {
    struct Case {
        const char* what;
        // Applied after the common defaults, animated with linear time, so a case may replace the
        // animation type.
        std::function<void(Material&)> set;
        float time;
        std::vector<float> matrix;  // GL order
    };
    // With t = time * frameFactor, scale and translation are base + t * delta. In the third case t
    // = 4 * 0.5 = 2, so x scale is 1 + 2 * 0.5 = 2 and y translation is 2. The x translation stays
    // 0.25 under that scale, so scaling comes before translation. The axis (0, 0, 2) is not
    // normalised: by the quaternion formula a half turn gives 1 - 2 * 2 * 2 = -7 on the diagonal.
    // With t frozen at 0, the delta of 5 has no effect.
    const Case cases[] = {
        {"unit scale only, late time",
         [](Material& m) {
             m.baseScale = {1, 1, 1};
             m.frameFactor = 3.0f;
         },
         17.0f, kIdentity},
        {"non-unit axis distorts: (0, 0, 2) by pi",
         [](Material& m) {
             m.baseScale = {1, 1, 1};
             m.baseRotAxis = {0, 0, 2};
             m.baseRotAngle = kPi;
         },
         0.0f, {-7, 0, 0, 0, 0, -7, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
        {"linear translation and scale: t = time * factor = 2",
         [](Material& m) {
             m.frameFactor = 0.5f;
             m.baseScale = {1, 1, 1};
             m.deltaScale = {0.5f, 0, 0};
             m.baseTrans = {0.25f, 0, 0};
             m.deltaTrans = {0, 1, 0};
         },
         4.0f, {2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.25f, 2, 0, 1}},
        {"sine: t = sin(-pi/2) = -1",
         [](Material& m) {
             m.animType = TEX_ANIM_SINE;
             m.frameFactor = 1.0f;
             m.baseScale = {1, 1, 1};
             m.deltaScale = {0, 0.5f, 0};
             m.deltaTrans = {0, 0, 3};
         },
         -kPi / 2, {1, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1, 0, 0, 0, -3, 1}},
        {"other animation types freeze t at 0",
         [](Material& m) {
             m.animType = 7;
             m.frameFactor = 1.0f;
             m.baseScale = {2, 2, 2};
             m.deltaTrans = {5, 5, 5};
         },
         9.0f, {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1}},
    };
    for (const Case& k : cases) {
        // Neither textured nor preloaded: the texture matrix is loaded for an animated material
        // even when there is no texture.
        MaterialPtr m;
        m->animated = 1;
        m->animType = TEX_ANIM_LINEAR;
        k.set(*m);
        m->bind(k.time);
        // The animation moves the base texture on unit 0; the matrix of unit 1 must stay at
        // identity.
        expectMatrix(unitState(GL_TEXTURE0_ARB).matrix, k.matrix, k.what);
        expectMatrix(unitState(GL_TEXTURE1_ARB).matrix, kIdentity, std::string(k.what) + ", unit 1");
        // The same fields without "Animated" leave the matrix alone.
        m->animated = 0;
        // Unit 0 still holds the matrix of the bind above, so identity here also shows that bind
        // resets what an earlier material left.
        m->bind(k.time);
        expectMatrix(unitState(GL_TEXTURE0_ARB).matrix, kIdentity, std::string(k.what) + ", not animated");
    }
}

// ---------------------------------------------------------------- sort key and same state

TEST_F(MaterialTest, SortKeyPacksTextureNamesAndLogsOverflows) {
    MaterialPtr m;
    m->opaque = 1;
    m->baseTexture = 5;
    m->envTexture = 2;
    // The key is the draw class from bit 24, the environment texture in bits 12 to 23 and the base
    // texture in bits 0 to 11: 1, 002 and 005 give 0x1002005.
    EXPECT_EQ(m->sortKey(0.0f), 0x1002005u);

    m->opaque = 0;
    // Both names need more than 12 bits. The key keeps their low bits, 005 and FFF, under class 3,
    // which gives 0x3FFF005, and each overflow is logged with the full name in hexadecimal.
    m->baseTexture = 0x1005;
    m->envTexture = 0x2FFF;
    // The log may hold earlier text, so the comparison starts at this mark.
    logMessage("\n<mark>");
    EXPECT_EQ(m->sortKey(0.0f), 0x3FFF005u);
    std::string log = readFile("program.log");
    EXPECT_EQ(log.substr(log.rfind("\n<mark>")),
              "\n<mark>\n PROGRAM: -- BaseBind exceed limit (1005) \n PROGRAM: -- EnviBind exceed limit (2FFF) ");
    // These names were never loaded. Left in place, the holder's release would give back
    // references that the test does not own.
    m->baseTexture = 0;
    m->envTexture = 0;
}

TEST_F(MaterialTest, SameStateComparesEverythingThatReachesGl) {
    // Gives each material the same starting fields, so that a later difference comes from the one
    // change under test.
    auto configure = [](Material& m) {
        std::snprintf(m.name, sizeof m.name, "one");
        m.textured = 1;
        m.alpha = 0.75f;
        m.animType = TEX_ANIM_LINEAR;
        m.baseScale = {1, 1, 1};
    };
    MaterialPtr a, b;
    configure(*a);
    configure(*b);
    // Two separate objects are compared by their fields. Nothing is animated, so the different
    // times, 0 and 3, do not matter.
    EXPECT_EQ(a->sameState(b.m, 0.0f, 3.0f), 1);
    EXPECT_EQ(a->sameState(nullptr, 0.0f, 0.0f), 0);
    EXPECT_EQ(a->sameState(a.m, 2.0f, 2.0f), 1);
    // The same object is treated differently from two equal ones: another time makes it a
    // different state even though it is not animated.
    EXPECT_EQ(a->sameState(a.m, 2.0f, 3.0f), 0) << "the same material at another time";

    struct Change {
        const char* field;
        std::function<void(Material&)> change;
        // The expected result: 1 if the field does not reach GL, 0 if it does.
        int same;
    };
    // The names and the kept texture size are the fields that may differ. The animation fields
    // count although `animated` is 0 here, so the comparison does not skip fields that are idle.
    // Setting `repeat` and `mipMap` to 0 makes a difference because a fresh material has them on.
    const Change changes[] = {
        {"name", [](Material& m) { m.name[0] = 'X'; }, 1},
        {"baseName", [](Material& m) { m.baseName[0] = 'X'; }, 1},
        {"envName", [](Material& m) { m.envName[0] = 'X'; }, 1},
        {"textureWidth", [](Material& m) { m.textureWidth = 64; }, 1},
        {"baseTexture", [](Material& m) { m.baseTexture = 3; }, 0},
        {"envTexture", [](Material& m) { m.envTexture = 3; }, 0},
        {"textured", [](Material& m) { m.textured = 0; }, 0},
        {"envMapped", [](Material& m) { m.envMapped = 1; }, 0},
        {"repeat", [](Material& m) { m.repeat = 0; }, 0},
        {"mipMap", [](Material& m) { m.mipMap = 0; }, 0},
        {"wireFrame", [](Material& m) { m.wireFrame = 1; }, 0},
        {"animated", [](Material& m) { m.animated = 1; }, 0},
        {"envAdd", [](Material& m) { m.envAdd = 1; }, 0},
        {"ambient", [](Material& m) { m.ambient.z = 0.5f; }, 0},
        {"diffuse", [](Material& m) { m.diffuse.y = 0.5f; }, 0},
        {"specular", [](Material& m) { m.specular.x = 0.5f; }, 0},
        {"alpha", [](Material& m) { m.alpha = 0.5f; }, 0},
        {"sourceBlend", [](Material& m) { m.sourceBlend = GL_ONE; }, 0},
        {"destBlend", [](Material& m) { m.destBlend = GL_ONE; }, 0},
        {"alphaCalc", [](Material& m) { m.alphaCalc = TEX_STENCIL; }, 0},
        {"animType", [](Material& m) { m.animType = TEX_ANIM_SINE; }, 0},
        {"baseRotAngle", [](Material& m) { m.baseRotAngle = 1; }, 0},
        {"baseRotAxis", [](Material& m) { m.baseRotAxis.x = 1; }, 0},
        {"deltaRotAngle", [](Material& m) { m.deltaRotAngle = 1; }, 0},
        {"deltaRotAxis", [](Material& m) { m.deltaRotAxis.y = 1; }, 0},
        {"baseScale", [](Material& m) { m.baseScale.z = 2; }, 0},
        {"deltaScale", [](Material& m) { m.deltaScale.x = 1; }, 0},
        {"baseTrans", [](Material& m) { m.baseTrans.y = 1; }, 0},
        {"deltaTrans", [](Material& m) { m.deltaTrans.z = 1; }, 0},
        {"frameFactor", [](Material& m) { m.frameFactor = 1e-7f; }, 0},
    };
    for (const Change& c : changes) {
        MaterialPtr other;
        configure(*other);
        c.change(*other);
        EXPECT_EQ(a->sameState(other.m, 0.0f, 0.0f), c.same) << c.field;
        // Clears the made-up texture names before the holder releases the material at the end of
        // the round.
        other->baseTexture = other->envTexture = 0;
    }
}

// ---------------------------------------------------------------- animated textures

TEST_F(MaterialTest, FrameListsLoadEveryFrameAndKeepTheFirstSize) {
    MaterialPtr m;
    m->textured = 1;
    m->envMapped = 1;
    m->alpha = 1.0f;
    // Mixed case in both names: the .ani ending and the file itself have to be found whatever the
    // spelling.
    std::snprintf(m->baseName, sizeof m->baseName, "Anim.Ani");
    std::snprintf(m->envName, sizeof m->envName, "ANIM.ANI");
    m->preload();
    ASSERT_EQ(m->baseAnimated, 1);
    ASSERT_EQ(m->envAnimated, 1);
    // These are assertions that stop the test, because the loop below indexes four frames.
    ASSERT_EQ(m->baseFrameCount, 4);
    ASSERT_EQ(m->envFrameCount, 4);
    // Until a time is given, the current texture is the first frame.
    EXPECT_EQ(m->baseTexture, m->baseFrames[0]);
    EXPECT_EQ(m->envTexture, m->envFrames[0]);
    // The size of frame 0; the 4x4 frames loaded after it must not replace it.
    EXPECT_EQ(m->textureWidth, 16);
    EXPECT_EQ(m->textureHeight, 8);
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(glIsTexture(m->baseFrames[i])) << i;
        // The four frames are four files, so no two may share a texture.
        for (int j = 0; j < i; ++j) EXPECT_NE(m->baseFrames[i], m->baseFrames[j]);
    }

    // A frame list on a material that is not textured is never loaded, and
    // choosing frames changes nothing.
    MaterialPtr plain;
    std::snprintf(plain->baseName, sizeof plain->baseName, "anim.ani");
    plain->animType = TEX_ANIM_LINEAR;
    plain->frameFactor = 1.0f;
    plain->preload();
    // With linear time and factor 1 a loaded list would be indexed at time 2; here there is no
    // list, so the call must leave the texture at 0.
    plain->updateFrames(2.0f);
    EXPECT_EQ(plain->baseAnimated, 0);
    EXPECT_EQ(plain->baseTexture, 0u);
}

TEST_F(MaterialTest, UpdateFramesPicksTheFrameForTheTime) {
    MaterialPtr m;
    m->textured = 1;
    m->envMapped = 1;
    std::snprintf(m->baseName, sizeof m->baseName, "anim.ani");
    std::snprintf(m->envName, sizeof m->envName, "sky.bmp");
    m->preload();
    ASSERT_EQ(m->baseFrameCount, 4);
    // A still picture in the environment slot, which must survive each update of the base frames.
    const GLuint sky = m->envTexture;

    struct Case {
        int animType;
        float frameFactor;
        float time;
        // Index into the loaded base frames.
        int frame;
    };
    // The index is t * 4 cut towards zero, its sign dropped, then taken modulo 4. Time 13 with
    // factor 0.25 gives 13, so frame 1. Time 3.5 with -0.25 gives -3.5, cut to -3, so frame 3;
    // rounding down would give -4 and frame 0. For sine, t is the sine of time * factor: 0.783 * 4
    // = 3.13 gives frame 3. Types 0 and 3 keep t at 0.
    const Case cases[] = {
        {TEX_ANIM_LINEAR, 0.25f, 0.0f, 0},
        {TEX_ANIM_LINEAR, 0.25f, 0.999f, 0},
        {TEX_ANIM_LINEAR, 0.25f, 1.0f, 1},
        {TEX_ANIM_LINEAR, 0.25f, 1.999f, 1},
        {TEX_ANIM_LINEAR, 0.25f, 3.5f, 3},
        {TEX_ANIM_LINEAR, 0.25f, 4.0f, 0},
        {TEX_ANIM_LINEAR, 0.25f, 13.0f, 1},
        {TEX_ANIM_LINEAR, -0.25f, 1.0f, 1},  // the index is mirrored
        {TEX_ANIM_LINEAR, -0.25f, 3.5f, 3},
        {TEX_ANIM_LINEAR, -0.25f, 6.0f, 2},
        {TEX_ANIM_SINE, 1.0f, -kPi / 2, 0},  // t = -1, i = -4
        {TEX_ANIM_SINE, 1.0f, 0.3f, 1},      // t = 0.2955
        {TEX_ANIM_SINE, 1.0f, -0.3f, 1},
        {TEX_ANIM_SINE, 1.0f, 0.9f, 3},  // t = 0.783
        {TEX_ANIM_LINEAR, 0.0f, 9.0f, 0},
        {0, 1.0f, 9.0f, 0},
        {3, 1.0f, 9.0f, 0},
        // Parameters beyond the integer range stay in the list.
        {TEX_ANIM_LINEAR, 1.0f, 1e30f, 0},
        {TEX_ANIM_LINEAR, -1.0f, 3e9f, 0},
        {TEX_ANIM_LINEAR, 1.0f, INFINITY, 0},
        {TEX_ANIM_LINEAR, 1.0f, NAN, 0},
    };
    for (const Case& c : cases) {
        m->animType = c.animType;
        m->frameFactor = c.frameFactor;
        // Wipes the last pick, so a call that changes nothing cannot pass on the frame of the case
        // before.
        m->baseTexture = 0;
        m->updateFrames(c.time);
        EXPECT_EQ(m->baseTexture, m->baseFrames[c.frame])
            << "type " << c.animType << " factor " << c.frameFactor << " time " << c.time;
        EXPECT_EQ(m->envTexture, sky);
    }

    // bind, sortKey and sameState choose the frame for their time.
    m->animType = TEX_ANIM_LINEAR;
    m->frameFactor = 0.25f;
    // No updateFrames call here: 2 * 0.25 * 4 = 2, so bind itself must have chosen frame 2.
    m->bind(2.0f);
    EXPECT_EQ(unitState(GL_TEXTURE0_ARB).bound, static_cast<GLint>(m->baseFrames[2]));
    // Time 3 gives frame 3. The base texture takes the low 12 bits of the key, so both sides are
    // masked to those bits.
    EXPECT_EQ(m->sortKey(3.0f) & 0xFFFu, m->baseFrames[3] & 0xFFFu);
    EXPECT_EQ(m->sameState(m.m, 1.0f, 1.0f), 1);
}

// ---------------------------------------------------------------- release

TEST_F(MaterialTest, ReleaseGivesBackEveryTextureReference) {
    // Taken before either material exists, so the final count covers the two objects as well as
    // what preload allocated for them.
    int liveBefore = allocLiveCount();
    Material* a = new (__LINE__, "test") Material();
    Material* b = new (__LINE__, "test") Material();
    // Both materials load the same files, so their textures come from the cache and are held
    // twice.
    for (Material* m : {a, b}) {
        m->textured = 1;
        m->envMapped = 1;
        m->alpha = 1.0f;
        std::snprintf(m->baseName, sizeof m->baseName, "sky.bmp");
        std::snprintf(m->envName, sizeof m->envName, "anim.ani");
        m->preload();
    }
    GLuint shared = a->baseTexture;
    ASSERT_EQ(b->baseTexture, shared);
    // A copy of the names, because release frees the frame array and sets the pointer to null.
    std::vector<GLuint> frames(a->envFrames, a->envFrames + a->envFrameCount);

    a->release();
    EXPECT_EQ(a->baseTexture, 0u);
    EXPECT_EQ(a->envFrames, nullptr);
    EXPECT_TRUE(glIsTexture(shared)) << "b still holds a reference";
    a->release();  // a second release has nothing left to give back
    // If the second release gave the reference back again, it would take b's and the texture would
    // be gone.
    EXPECT_TRUE(glIsTexture(shared));

    b->release();
    // With b's reference the last one goes, and GL no longer knows the name; the frames of the
    // shared list must go with it.
    EXPECT_FALSE(glIsTexture(shared));
    for (GLuint frame : frames) EXPECT_FALSE(glIsTexture(frame)) << frame;
    // Release frees what the material holds but not the object, so both are deleted before the
    // live count is compared.
    delete a;
    delete b;
    EXPECT_EQ(allocLiveCount(), liveBefore) << "frame arrays and frame names are freed";
}
