// Tests of the texture manager on the offscreen driver: decoding by
// extension, the cache and its references, power-of-two rescaling, alpha
// modes, texture parameters and compressed uploads, read back from GL.
#include <gtest/gtest.h>

#include <GL/glu.h>

#include <string>
#include <vector>

#include "app/settings.h"
#include "gfx/gldriver.h"
#include "platform/datapath.h"
#include "support/gl_context.h"
#include "support/image_fixtures.h"
#include "support/offscreen_driver.h"
#include "support/test_util.h"

using namespace qvtest;

namespace {

// The tests load small pictures written on the spot through the texture manager and check the
// result by reading back GL texels, sizes and parameters, the cache, or the text in program.log.
// One offscreen driver and one temporary directory serve the whole suite, so textures, cache
// records, files and log lines carry over from test to test. Each test therefore gives back the
// textures it loaded, once per load, or drops them all. Tests that look for log lines of one load
// first write a mark and search from the last mark on.
class TextureManager : public ::testing::Test {
protected:
    // The settings go back to their defaults before the driver is built, so the driver starts from
    // known values. Teardown runs in the reverse order: the driver goes first, while the directory
    // still exists.
    static void SetUpTestSuite() {
        dir_ = new ScopedTempDir();
        settings = Settings();
        driver_ = new OffscreenDriver(64, 64);
    }
    static void TearDownTestSuite() {
        delete driver_;
        delete dir_;
    }
    // The settings are global and the S3TC test leaves compression on. Switching it off before
    // each test keeps uploads uncompressed, which the exact texel comparisons rely on.
    void SetUp() override { settings.useS3TC = false; }

    static ScopedTempDir* dir_;
    static OffscreenDriver* driver_;
};

ScopedTempDir* TextureManager::dir_ = nullptr;
OffscreenDriver* TextureManager::driver_ = nullptr;

// Gives every pixel the same 0xRRGGBB colour. The cast makes the pixel count a size_t before it is
// multiplied, not an int.
std::string solidBmp(int width, int height, std::uint32_t colour) {
    BmpLayout layout;
    layout.width = width;
    layout.height = height;
    layout.pixels.assign(static_cast<size_t>(width) * height, colour);
    return bmpFile(layout);
}

}  // namespace

TEST_F(TextureManager, SharesOneTexturePerNameAndParameters) {
    writeFile("wall.bmp", solidBmp(4, 4, 0x804020));
    GLuint first = glDriver->loadTexture("wall.bmp", 0, 0, 1, 1.0f);
    ASSERT_NE(first, 0u);
    // The log keeps growing over the suite, so the mark, found again from the end, cuts out just
    // the lines of the second load.
    logMessage("\n<mark>");
    // The cache matches names without regard to case, yet the log line quotes the name as this
    // call spelled it.
    GLuint again = glDriver->loadTexture("WALL.BMP", 0, 0, 1, 1.0f);
    EXPECT_EQ(again, first);
    std::string log = readFile("program.log");
    EXPECT_EQ(log.substr(log.rfind("\n<mark>")), "\n<mark>\n PROGRAM: -- Load texture: WALL.BMP  ... referenced !");

    // Alpha scale and wrap are part of what identifies a cached texture: changing either one for
    // the same file gives a texture of its own.
    GLuint halfAlpha = glDriver->loadTexture("wall.bmp", 0, 0, 1, 0.5f);
    GLuint clamped = glDriver->loadTexture("wall.bmp", 0, 0, 0, 1.0f);
    EXPECT_NE(halfAlpha, first);
    EXPECT_NE(clamped, first);
    EXPECT_EQ(glDriver->findTexture("wall.bmp", 0, 0, 1, 0.5f, false), halfAlpha);

    // Two loads returned this name, so it takes two releases. The GL texture and its cache record
    // go with the second one, after which a lookup gives 0.
    glDriver->releaseTexture(first);
    EXPECT_TRUE(glIsTexture(first)) << "one reference is left";
    glDriver->releaseTexture(first);
    EXPECT_FALSE(glIsTexture(first));
    EXPECT_EQ(glDriver->findTexture("wall.bmp", 0, 0, 1, 1.0f, false), 0u);
    glDriver->releaseTexture(halfAlpha);
    glDriver->releaseTexture(clamped);
}

