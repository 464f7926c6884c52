// Image reader fuzz tests: deterministic random damage to seed images, fed
// to each reader, which must fail cleanly or return a consistent image.
#include <GL/gl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "diag/misc.h"
#include "gfx/gifload.h"
#include "gfx/jpgload.h"
#include "gfx/pngload.h"
#include "support/gl_context.h"
#include "support/image_fixtures.h"
#include "support/test_util.h"

namespace {

// Read once while the program starts. withSuiteFiles leaves the generated seeds alone when it is
// empty.
const std::string kSuites = qvtest::imageSuitesDir();

// Damages a copy of `seed` with one to eight random edits: bit flips, bytes
// and little- or big-endian words set to boundary values, cut, repeated,
// removed or inserted stretches.
class Mutator {
public:
    // One generator serves every call of mutate, so the damage in iteration n depends on all the
    // draws before it. Repeating a failure needs the same random seed and the same seed files in
    // the same order.
    explicit Mutator(unsigned int seed) : random_(seed) {}

    std::string mutate(const std::string& seed) {
        std::string data = seed;
        const int edits = 1 + below(8);
        // Edits can empty the data, and the loop must stop then: edit would call below(0), a
        // division by zero.
        for (int i = 0; i < edits && !data.empty(); ++i) edit(data);
        return data;
    }

private:
    // Gives 0 to bound - 1 and needs a bound above zero. The modulo is taken on unsigned values
    // because a draw with its top bit set would turn negative as an int.
    int below(int bound) { return static_cast<int>(random_() % static_cast<unsigned int>(bound)); }

    // Makes one edit in place. The data must not be empty; `at` is then a valid index from 0 to
    // size - 1 for every case below.
    void edit(std::string& data) {
        // The limits of signed and unsigned 8, 16 and 32 bit values and their neighbours, where
        // size and offset arithmetic tends to wrap.
        static const std::uint32_t kBoundaries[] = {0, 1, 2, 0x7f, 0x80, 0xff, 0x100, 0x7fff, 0x8000, 0xffff,
                                                    0x10000, 0x7fffffff, 0x80000000u, 0xffffffffu};
        const int at = below(static_cast<int>(data.size()));
        switch (below(8)) {
            case 0:
                // Flips exactly one bit: 0x41 with bit 5 chosen becomes 0x61.
                data[at] = static_cast<char>(data[at] ^ (1 << below(8)));
                break;
            case 1:
                data[at] = static_cast<char>(random_());
                break;
            case 2:
            // Two of the eight draws lead here, so boundary values come up twice as often as any
            // other edit.
            case 3: {
                const std::uint32_t value = kBoundaries[below(sizeof kBoundaries / sizeof kBoundaries[0])];
                const int size = 1 << below(3);  // 1, 2 or 4 bytes
                const bool bigEndian = below(2) == 0;
                // A word that starts near the end is cut off there, so this edit never lengthens
                // the data.
                for (int i = 0; i < size && at + i < static_cast<int>(data.size()); ++i) {
                    // The value 0x8000 in two bytes is written 80 00 big-endian (shifts 8, 0) and
                    // 00 80 little-endian (shifts 0, 8). In one byte only its low part, 00, is
                    // written.
                    const int shift = 8 * (bigEndian ? size - 1 - i : i);
                    data[at + i] = static_cast<char>((value >> shift) & 0xff);
                }
                break;
            }
            case 4:
                // With `at` 0 nothing is left, which ends the loop in mutate.
                data.resize(at);
                break;
            case 5:
                // substr makes a copy before insert moves the bytes. It takes 1 to 64 bytes and
                // stops at the end of the data when fewer are left.
                data.insert(at, data.substr(below(static_cast<int>(data.size())), 1 + below(64)));
                break;
            case 6:
                // erase also stops at the end, so up to 16 bytes go and short data may become
                // empty.
                data.erase(at, 1 + below(16));
                break;
            default:
                // The position is worked out anew for each byte because an insert may reallocate
                // the string and invalidate iterators.
                for (int n = 1 + below(16); n > 0; --n) data.insert(data.begin() + at, static_cast<char>(random_()));
                break;
        }
    }

