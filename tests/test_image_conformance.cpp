// Image conformance tests: the public PNG, BMP, GIF and JPEG test suites in
// the shared test data, decoded in place by the image readers.
#include <GL/gl.h>
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "diag/misc.h"
#include "gfx/gifload.h"
#include "gfx/jpgload.h"
#include "gfx/pngload.h"
#include "support/gl_context.h"
#include "support/scratch_test.h"
#include "support/test_util.h"

namespace {

namespace fs = std::filesystem;

// Set before main runs. An empty path means that the suites are absent, and the fixture below then
// skips its tests; the file paths used in the tests start from this folder.
const std::string kSuites = qvtest::imageSuitesDir();

// Files of one suite folder with the given extension, sorted by name.
std::vector<std::string> suiteFiles(const std::string& folder, const std::string& extension) {
    // The extension includes its dot and is compared case by case, so ".PNG" does not match
    // ".png". Subfolders are not entered, and a folder that does not exist makes the iterator
    // throw.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(kSuites + "/" + folder))
        if (entry.path().extension() == extension) names.push_back(entry.path().filename().string());
    // Directory iteration gives no fixed order; sorting keeps the order of the checks the same
    // from run to run and from machine to machine.
    std::sort(names.begin(), names.end());
    return names;
}

// Every conformance test reads the suites; without them it is skipped.
class ConformanceTest : public qvtest::ScratchTest {
protected:
    // GTEST_SKIP returns from this function alone. A derived SetUp that calls it carries on with
    // its own next statement, though the test body is not run afterwards.
    void SetUp() override {
        qvtest::ScratchTest::SetUp();
        if (kSuites.empty()) GTEST_SKIP() << qvtest::imageSuitesMissing();
    }
};

// ---------------------------------------------------------------- PngSuite

// Reads the PNG with libpng's simplified interface into the given format.
std::vector<std::uint8_t> simplifiedRead(const std::string& path, png_uint_32 format, int& width, int& height) {
    // An empty result means failure, and width and height then keep the caller's values. The
    // structure has to be zeroed and given its version before libpng will accept it.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    // The begin call has filled in the file's own format. Overwriting it here, before the size is
    // computed and the read is finished, is what makes libpng convert to the wanted layout.
    image.format = format;
    // The size is in bytes, not components: a pixel takes 4 bytes in the 8-bit RGBA format and 8
    // in the linear one with its 16-bit channels.
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means rows packed without gaps, which the index arithmetic of the callers
    // relies on. No background is needed because both formats in use keep their alpha channel.
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    return pixels;
}

// Walks the chunk list from behind the 8-byte signature. A chunk is a 4-byte big-endian length, a
// 4-byte type, the data and a 4-byte checksum, so the next one starts 12 + length further on: IHDR
// at 8 with 13 data bytes leads to 33. The search can stop at the first IDAT since a gAMA chunk
// has to come before it.
bool hasGammaChunk(const std::string& file) {
    size_t at = 8;
    // Length and type together take 8 bytes; the condition keeps both inside the file, and a file
    // that ends early counts as having no gAMA chunk.
    while (at + 8 <= file.size()) {
        // Going through unsigned char matters where char is signed: a byte of 0x80 or more would
        // otherwise be sign-extended and spoil the combined length.
        const auto byte = [&](size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(file[i])); };
        const std::uint32_t length = byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3);
        if (file.compare(at + 4, 4, "gAMA") == 0) return true;
        if (file.compare(at + 4, 4, "IDAT") == 0) return false;
        at += 12 + length;
    }
    return false;
}