TEST_F(TextureManager, DropAfterARecordDeletesOnlyTheLaterTexturesWhateverTheirReferences) {
    writeFile("kept.bmp", solidBmp(4, 4, 0x102030));
    writeFile("late.bmp", solidBmp(4, 4, 0x405060));
    GLuint kept = glDriver->loadTexture("kept.bmp", 0, 0, 1, 1.0f);
    // New records go to the end of the list, so the last record now marks the boundary between
    // what is kept and what is dropped.
    TextureRecord* last = glDriver->lastTexture();
    ASSERT_NE(last, nullptr);
    // Counted after the first load, so the kept texture's blocks are included. The same count
    // after the drop shows that the later records gave all their blocks back.
    int live = allocLiveCount();
    GLuint late = glDriver->loadTexture("late.bmp", 0, 0, 1, 1.0f);
    glDriver->loadTexture("late.bmp", 0, 0, 1, 1.0f);  // a second reference
    // The same file as the kept texture but with another wrap value, so it is a separate record
    // behind the boundary and is dropped while the first one stays.
    GLuint other = glDriver->loadTexture("kept.bmp", 0, 0, 0, 1.0f);
    ASSERT_NE(late, 0u);
    ASSERT_NE(other, 0u);
    glDriver->dropTexturesAfter(last);
    EXPECT_EQ(glDriver->lastTexture(), last);
    EXPECT_FALSE(glIsTexture(late));
    EXPECT_FALSE(glIsTexture(other));
    EXPECT_TRUE(glIsTexture(kept));
    EXPECT_EQ(allocLiveCount(), live);
    // With null as the boundary no record is kept, so the list ends up empty.
    glDriver->dropTexturesAfter(nullptr);
    EXPECT_FALSE(glIsTexture(kept));
    EXPECT_EQ(glDriver->textureCache, nullptr);
}

TEST_F(TextureManager, PicksTheDecoderByTheFirstDot) {
    // The first dot of this path is in the directory name, so what follows it is "v2/plain.png",
    // which matches no decoder although the file is a good PNG. The same picture without the
    // directory loads.
    writeFile("tex.v2/plain.png", pngFile({2, 2, 2, 8, std::vector<std::uint8_t>(12, 200)}));
    writeFile("plain.png", pngFile({2, 2, 2, 8, std::vector<std::uint8_t>(12, 200)}));
    // The files with a missing or unsupported extension hold valid BMP or JPEG data, so a failed
    // load comes from the name and not from the contents.
    writeFile("noext", solidBmp(2, 2, 0));
    writeFile("photo.jpeg", jpegFile(2, 2, 3, std::vector<std::uint8_t>(12, 90)));
    writeFile("photo.tga", solidBmp(2, 2, 0));
    struct Case {
        const char* name;
        bool loads;
    };
    const Case cases[] = {
        {"plain.png", true},   {"PLAIN.PNG", true},    {"tex.v2/plain.png", false},
        {"noext", false},      {"photo.jpeg", false},  {"photo.tga", false},
        {"missing.bmp", false},
    };
    for (const Case& c : cases) {
        GLuint name = glDriver->loadTexture(c.name, 0, 0, 1, 1.0f);
        EXPECT_EQ(name != 0, c.loads) << c.name;
        if (name) glDriver->releaseTexture(name);
    }
}

TEST_F(TextureManager, RescalesToPowersOfTwoWithAWarning) {
    writeFile("wide.jpg", jpegFile(100, 60, 3, std::vector<std::uint8_t>(100 * 60 * 3, 128)));
    writeFile("dot.bmp", solidBmp(1, 1, 0xff0000));
    writeFile("square.bmp", solidBmp(16, 16, 0xff0000));
    struct Case {
        const char* name;
        int width, height;
        bool warned;
    };
    // 100 becomes 128 and 60 becomes 64. A side of 1 becomes 2, although 1 is itself a power of
    // two, and this too gives the warning. 16 stays as it is, without one.
    const Case cases[] = {{"wide.jpg", 128, 64, true}, {"dot.bmp", 2, 2, true}, {"square.bmp", 16, 16, false}};
    for (const Case& c : cases) {
        logMessage("\n<mark>");
        GLuint name = glDriver->loadTexture(c.name, 0, 0, 1, 1.0f);
        ASSERT_NE(name, 0u) << c.name;
        EXPECT_EQ(glDriver->lastTextureWidth, c.width);
        EXPECT_EQ(glDriver->lastTextureHeight, c.height);
        int width = 0, height = 0;
        textureRgba(name, 0, width, height);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        std::string log = readFile("program.log");
        // Searching from the last mark keeps the warnings of earlier cases from counting for the
        // square picture.
        bool warned = log.find("WARNING: Texture", log.rfind("\n<mark>")) != std::string::npos;
        EXPECT_EQ(warned, c.warned) << c.name;
        glDriver->releaseTexture(name);
    }
    // The warning names the size in the file, 100 by 60, not the 128 by 64 it is scaled to.
    EXPECT_NE(readFile("program.log").find("\n PROGRAM: -- WARNING: Texture wide.jpg will be rescaled ( 100 60 ) !"),
              std::string::npos);
}