    std::mt19937 random_;
};

// Runs `iterations` damaged variants of the seeds through `decode`, which
// writes the bytes to a file, reads it back, checks what it got and tells
// whether it decoded. Every test starts in a fresh folder and must release
// every tracked block.
class ImageFuzzTest : public ::testing::Test {
protected:
    // Compared with the count at the end instead of with zero, so blocks that were alive before
    // the test are not blamed on it.
    void SetUp() override { liveBefore_ = allocLiveCount(); }
    void TearDown() override { EXPECT_EQ(allocLiveCount(), liveBefore_) << "tracked blocks leaked"; }

    // Returns how many variants decoded.
    int fuzz(const std::vector<std::string>& seeds, int iterations, unsigned int randomSeed,
             const std::function<bool(const std::string&)>& decode) {
        Mutator mutator(randomSeed);
        int decoded = 0;
        for (int i = 0; i < iterations && !seeds.empty(); ++i) {
            // Seeds take turns: with four seeds, iteration 5 damages seed 1.
            const std::string file = mutator.mutate(seeds[i % seeds.size()]);
            if (decode(file)) ++decoded;
            // The expectations inside `decode` don't end the test, so the loop looks for a failure
            // after each variant and stops at the first, while the input that caused it is still
            // at hand. A failure recorded before fuzz was called also stops it after one variant.
            if (HasFailure()) {
                qvtest::writeFile(dir_.path() + "/failing.bin", file);
                ADD_FAILURE() << "iteration " << i << " failed; input kept in " << dir_.path() << "/failing.bin";
                break;
            }
        }
        return decoded;
    }

    qvtest::ScopedTempDir dir_;

private:
    int liveBefore_ = 0;
};

// `seeds` with the files of the public suites added when they are present:
// the generated seeds alone already reach every branch the tests count.
std::vector<std::string> withSuiteFiles(std::vector<std::string> seeds, const std::vector<std::string>& relatives) {
    // `seeds` is the function's own copy. Added files go to the end but change the number of
    // seeds, so the same iteration number stands for different inputs with and without the suites.
    if (kSuites.empty()) return seeds;
    for (const std::string& relative : relatives) seeds.push_back(qvtest::readFile(kSuites + "/" + relative));
    return seeds;
}

// Checks a decoded 32-bit image, touching every pixel, and releases it.
// Returns whether there was one.
bool checkDecoded(int ok, const DecodedImage& image) {
    // A failed read has to leave the image empty; callers can then tell from the null pointer that
    // there is nothing to release.
    if (!ok) {
        EXPECT_EQ(image.pixels, nullptr);
        EXPECT_EQ(image.width, 0);
        EXPECT_EQ(image.height, 0);
        return false;
    }
    EXPECT_GT(image.width, 0);
    EXPECT_GT(image.height, 0);
    // Widened before multiplying: a wrong size such as 65536 x 65536 would overflow an int and
    // could slip under the limit.
    EXPECT_LE(static_cast<long long>(image.width) * image.height, kDecodedMaxPixels);
    unsigned int highBits = 0;
    // Collecting the bits of all pixels reads the whole buffer yet needs a single expectation. One
    // pixel of 0x01000000 is enough to lift the result above 0xffffff.
    for (long long i = 0; i < static_cast<long long>(image.width) * image.height; ++i) highBits |= image.pixels[i];
    // The image belongs to the caller; without this TearDown would count it as leaked.
    trackedFree(image.pixels, __LINE__, "test");
    EXPECT_LE(highBits, 0xffffffu);
    return true;
}

// ---------------------------------------------------------------- GIF

std::vector<std::uint8_t> noise(int count, int colours, unsigned int seed) {
    // The fixed seed gives the same values on every run. They lie in 0 to colours - 1, so
    // `colours` may be at most 256 to fit a byte.
    std::mt19937 random(seed);
    std::vector<std::uint8_t> values;
    for (int i = 0; i < count; ++i) values.push_back(static_cast<std::uint8_t>(random() % colours));
    return values;
}

// Three bytes an entry. The values wrap at 256: byte 24 is 264 - 256 = 8.
std::vector<std::uint8_t> table(int entries) {
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < entries * 3; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 11));
    return bytes;
}