// What the reader should upload for `path`, as RGBA bytes at the file's
// size, from libpng's simplified interface. Files with a gAMA chunk are read
// as linear light and encoded for a 2.2 screen here; files without one are
// taken as they are (the reader assumes they are already encoded for 2.2).
// `colourKnown` marks the pixels whose colour the reference gives exactly
// enough: undoing the premultiplication of linear colour by a partial alpha
// costs precision that the 2.2 encoding magnifies in dark tones.
std::vector<std::uint8_t> expectedPng(const std::string& path, int& width, int& height,
                                      std::vector<bool>& colourKnown) {
    // Without a gAMA chunk the 8-bit values need no conversion, and their colour is not
    // premultiplied, so each pixel can be compared in all four channels.
    if (!hasGammaChunk(qvtest::readFile(path))) {
        std::vector<std::uint8_t> rgba = simplifiedRead(path, PNG_FORMAT_RGBA, width, height);
        colourKnown.assign(rgba.size() / 4, true);
        return rgba;
    }
    const std::vector<std::uint8_t> raw = simplifiedRead(path, PNG_FORMAT_LINEAR_RGB_ALPHA, width, height);
    // The bytes hold 16-bit channels in the machine's byte order, four to a pixel, hence the
    // division by 8 for the pixel count. A failed read gives a count of 0 and so an empty result.
    const auto* linear = reinterpret_cast<const std::uint16_t*>(raw.data());
    const size_t count = raw.size() / 8;
    std::vector<std::uint8_t> rgba(count * 4);
    colourKnown.assign(count, false);
    for (size_t i = 0; i < count; ++i) {
        const double alpha = linear[4 * i + 3] / 65535.0;
        // A fully transparent pixel has no colour to recover, and dividing by its alpha would be a
        // division by zero. Its colour stays 0 and is marked unknown below.
        for (int c = 0; c < 3 && alpha > 0; ++c) {
            // Colour channels come premultiplied by alpha.
            const double value = std::min(1.0, linear[4 * i + c] / 65535.0 / alpha);
            // With alpha 32768 and a channel of 16384 the division gives 0.5, and 0.5 to the power
            // 1/2.2 is about 0.73, stored as 186. The cap at 1.0 above keeps rounding in the
            // premultiplied values from pushing the result past 255.
            rgba[4 * i + c] = static_cast<std::uint8_t>(std::lround(255 * std::pow(value, 1 / 2.2)));
        }
        // The comparison with 1.0 is exact, because a full alpha of 65535 divided by 65535.0 gives
        // precisely 1. Pixels with a lower alpha are still compared by their alpha channel.
        colourKnown[i] = alpha == 1.0;
        // Alpha is a coverage and not a light value, so it is scaled linearly without the 2.2
        // encoding.
        rgba[4 * i + 3] = static_cast<std::uint8_t>(std::lround(255 * alpha));
    }
    return rgba;
}

// Gives the PNG tests one OpenGL context, made before the first of them and released after the
// last. The tests therefore share GL state and have to create, bind and delete their own textures.
class PngSuiteTest : public ConformanceTest {
protected:
    static void SetUpTestSuite() { gl_ = std::make_unique<qvtest::GlContext>(); }
    static void TearDownTestSuite() { gl_.reset(); }
    void SetUp() override {
        ConformanceTest::SetUp();
        // The context object exists even if opening it failed, so each test asks for its state
        // before making GL calls.
        ASSERT_TRUE(gl_->ok()) << gl_->error();
        // The reference pixels are computed for a 2.2 screen; a VIEWING_GAMMA inherited from the
        // shell must not be there to ask for another one.
        unsetenv("VIEWING_GAMMA");
    }

    static std::unique_ptr<qvtest::GlContext> gl_;
};

std::unique_ptr<qvtest::GlContext> PngSuiteTest::gl_;

