// Tests of the GL driver on the offscreen video driver: the extension test,
// what the driver logs, the default state and the texture-unit reset.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <string>

#include "app/settings.h"
#include "gfx/gldriver.h"
#include "platform/window.h"
#include "support/offscreen_driver.h"
#include "support/test_util.h"

// Tests whole-word extension matching on plain strings, then inspects a real 320 x 240 offscreen
// driver. That driver is created once for the suite, after the settings it depends on, and its log
// is read straight afterwards. The fixture's tests share one GL context, so state set by one is
// still there for the next. The state tests therefore disturb what they check before asking the
// driver to restore it.
TEST(ExtensionTest, MatchesWholeWordsOnly) {
    struct Case {
        const char* list;
        const char* name;
        bool found;
    };
    // The cases put the name at the start, middle and end of the list, and inside longer words on
    // either side. An empty name, or a name containing a space, is not found even where the text
    // occurs in the list.
    const Case cases[] = {
        {"GL_EXT_texture_env_combine", "GL_EXT_texture", false},
        {"GL_EXT_texture_env_combine GL_EXT_texture", "GL_EXT_texture", true},
        {"GL_EXT_texture GL_ARB_multitexture", "GL_EXT_texture", true},
        {"GL_ARB_multitexture GL_EXT_texture GL_X", "GL_EXT_texture", true},
        {"XGL_EXT_texture", "GL_EXT_texture", false},
        {"GL_EXT_texture_env_combine GL_EXT_texture_env", "GL_EXT_texture_env", true},
        {"GL_A GL_B", "", false},
        {"GL_A GL_B", "GL_A GL_B", false},
        {"", "GL_A", false},
    };
    for (const Case& c : cases) EXPECT_EQ(extensionListHas(c.list, c.name), c.found) << c.list << " / " << c.name;
}

class GlDriverTest : public ::testing::Test {
protected:
    // The settings come before the driver because its setup reads them: the S3TC request may be
    // withdrawn, and the other two reach the default GL state. The temporary directory comes first
    // of all so that program.log is written there.
    static void SetUpTestSuite() {
        dir_ = new qvtest::ScopedTempDir();
        settings = Settings();
        settings.useS3TC = true;
        settings.brightness = 0.25f;
        settings.renormalizeNormals = false;
        driver_ = new qvtest::OffscreenDriver(320, 240);
        log_ = qvtest::readFile("program.log");
    }
    static void TearDownTestSuite() {
        delete driver_;
        delete dir_;
    }
    static qvtest::ScopedTempDir* dir_;
    static qvtest::OffscreenDriver* driver_;
    static std::string log_;
};

qvtest::ScopedTempDir* GlDriverTest::dir_ = nullptr;
qvtest::OffscreenDriver* GlDriverTest::driver_ = nullptr;
std::string GlDriverTest::log_;

TEST_F(GlDriverTest, LogsPixelFormatThenRendererThenExtensions) {
    size_t printout = log_.find("\n -------------------------------------------------------- \n"
                                "\n\n[pixelformatdesctiptor printout] \nnVersion     = 1 \ndwFlags      = ");
    size_t formatEnd = log_.find("\n[pixelformatdesctiptor end] \n\n\n -------------------------------------------------------- \n");
    size_t renderer = log_.find("\n\n GL_RENDERER: ");
    size_t extensions = log_.find("\n HARDWARE EXTENSIONS : \n\n");
    // The positions are asserted before they are compared because npos is the largest size_t: a
    // missing extensions heading would otherwise pass as coming after the renderer.
    ASSERT_NE(printout, std::string::npos) << log_;
    ASSERT_NE(formatEnd, std::string::npos) << log_;
    ASSERT_NE(renderer, std::string::npos);
    ASSERT_NE(extensions, std::string::npos);
    EXPECT_LT(printout, formatEnd);
    EXPECT_LT(formatEnd, renderer);
    EXPECT_LT(renderer, extensions);
    EXPECT_NE(log_.find("cDepthBits   = 24 \ncStencilBits = 8 "), std::string::npos) << log_;
    EXPECT_NE(log_.find("\nGL_ARB_multitexture\n"), std::string::npos) << "one extension per line";
    EXPECT_NE(log_.find("\n GL_VENDOR: "), std::string::npos);
    EXPECT_NE(log_.find("\n GL_VERSION: "), std::string::npos);
}