std::vector<std::string> gifSeeds() {
    // The seeds cover different decoder paths: few colours with the global table, an interlaced
    // image with only a local table and extensions, and noise of 5184 pixels that is long enough
    // to fill the LZW code table.
    qvtest::GifLayout plain;
    plain.width = 24;
    plain.height = 16;
    plain.globalTable = table(4);
    plain.minCodeSize = 2;
    qvtest::GifLayout fancy;
    fancy.signature = "GIF89a";
    fancy.width = 13;
    fancy.height = 11;
    fancy.localTable = table(32);
    fancy.minCodeSize = 5;
    fancy.interlaced = true;
    // The length is given because the string holds zero bytes, at which a plain literal would end.
    fancy.extensions = {qvtest::gifExtension(0xf9, std::string("\x05\x00\x00\x02", 4)),
                        qvtest::gifExtension(0xfe, "comment")};
    qvtest::GifLayout full;
    full.width = 72;
    full.height = 72;
    full.globalTable = table(256);
    return withSuiteFiles(
        {
            qvtest::gifImage(plain, noise(24 * 16, 4, 1)),
            qvtest::gifImage(plain, std::vector<std::uint8_t>(24 * 16, 2)),
            qvtest::gifImage(fancy, noise(13 * 11, 32, 2)),
            qvtest::gifImage(full, noise(72 * 72, 256, 3), false),
        },
        {"gif-test-suite/animated_loop_interlaced.gif", "gif-test-suite/static_transparent.gif"});
}

TEST_F(ImageFuzzTest, GifDecoderSurvivesDamagedFiles) {
    const int decoded = fuzz(gifSeeds(), 10000, 20240601, [](const std::string& file) {
        qvtest::writeFile("fuzz.gif", file);
        GifImage image{};
        unsigned char palette[768];
        if (!decodeGif("fuzz.gif", image, palette)) {
            EXPECT_EQ(image.pixels, nullptr);
            return false;
        }
        EXPECT_GT(image.width, 0);
        EXPECT_GT(image.height, 0);
        EXPECT_LE(static_cast<long long>(image.width) * image.height, kGifMaxPixels);
        // Reading every index lets the address sanitizer check the buffer's size.
        volatile unsigned int sum = palette[767];
        // The volatile sum keeps the compiler from dropping the loop as unused work.
        for (long long i = 0; i < static_cast<long long>(image.width) * image.height; ++i) sum = sum + image.pixels[i];
        trackedFree(image.pixels, __LINE__, "test");
        return true;
    });
    EXPECT_GT(decoded, 200);  // damage must not stop every decode early
}

// ---------------------------------------------------------------- BMP

std::vector<std::string> bmpSeeds() {
    std::vector<std::uint32_t> rgb;
    // The largest factor is 14, and 14 * 0x0c = 168 still fits a byte, so no channel carries into
    // the next.
    for (int i = 0; i < 5 * 3; ++i) rgb.push_back(static_cast<std::uint32_t>(i) * 0x0a0b0c);
    std::vector<std::uint32_t> palette;
    for (std::uint32_t i = 0; i < 16; ++i) palette.push_back(i * 0x111111);
    const std::vector<std::uint8_t> indices = noise(7 * 4, 20, 4);  // some beyond the palette
    // The negative height in the last generated seed marks a picture stored top row first.
    return withSuiteFiles(
        {
            qvtest::bmpFile({5, 3, 24, 0, 40, 0, {}, rgb, {}}),
            qvtest::bmpFile({7, 4, 8, 0, 40, 16, palette, {}, indices}),
            qvtest::bmpFile({7, -4, 8, 0, 40, 16, palette, {}, indices}),
        },
        {"bmpsuite/g/pal8.bmp", "bmpsuite/g/rgb24.bmp", "bmpsuite/q/pal8os2v2.bmp"});
}

TEST_F(ImageFuzzTest, BmpReaderSurvivesDamagedFiles) {
    const int decoded = fuzz(bmpSeeds(), 10000, 7, [](const std::string& file) {
        qvtest::writeFile("fuzz.bmp", file);
        DecodedImage image{};
        const int ok = readBmp("fuzz.bmp", image);
        return checkDecoded(ok, image);
    });
    EXPECT_GT(decoded, 500);
}

// ---------------------------------------------------------------- JPEG

// Sends standard error (where libjpeg prints its messages) to /dev/null
// while it lives.
class QuietStandardError {
public:
    // Works on descriptor 2 itself, so it also silences what C code prints. The duplicate in
    // saved_ keeps the original target open; the extra /dev/null descriptor can be closed because
    // descriptor 2 now refers to the same file.
    QuietStandardError() : saved_(dup(2)) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        close(null);
    }
    // The original must be back on descriptor 2 before its duplicate is closed.
    ~QuietStandardError() {
        dup2(saved_, 2);
        close(saved_);
    }
    // A copy would restore and close the same descriptor a second time.
    QuietStandardError(const QuietStandardError&) = delete;
    QuietStandardError& operator=(const QuietStandardError&) = delete;