TEST_F(PngSuiteTest, ValidFilesUploadTheReferencePixels) {
    int checked = 0;
    for (const std::string& name : suiteFiles("pngsuite", ".png")) {
        // A leading 'x' marks the suite's corrupt files, which CorruptFilesAreRefused handles.
        if (name[0] == 'x') continue;
        SCOPED_TRACE(name);
        const std::string path = kSuites + "/pngsuite/" + name;
        GLuint texture = 0;
        glGenTextures(1, &texture);
        // The texture has to be bound before pngLoad, which is given no texture name; the pixels
        // are read back from this same binding below.
        glBindTexture(GL_TEXTURE_2D, texture);
        PngInfo info{};
        ASSERT_EQ(pngLoad(path.c_str(), PngMipmaps::None, PngTransparency::Callback, &info, false), 1) << qvtest::logMessages();

        int width = 0;
        int height = 0;
        std::vector<bool> colourKnown;
        const std::vector<std::uint8_t> expected = expectedPng(path, width, height, colourKnown);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(info.width, width);
        EXPECT_EQ(info.height, height);
        const int textureWidth = info.textureWidth;
        const int textureHeight = info.textureHeight;
        // The texture may be larger or smaller than the picture, so the buffer follows the
        // texture's sides while the reference keeps the picture's.
        std::vector<std::uint8_t> texels(textureWidth * textureHeight * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        glDeleteTextures(1, &texture);

        // Sides that are no power of two were scaled by nearest neighbour.
        int worst = 0;
        // Picture pixels per texel. If a picture 40 wide fills a texture 64 wide, the ratio is
        // 0.625, and texel 10 maps to 6.25, which is cut to source column 6.
        const float xRatio = static_cast<float>(width) / textureWidth;
        const float yRatio = static_cast<float>(height) / textureHeight;
        for (int i = 0; i < textureHeight; ++i)
            for (int j = 0; j < textureWidth; ++j) {
                const int source = static_cast<int>(i * yRatio) * width + static_cast<int>(j * xRatio);
                for (int c = 0; c < 4; ++c) {
                    // Alpha, channel 3, is compared even where the reference colour is too
                    // imprecise to use.
                    if (c < 3 && !colourKnown[source]) continue;
                    const int difference = std::abs(texels[(i * textureWidth + j) * 4 + c] - expected[source * 4 + c]);
                    worst = std::max(worst, difference);
                }
            }
        // Two levels of 255 are allowed for rounding in the two separate gamma computations.
        // Taking the worst value per file gives one failure instead of one per texel.
        EXPECT_LE(worst, 2);
        ++checked;
    }
    // Guards against a pass with nothing tested, as an empty or incomplete folder would otherwise
    // give.
    EXPECT_GT(checked, 150);
}

TEST_F(PngSuiteTest, CorruptFilesAreRefused) {
    int checked = 0;
    for (const std::string& name : suiteFiles("pngsuite", ".png")) {
        if (name[0] != 'x') continue;
        SCOPED_TRACE(name);
        // Starts each file with an empty log, so that the message expected at position 0 below can
        // come from this file alone.
        std::remove("program.log");
        const std::string path = kSuites + "/pngsuite/" + name;
        GLuint texture = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        EXPECT_EQ(pngLoad(path.c_str(), PngMipmaps::Build, PngTransparency::Callback, nullptr, false), 0);
        GLint width = -1;
        // A texture that never received an image reports a width of 0, so this shows that the
        // refusal came before any upload. Starting from -1 tells a failed query apart from that
        // answer.
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
        EXPECT_EQ(width, 0);
        glDeleteTextures(1, &texture);
        EXPECT_EQ(qvtest::logMessages().find("\n DEBUG: PNG " + path), 0u) << qvtest::logMessages();
        ++checked;
    }
    // An exact count: a suite with more or fewer corrupt files needs this number changed.
    EXPECT_EQ(checked, 14);
}

// ---------------------------------------------------------------- BMP Suite

struct Decoded {
    // The decoder's return value, 1 on success. The pixels are 0xrrggbb values in rows from the
    // top, without padding, and stay empty when decoding fails.
    int ok = 0;
    int width = 0;
    int height = 0;
    std::vector<unsigned int> pixels;
};

// Copies the decoded picture into a vector and releases the reader's buffer at once, so the tests
// have nothing to free and can return early from a failed ASSERT.
Decoded readSuiteBmp(const std::string& relative) {
    DecodedImage image{};
    Decoded result;
    result.ok = readBmp((kSuites + "/bmpsuite/" + relative).c_str(), image);
    result.width = image.width;
    result.height = image.height;
    if (result.ok) {
        result.pixels.assign(image.pixels, image.pixels + image.width * image.height);
        trackedFree(image.pixels, __LINE__, "test");
    } else {
        // A refused file must leave no buffer behind, since nobody would free it. Every BMP test
        // that meets a failure checks this through here.
        EXPECT_EQ(image.pixels, nullptr);
        EXPECT_EQ(image.width, 0);
    }
    return result;
}

using BmpSuiteTest = ConformanceTest;

// Pins absolute colours at single points, which the comparison between variants below cannot do by
// itself. File rows are padded to 4 bytes, so the 8-bit widths 124, 125, 126 and 127 need 0, 3, 2
// and 1 padding bytes; a reader that miscounted them would shift the rows and miss the colour at
// (20, 50).
TEST_F(BmpSuiteTest, ReferencePicturesShowTheirKnownColours) {
    struct Probe {
        int x;
        int y;
        unsigned int colour;
    };
    // Colours of the suite's picture (red corner, "BMP" lettering, bands of
    // colour) in its 8-bit, 24-bit and grey versions.
    const std::map<std::string, std::vector<Probe>> probes = {
        {"g/pal8.bmp", {{0, 0, 0xff0000}, {126, 0, 0x99aacc}, {0, 63, 0x000000}, {126, 63, 0x665566}, {20, 50, 0x33aacc}}},
        {"g/rgb24.bmp", {{0, 0, 0xff0000}, {126, 0, 0x9f9fbd}, {0, 63, 0x000000}, {126, 63, 0x60607e}, {20, 50, 0x35a5a5}}},
        {"g/pal8gs.bmp", {{0, 0, 0x808080}, {126, 0, 0xa2a2a2}, {126, 63, 0x636363}, {20, 50, 0x959595}}},
        {"g/pal8w124.bmp", {{0, 0, 0xff0000}, {20, 50, 0x33aacc}}},
        {"g/pal8w125.bmp", {{0, 0, 0xff0000}, {20, 50, 0x33aacc}}},
        {"g/pal8w126.bmp", {{0, 0, 0xff0000}, {20, 50, 0x33aacc}}},
        {"g/pal8nonsquare.bmp", {{0, 0, 0xff0000}, {126, 0, 0x99aacc}, {60, 30, 0xff2bff}}},
    };
    // Sizes of the pictures that differ from the usual 127 x 64.
    const std::map<std::string, std::pair<int, int>> sizes = {
        {"g/pal8w124.bmp", {124, 61}}, {"g/pal8w125.bmp", {125, 62}}, {"g/pal8w126.bmp", {126, 63}},
        {"g/pal8nonsquare.bmp", {127, 32}}};
    for (const auto& [file, list] : probes) {
        SCOPED_TRACE(file);
        const Decoded image = readSuiteBmp(file);
        ASSERT_EQ(image.ok, 1) << qvtest::logMessages();
        const auto size = sizes.count(file) ? sizes.at(file) : std::make_pair(127, 64);
        // The size must hold before the probes index the pixels: in a 127 x 64 picture the probe
        // (126, 63) is entry 8127, the very last.
        ASSERT_EQ(image.width, size.first);
        ASSERT_EQ(image.height, size.second);
        for (const Probe& p : list) EXPECT_EQ(image.pixels[p.y * image.width + p.x], p.colour) << p.x << "," << p.y;
    }
}

TEST_F(BmpSuiteTest, VariantsDecodeToTheSamePixelsAsTheirReference) {
    const std::pair<const char*, const char*> variants[] = {
        {"g/pal8-0.bmp", "g/pal8.bmp"},          // used colours 0 means 256
        {"g/pal8topdown.bmp", "g/pal8.bmp"},      // negative height
        {"g/pal8v4.bmp", "g/pal8.bmp"},           // 108-byte header
        {"g/pal8v5.bmp", "g/pal8.bmp"},           // 124-byte header
        {"q/pal8offs.bmp", "g/pal8.bmp"},         // pixel data further on
        {"q/pal8oversizepal.bmp", "g/pal8.bmp"},  // 300 used colours
        {"b/badpalettesize.bmp", "g/pal8.bmp"},   // used colours far above 256
        {"q/pal8os2v2.bmp", "g/pal8.bmp"},        // 64-byte OS/2 header
        {"g/rgb24pal.bmp", "g/rgb24.bmp"},        // a palette the pixels do not use
        {"q/rgb24largepal.bmp", "g/rgb24.bmp"},
    };
    for (const auto& [file, reference] : variants) {
        SCOPED_TRACE(file);
        const Decoded image = readSuiteBmp(file);
        const Decoded expected = readSuiteBmp(reference);
        ASSERT_EQ(image.ok, 1) << qvtest::logMessages();
        EXPECT_EQ(image.width, expected.width);
        EXPECT_EQ(image.height, expected.height);
        // Comparing inside EXPECT_TRUE keeps the pixel lists out of the failure message; the trace
        // names the file.
        EXPECT_TRUE(image.pixels == expected.pixels);
    }
}

TEST_F(BmpSuiteTest, UnsupportedFormatsAreRefusedWithTheirReason) {
    // Each message must match from the start of the log, so a file refused for a different reason
    // fails the test. The size of reallybig.bmp multiplies to 6,000,000,000,000 pixels, far beyond
    // a 32-bit int.
    const std::pair<const char*, const char*> cases[] = {
        {"g/pal1.bmp", "\n DEBUG: Bitmap !(24 or 8 bit) cnt = 1 !"},
        {"g/pal4.bmp", "\n DEBUG: Bitmap !(24 or 8 bit) cnt = 4 !"},
        {"g/rgb16.bmp", "\n DEBUG: Bitmap !(24 or 8 bit) cnt = 16 !"},
        {"g/rgb32.bmp", "\n DEBUG: Bitmap !(24 or 8 bit) cnt = 32 !"},
        {"g/pal8rle.bmp", "\n DEBUG: Bitmap->Compress == TRUE !"},
        {"q/rgb24rle24.bmp", "\n DEBUG: Bitmap->Compress == TRUE !"},
        {"b/badrle.bmp", "\n DEBUG: Bitmap->Compress == TRUE !"},
        {"b/badbitcount.bmp", "\n DEBUG: Bitmap !(24 or 8 bit) cnt = 30000 !"},
        {"g/pal8os2.bmp", "\n DEBUG: Bitmap header size 12 not supported !"},
        {"b/reallybig.bmp", "\n DEBUG: Bitmap size ( 3000000 2000000 ) not supported !"},
    };
    for (const auto& [file, log] : cases) {
        SCOPED_TRACE(file);
        std::remove("program.log");
        EXPECT_EQ(readSuiteBmp(file).ok, 0);
        EXPECT_EQ(qvtest::logMessages().find(log), 0u) << qvtest::logMessages();
    }
}

TEST_F(BmpSuiteTest, EveryFileDecodesOrFailsCleanly) {
    int decoded = 0;
    int total = 0;
    for (const char* folder : {"g", "q", "b", "x"}) {
        for (const std::string& name : suiteFiles(std::string("bmpsuite/") + folder, ".bmp")) {
            SCOPED_TRACE(std::string(folder) + "/" + name);
            const Decoded image = readSuiteBmp(std::string(folder) + "/" + name);
            ++total;
            // Refusal is an acceptable outcome for any file here; readSuiteBmp has already checked
            // that it left no buffer or width.
            if (!image.ok) continue;
            ++decoded;
            EXPECT_GT(image.width, 0);
            EXPECT_GT(image.height, 0);
            // The top byte of a pixel must be clear, as the comparisons with 0xrrggbb values
            // elsewhere expect.
            EXPECT_TRUE(std::all_of(image.pixels.begin(), image.pixels.end(), [](unsigned int p) { return p <= 0xffffff; }));
        }
    }
    EXPECT_GE(total, 90);
    // Without a lower bound a reader that refused everything would pass.
    EXPECT_GE(decoded, 20);
}

// ---------------------------------------------------------------- GIF test suite

struct GifDecoded {
    // Unlike the other readers, the GIF decoder yields one palette index per pixel and a separate
    // palette of red, green and blue bytes.
    int ok = 0;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> indices;
    std::vector<std::uint8_t> palette;

    // Looks the pixel's index up in the palette: index 5 uses bytes 15, 16 and 17. The position is
    // not checked, so it must lie inside a decoded picture.
    unsigned int colourAt(int x, int y) const {
        const int index = indices[y * width + x];
        return palette[3 * index] << 16 | palette[3 * index + 1] << 8 | palette[3 * index + 2];
    }
};

GifDecoded readSuiteGif(const std::string& name) {
    GifImage image{};
    GifDecoded result;
    // The decoder writes into this memory, so it must have its full size beforehand: 256 entries
    // of 3 bytes.
    result.palette.resize(768);
    result.ok = decodeGif((kSuites + "/gif-test-suite/" + name).c_str(), image, result.palette.data());
    result.width = image.width;
    result.height = image.height;
    if (result.ok) {
        result.indices.assign(image.pixels, image.pixels + image.width * image.height);
        trackedFree(image.pixels, __LINE__, "test");
    }
    return result;
}

using GifSuiteTest = ConformanceTest;

TEST_F(GifSuiteTest, FirstFramesDecode) {
    // A pale green disc on a grey-green square, 100 x 100.
    const GifDecoded still = readSuiteGif("static_nontransparent.gif");
    ASSERT_EQ(still.ok, 1) << qvtest::logMessages();
    ASSERT_EQ(still.width, 100);
    ASSERT_EQ(still.height, 100);
    EXPECT_EQ(still.colourAt(0, 0), 0x8fbc8fu);
    EXPECT_EQ(still.colourAt(99, 37), 0x8fbc8fu);
    EXPECT_EQ(still.colourAt(50, 50), 0x98fb98u);

    const GifDecoded transparent = readSuiteGif("static_transparent.gif");
    ASSERT_EQ(transparent.ok, 1) << qvtest::logMessages();
    EXPECT_EQ(transparent.colourAt(50, 50), 0x8fbc8fu);
    // Entry 5050 is the centre. Indices are compared rather than colours, because the palette
    // colour behind a transparent index says nothing about what is seen.
    EXPECT_NE(transparent.indices[0], transparent.indices[50 * 100 + 50]);

    // The animations open with one of the two still pictures, interlaced or not.
    for (const std::string& name : suiteFiles("gif-test-suite", ".gif")) {
        SCOPED_TRACE(name);
        const GifDecoded frame = readSuiteGif(name);
        ASSERT_EQ(frame.ok, 1) << qvtest::logMessages();
        // The underscore matters: "static_nontransparent.gif" contains "transparent" but not
        // "_transparent".
        const bool seeThrough = name.find("_transparent") != std::string::npos;
        const GifDecoded& expected = seeThrough ? transparent : still;
        EXPECT_EQ(frame.width, 100);
        EXPECT_EQ(frame.height, 100);
        // Indices and palette are checked apart, since equal colours could also come from a
        // differently ordered palette.
        EXPECT_TRUE(frame.indices == expected.indices);
        EXPECT_TRUE(frame.palette == expected.palette);
    }
}

// ---------------------------------------------------------------- JPEG test images

Decoded readSuiteJpeg(const std::string& name) {
    // Same contract as readSuiteBmp: the pixels are copied, the reader's buffer is freed, and a
    // failure leaves the list empty.
    DecodedImage image{};
    Decoded result;
    result.ok = readJpeg((kSuites + "/jpeg-testimages/" + name).c_str(), image);
    result.width = image.width;
    result.height = image.height;
    if (result.ok) {
        result.pixels.assign(image.pixels, image.pixels + image.width * image.height);
        trackedFree(image.pixels, __LINE__, "test");
    }
    return result;
}

// Mean absolute difference per channel between two pictures of one size.
double meanDifference(const Decoded& a, const Decoded& b) {
    // The pictures must be equal in size and not empty, as b is read at a's positions and the sum
    // is divided by a's count. For the single pixels 0x102030 and 0x112031 the channels differ by
    // 1, 0 and 1, giving 2/3. The casts to int keep a negative difference from wrapping round.
    double sum = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i)
        for (int shift : {0, 8, 16})
            sum += std::abs(static_cast<int>((a.pixels[i] >> shift) & 0xff) -
                            static_cast<int>((b.pixels[i] >> shift) & 0xff));
    return sum / (3.0 * a.pixels.size());
}