TEST_F(TextureManager, NearestNeighbourResamplingKeepsTheLayout) {
    // 3 x 1: red, green, blue become 4 x 2 with columns from trunc(j * 0.75).
    BmpLayout layout;
    layout.width = 3;
    layout.height = 1;
    layout.pixels = {0xff0000, 0x00ff00, 0x0000ff};
    writeFile("rgb.bmp", bmpFile(layout));
    GLuint name = glDriver->loadTexture("rgb.bmp", 0, 0, 1, 1.0f);
    int width = 0, height = 0;
    auto data = textureRgba(name, 0, width, height);
    ASSERT_EQ(width, 4);
    // The step is 3 / 4 = 0.75, so columns 0 to 3 read source columns 0, 0, 1 and 2: red, red,
    // green, blue. Swapped channels or a rounded index would change these values.
    const int expectedRed[4] = {255, 255, 0, 0};
    const int expectedBlue[4] = {0, 0, 0, 255};
    for (int j = 0; j < 4; ++j) {
        EXPECT_EQ(data[j * 4 + 0], expectedRed[j]) << j;
        EXPECT_EQ(data[j * 4 + 2], expectedBlue[j]) << j;
    }
    glDriver->releaseTexture(name);
}

TEST_F(TextureManager, AlphaModesForDecodedImages) {
    GifLayout layout;
    layout.width = 2;
    layout.height = 1;
    layout.globalTable = {0, 0, 0, 90, 120, 150};
    // One black pixel and one coloured pixel. In the RGBA data read back, byte 3 is the alpha of
    // the first and byte 7 that of the second.
    writeFile("key.gif", gifImage(layout, {0, 1}));
    struct Case {
        int alphaMode;
        float alphaScale;
        int blackAlpha, colourAlpha;
    };
    // Mode 0 is opaque, mode 1 makes only black transparent, and mode 2 takes alpha from the
    // colour: (90 + 120 + 150) / 3 = 120. The scale is applied last and truncated, so 255 * 0.5
    // gives 127.
    const Case cases[] = {
        {0, 1.0f, 255, 255},
        {0, 0.5f, 127, 127},
        {1, 1.0f, 0, 255},
        {1, 0.5f, 0, 127},
        {2, 1.0f, 0, 120},  // the average of 90, 120, 150
        {2, 0.5f, 0, 60},
    };
    for (const Case& c : cases) {
        GLuint name = glDriver->loadTexture("key.gif", c.alphaMode, 0, 1, c.alphaScale);
        ASSERT_NE(name, 0u);
        int width = 0, height = 0;
        auto data = textureRgba(name, 0, width, height);
        EXPECT_EQ(data[3], c.blackAlpha) << c.alphaMode << " " << c.alphaScale;
        EXPECT_EQ(data[7], c.colourAlpha) << c.alphaMode << " " << c.alphaScale;
        // The alpha scale leaves the colour channels alone: red and blue keep the palette's values
        // in every mode.
        EXPECT_EQ(data[4], 90);
        EXPECT_EQ(data[6], 150);
        glDriver->releaseTexture(name);
    }
}