private:
    int saved_;
};

TEST_F(ImageFuzzTest, JpegReaderSurvivesDamagedFiles) {
    std::vector<std::uint8_t> samples;
    // 37 is odd, so every run of 256 samples takes each byte value once.
    for (int i = 0; i < 24 * 16 * 3; ++i) samples.push_back(static_cast<std::uint8_t>(i * 37 % 256));
    const std::vector<std::string> seeds = withSuiteFiles(
        {
            qvtest::jpegFile(24, 16, 3, samples),
            qvtest::jpegFile(24, 16, 3, samples, qvtest::JpegMode::Progressive),
            qvtest::jpegFile(16, 16, 1, std::vector<std::uint8_t>(samples.begin(), samples.begin() + 256)),
        },
        {"jpeg-testimages/testimgari.jpg"});
    // Lives until the test ends. GoogleTest reports on standard output, so failures still show.
    QuietStandardError quiet;
    const int decoded = fuzz(seeds, 4000, 99, [](const std::string& file) {
        qvtest::writeFile("fuzz.jpg", file);
        DecodedImage image{};
        const int ok = readJpeg("fuzz.jpg", image);
        return checkDecoded(ok, image);
    });
    EXPECT_GT(decoded, 300);
}

// ---------------------------------------------------------------- PNG

TEST_F(ImageFuzzTest, PngReaderSurvivesDamagedFiles) {
    // pngLoad uploads into the bound texture, so the context and the texture must exist before the
    // first variant.
    qvtest::GlContext gl;
    ASSERT_TRUE(gl.ok()) << gl.error();
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);

    qvtest::PngLayout grey;
    grey.width = 9;
    grey.height = 7;
    grey.colourType = PNG_COLOR_TYPE_GRAY;
    grey.bitDepth = 16;
    // Two bytes a sample at 16 bits: 9 x 7 x 2 = 126 bytes.
    grey.rows = noise(9 * 7 * 2, 256, 5);
    grey.gamma = 1.0;
    qvtest::PngLayout palette;
    palette.width = 12;
    palette.height = 5;
    palette.colourType = PNG_COLOR_TYPE_PALETTE;
    palette.bitDepth = 4;
    // Twelve 4-bit indices pack into 6 bytes a row.
    palette.rows = noise(6 * 5, 256, 6);
    palette.palette = table(16);
    // Only the first three of the 16 entries get an alpha value; PNG treats the others as opaque.
    palette.paletteAlpha = {0, 50, 100};
    palette.interlaced = true;
    qvtest::PngLayout rgba;
    rgba.width = 8;
    rgba.height = 8;
    rgba.colourType = PNG_COLOR_TYPE_RGB_ALPHA;
    rgba.rows = noise(8 * 8 * 4, 256, 7);
    rgba.interlaced = true;
    const std::vector<std::string> seeds =
        withSuiteFiles({qvtest::pngFile(grey), qvtest::pngFile(palette), qvtest::pngFile(rgba)},
                       {"pngsuite/basi3p04.png", "pngsuite/tbbn2c16.png"});

    const int loaded = fuzz(seeds, 4000, 4242, [](const std::string& damaged) {
        // Most damage would only trip the chunk checksums: fix them so that
        // the decoder sees the damaged contents.
        std::string file = damaged;
        qvtest::fixPngCrcs(file);
        qvtest::writeFile("fuzz.png", file);
        PngInfo info{};
        if (!pngLoad("fuzz.png", PngMipmaps::Build, PngTransparency::Callback, &info, false)) return false;
        EXPECT_GT(info.width, 0);
        EXPECT_GT(info.height, 0);
        EXPECT_LE(static_cast<long long>(info.width) * info.height, kPngMaxPixels);
        GLint width = 0;
        // Asks GL for the width it really stored, so a size reported in `info` but not uploaded is
        // noticed.
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
        EXPECT_EQ(width, info.textureWidth);
        return true;
    });
    EXPECT_GT(loaded, 20);  // zlib's own checksum stops most damaged image data
    glDeleteTextures(1, &texture);
}

}  // namespace