using JpegSuiteTest = ConformanceTest;

TEST_F(JpegSuiteTest, CodingVariantsOfOnePictureAgree) {
    const Decoded baseline = readSuiteJpeg("testimgint.jpg");
    ASSERT_EQ(baseline.ok, 1) << qvtest::logMessages();
    ASSERT_EQ(baseline.width, 227);
    ASSERT_EQ(baseline.height, 149);
    // Progressive and arithmetic coding carry the same coefficients.
    for (const char* name : {"testimgp.jpg", "testimgari.jpg"}) {
        SCOPED_TRACE(name);
        const Decoded image = readSuiteJpeg(name);
        ASSERT_EQ(image.ok, 1) << qvtest::logMessages();
        // Exact equality is fair here because these codings are lossless steps around the same
        // coefficients.
        EXPECT_TRUE(image.pixels == baseline.pixels);
    }
    // Other encodings of the same picture differ only by their losses.
    for (const char* name : {"testorig.jpg", "testimgflt.jpg", "testimgfst100.jpg"}) {
        SCOPED_TRACE(name);
        const Decoded image = readSuiteJpeg(name);
        ASSERT_EQ(image.ok, 1) << qvtest::logMessages();
        ASSERT_EQ(image.width, 227);
        ASSERT_EQ(image.height, 149);
        // The limit is a mean of 3 levels out of 255 per channel; the size checks above make the
        // two pictures comparable.
        EXPECT_LT(meanDifference(image, baseline), 3.0);
    }
    // A losslessly cut and turned part of the picture.
    const Decoded crop = readSuiteJpeg("testimgcrop.jpg");
    ASSERT_EQ(crop.ok, 1) << qvtest::logMessages();
    EXPECT_EQ(crop.width, 124);
    EXPECT_EQ(crop.height, 92);
}