TEST_F(TextureManager, PngAlphaComesFromTheFileOrTheCallback) {
    writeFile("rgb.png", pngFile({2, 1, 2, 8, {0, 0, 0, 90, 120, 150}}));
    writeFile("rgba.png", pngFile({2, 1, 6, 8, {0, 0, 0, 10, 90, 120, 150, 200}}));
    struct Case {
        const char* name;
        int alphaMode;
        int blackAlpha, colourAlpha;
    };
    // Mode 2 gives 119 here, where the GIF with the same colour gives 120, because the PNG path
    // scales by 255 / 256 first: 119.53 truncated. A PNG with its own alpha ignores the mode,
    // which would otherwise have given 0 and 255.
    const Case cases[] = {
        {"rgb.png", 0, 255, 255},
        {"rgb.png", 1, 0, 255},
        {"rgb.png", 2, 0, 119},  // trunc(255 / 256 * 120)
        {"rgba.png", 1, 10, 200},  // the file's own alpha
    };
    for (const Case& c : cases) {
        GLuint name = glDriver->loadTexture(c.name, c.alphaMode, 0, 1, 1.0f);
        ASSERT_NE(name, 0u) << c.name;
        int width = 0, height = 0;
        auto data = textureRgba(name, 0, width, height);
        EXPECT_EQ(data[3], c.blackAlpha) << c.name << " " << c.alphaMode;
        EXPECT_EQ(data[7], c.colourAlpha) << c.name << " " << c.alphaMode;
        glDriver->releaseTexture(name);
    }
}

TEST_F(TextureManager, SetsWrapFilterAndMipmaps) {
    writeFile("m.bmp", solidBmp(8, 8, 0x336699));
    struct Case {
        int mipmap, wrap;
        GLint minFilter, wrapMode;
        bool hasLevel1;
    };
    // Only wrap value 1 repeats; 0 and 2 both clamp. Level 1 of an 8 x 8 texture is 4 wide, and a
    // level that was not uploaded reports a width other than 4.
    const Case cases[] = {
        {1, 1, GL_LINEAR_MIPMAP_NEAREST, GL_REPEAT, true},
        {0, 0, GL_LINEAR, GL_CLAMP, false},
        {0, 2, GL_LINEAR, GL_CLAMP, false},
    };
    for (const Case& c : cases) {
        GLuint name = glDriver->loadTexture("m.bmp", 0, c.mipmap, c.wrap, 1.0f);
        glBindTexture(GL_TEXTURE_2D, name);
        GLint value = 0;
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &value);
        EXPECT_EQ(value, c.minFilter);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &value);
        EXPECT_EQ(value, c.wrapMode);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 1, GL_TEXTURE_WIDTH, &value);
        EXPECT_EQ(value == 4, c.hasLevel1);
        glDriver->releaseTexture(name);
    }
}

TEST_F(TextureManager, MipmapLevelsAreTexelForTexelThoseOfGlu) {
    // Square, wide and tall pictures (a side reaches 1 before the other) and
    // single rows and columns, with texels that round differently in every
    // channel; alpha from the colour (mode 2) so that it varies too.
    const int sizes[][2] = {{8, 8}, {16, 4}, {2, 32}, {8, 1}, {1, 4}, {1, 1}};
    for (const auto& size : sizes) {
        const int width = size[0], height = size[1];
        BmpLayout layout;
        layout.width = width;
        layout.height = height;
        // The unsigned product wraps around at 32 bits and the shift keeps its upper 24, so
        // neighbouring pixels get unrelated colours. Pixel 0 is black and pixel 1 is 0x9E3779.
        for (int i = 0; i < width * height; ++i)
            layout.pixels.push_back((static_cast<std::uint32_t>(i * 2654435761u) >> 8) & 0xFFFFFF);
        writeFile("levels.bmp", bmpFile(layout));
        GLuint loaded = glDriver->loadTexture("levels.bmp", 2, 1, 1, 1.0f);
        ASSERT_NE(loaded, 0u);
        int w = 0, h = 0;
        // The reference is built from the level 0 read back, with its size, not from the file: a
        // side of 1 is uploaded as 2, so the 8 x 1 picture arrives here as 8 x 2.
        std::vector<unsigned char> base = textureRgba(loaded, 0, w, h);

        GLuint reference = 0;
        glGenTextures(1, &reference);
        glBindTexture(GL_TEXTURE_2D, reference);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        gluBuild2DMipmaps(GL_TEXTURE_2D, 4, w, h, GL_RGBA, GL_UNSIGNED_BYTE, base.data());
        // A level past the end reads back with width 0. The widths are compared before the loop
        // stops, so both chains must end at the same level; for 8 x 8 that is after level 3.
        for (int level = 0;; ++level) {
            int levelWidth = 0, levelHeight = 0, referenceWidth = 0, referenceHeight = 0;
            std::vector<unsigned char> glus = textureRgba(reference, level, referenceWidth, referenceHeight);
            std::vector<unsigned char> ours = textureRgba(loaded, level, levelWidth, levelHeight);
            ASSERT_EQ(levelWidth, referenceWidth) << width << "x" << height << " level " << level;
            if (levelWidth == 0) break;
            EXPECT_EQ(ours, glus) << width << "x" << height << " level " << level;
        }
        glDeleteTextures(1, &reference);
        // Needed before the next size: the file name and parameters repeat, so a record still in
        // the cache would be handed out again instead of the rewritten file being read.
        glDriver->releaseTexture(loaded);
    }
}