TEST_F(GlDriverTest, ProbesExtensionsAndEntryPoints) {
    EXPECT_TRUE(glDriver->hasTexEnvCombine);
    EXPECT_TRUE(glDriver->hasExtension("GL_ARB_multitexture"));
    EXPECT_FALSE(glDriver->hasExtension("GL_ARB_multi"));
    EXPECT_NE(ext::glActiveTextureARB, nullptr);
    EXPECT_NE(ext::glSecondaryColor3fEXT, nullptr);
    // The entry point is present exactly when the extension is listed, so callers can test the
    // pointer alone.
    EXPECT_EQ(ext::glLockArraysEXT != nullptr, glDriver->hasExtension("GL_EXT_compiled_vertex_array"));
    EXPECT_EQ(glDriver->hasRegisterCombiners, glDriver->hasExtension("GL_NV_register_combiners"));
    EXPECT_GE(glDriver->maxLights, 8);
    EXPECT_EQ(glDriver->lastTextureWidth, -1);
    EXPECT_EQ(glDriver->lastTextureHeight, -1);
    bool s3tc = glDriver->hasExtension("GL_S3_s3tc") && glDriver->hasExtension("GL_ARB_texture_compression");
    // The fixture asked for S3TC, so a false value here means the driver cleared the setting for
    // lack of either extension.
    EXPECT_EQ(settings.useS3TC, s3tc);
    EXPECT_EQ(log_.find("\n HW: S3TC extension is OK !") != std::string::npos, s3tc);
}

TEST_F(GlDriverTest, DefaultStateIsApplied) {
    // Each state is set to the opposite of what is expected below, so the checks cannot pass on
    // leftovers.
    glEnable(GL_LIGHTING);
    glDisable(GL_BLEND);
    glDepthMask(GL_FALSE);
    glEnable(GL_CULL_FACE);
    glMatrixMode(GL_PROJECTION);
    glDriver->applyDefaultState();

    GLint value = 0;
    glGetIntegerv(GL_MATRIX_MODE, &value);
    EXPECT_EQ(value, GL_MODELVIEW);
    EXPECT_FALSE(glIsEnabled(GL_LIGHTING));
    EXPECT_FALSE(glIsEnabled(GL_NORMALIZE)) << "renormalising was switched off";
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    glGetIntegerv(GL_BLEND_SRC, &value);
    EXPECT_EQ(value, GL_SRC_ALPHA);
    glGetIntegerv(GL_BLEND_DST, &value);
    EXPECT_EQ(value, GL_ONE_MINUS_SRC_ALPHA);
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    GLboolean mask = GL_FALSE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
    EXPECT_TRUE(mask);
    glGetIntegerv(GL_DEPTH_FUNC, &value);
    EXPECT_EQ(value, GL_LESS);
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
    glGetIntegerv(GL_CULL_FACE_MODE, &value);
    EXPECT_EQ(value, GL_BACK);
    EXPECT_FALSE(glIsEnabled(GL_ALPHA_TEST));
    EXPECT_FALSE(glIsEnabled(GL_FOG));
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));

    GLfloat ambient[4] = {};
    glGetFloatv(GL_LIGHT_MODEL_AMBIENT, ambient);
    EXPECT_FLOAT_EQ(ambient[0], 0.6f);
    GLfloat emission[4] = {};
    glGetMaterialfv(GL_FRONT, GL_EMISSION, emission);
    // Emission is read from the front face and diffuse from the back, so a material set for one
    // face alone fails one of the two checks.
    EXPECT_FLOAT_EQ(emission[0], 0.25f) << "brightness is a constant emission";
    EXPECT_FLOAT_EQ(emission[3], 1.0f);
    GLfloat diffuse[4] = {};
    glGetMaterialfv(GL_BACK, GL_DIFFUSE, diffuse);
    EXPECT_FLOAT_EQ(diffuse[1], 0.7f);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GlDriverTest, TextureUnitResetLeavesUnitZeroActiveWithCombineSourcesSet) {
    // Unit 1 gets texturing and a replace mode, unit 0 a coordinate generator. Unit 0 is active
    // again before the reset, which must still reach unit 1 and come back.
    ext::glActiveTextureARB(GL_TEXTURE1_ARB);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    ext::glActiveTextureARB(GL_TEXTURE0_ARB);
    glEnable(GL_TEXTURE_GEN_S);
    glDriver->resetTextureUnits();

    GLint value = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE_ARB, &value);
    EXPECT_EQ(value, GL_TEXTURE0_ARB);
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_GEN_S));
    glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &value);
    EXPECT_EQ(value, GL_MODULATE);
    glGetTexEnviv(GL_TEXTURE_ENV, GL_COMBINE_RGB_EXT, &value);
    // GL starts with modulate here, so replace shows that the reset wrote it, although the combine
    // function has no effect while the environment mode is modulate.
    EXPECT_EQ(value, GL_REPLACE);

    ext::glActiveTextureARB(GL_TEXTURE1_ARB);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &value);
    EXPECT_EQ(value, GL_MODULATE);
    // Later tests use the same context and expect unit 0 to be active.
    ext::glActiveTextureARB(GL_TEXTURE0_ARB);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}