TEST_F(JpegSuiteTest, GreyPictureHasEqualChannelsAndTheColourPicturesBrightness) {
    const Decoded grey = readSuiteJpeg("testimggray.jpg");
    ASSERT_EQ(grey.ok, 1) << qvtest::logMessages();
    const Decoded colour = readSuiteJpeg("testorig.jpg");
    // Equal sizes let one index address the same spot in both pictures in the loop below.
    ASSERT_EQ(grey.width, colour.width);
    ASSERT_EQ(grey.height, colour.height);
    double sum = 0;
    for (size_t i = 0; i < grey.pixels.size(); ++i) {
        const unsigned int p = grey.pixels[i];
        // Multiplying by 0x010101 repeats the low byte in all three channels, 0x7f becoming
        // 0x7f7f7f, so this demands equal channels and a clear top byte.
        ASSERT_EQ(p, (p & 0xff) * 0x010101u) << i;
        const unsigned int c = colour.pixels[i];
        // The weights are those JPEG files use for brightness and add up to 1, so the result stays
        // within 0 to 255: pure red gives about 76.
        const double luma = 0.299 * (c >> 16) + 0.587 * ((c >> 8) & 0xff) + 0.114 * (c & 0xff);
        sum += std::abs(luma - (p & 0xff));
    }
    EXPECT_LT(sum / grey.pixels.size(), 3.0);
}

}  // namespace