TEST_F(TextureManager, CompressesUploadsWhenS3tcIsOn) {
    if (!glDriver->hasExtension("GL_S3_s3tc") || !glDriver->hasExtension("GL_ARB_texture_compression"))
        GTEST_SKIP() << "the driver has no S3TC";
    settings.useS3TC = true;
    writeFile("c.bmp", solidBmp(8, 8, 0x336699));
    writeFile("c.png", pngFile({8, 8, 2, 8, std::vector<std::uint8_t>(8 * 8 * 3, 77)}));
    writeFile("ca.png", pngFile({8, 8, 6, 8, std::vector<std::uint8_t>(8 * 8 * 4, 77)}));
    struct Case {
        const char* name;
        int mipmap;
        bool hasAlpha;
    };
    // PNGs without alpha get the alpha callback's values, so every upload
    // through the manager is RGBA.
    const Case cases[] = {{"c.bmp", 0, true}, {"c.bmp", 1, true}, {"c.png", 0, true}, {"ca.png", 1, true}};
    for (const Case& c : cases) {
        GLuint name = glDriver->loadTexture(c.name, 0, c.mipmap, 1, 1.0f);
        ASSERT_NE(name, 0u);
        glBindTexture(GL_TEXTURE_2D, name);
        GLint compressed = 0, alphaBits = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_COMPRESSED_ARB, &compressed);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_ALPHA_SIZE, &alphaBits);
        EXPECT_TRUE(compressed) << c.name;
        EXPECT_EQ(alphaBits > 0, c.hasAlpha) << c.name;
        glDriver->releaseTexture(name);
    }
    // GL keeps an error flag set until it is read, so this one check covers the uploads of all the
    // cases.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// A texture handed out again reports its own size, whatever was loaded in
// between; a forgotten file is read again by the next load while the old
// texture stays with those who hold it.
TEST_F(TextureManager, ASharedTextureKeepsItsSizeAndAForgottenFileIsReadAgain) {
    writeFile("small.bmp", solidBmp(4, 8, 0x804020));
    writeFile("large.bmp", solidBmp(32, 16, 0x204080));
    const GLuint small = glDriver->loadTexture("small.bmp", 0, 0, 1, 1.0f);
    const GLuint large = glDriver->loadTexture("large.bmp", 0, 0, 1, 1.0f);
    ASSERT_NE(small, 0u);
    ASSERT_NE(large, 0u);
    // This load comes from the cache and decodes nothing, yet the last size must change from the
    // large picture's 32 x 16 back to 4 x 8.
    EXPECT_EQ(glDriver->loadTexture("small.bmp", 0, 0, 1, 1.0f), small);
    EXPECT_EQ(glDriver->lastTextureWidth, 4);
    EXPECT_EQ(glDriver->lastTextureHeight, 8);

    // Forgetting goes by the resolved path, not the name given to the load. It only stops later
    // loads from sharing the old texture, so the next load makes a new one.
    glDriver->forgetTexture(resolveDataPath("small.bmp"));
    const GLuint reread = glDriver->loadTexture("small.bmp", 0, 0, 1, 1.0f);
    EXPECT_NE(reread, small);
    EXPECT_TRUE(glIsTexture(small)) << "its two references still hold it";
    // The small texture is listed twice because two loads returned it. Releasing by name still
    // works after its file was forgotten.
    for (GLuint texture : {small, small, reread, large}) glDriver->releaseTexture(texture);
    EXPECT_FALSE(glIsTexture(small));
    EXPECT_FALSE(glIsTexture(reread));
}
