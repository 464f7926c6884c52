// Image reader tests: BMP, JPEG, GIF and PNG decoding of small generated
// files, their failure paths and log lines, and the PNG upload read back from GL.
#include <GL/gl.h>
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "diag/misc.h"
#include "gfx/gifload.h"
#include "gfx/jpgload.h"
#include "gfx/pngload.h"
#include "support/gl_context.h"
#include "support/image_fixtures.h"
#include "support/scratch_test.h"
#include "support/test_util.h"

namespace {

using qvtest::BmpLayout;
using qvtest::GifLayout;
using qvtest::JpegMode;
using qvtest::PngLayout;

using ImageReaderTest = qvtest::ScratchTest;

// Copies the pixels as 0xRRGGBB words, row after row. The image keeps its block, so the caller
// still has to give it back with trackedFree.
std::vector<unsigned int> pixelsOf(const DecodedImage& image) {
    return std::vector<unsigned int>(image.pixels, image.pixels + image.width * image.height);
}

// ---------------------------------------------------------------- BMP

using BmpTest = ImageReaderTest;

// The colours are all different, so a swapped row, a swapped channel or padding read as pixels
// would change the result.
TEST_F(BmpTest, TwentyFourBitRowsArePaddedAndComeOutTopRowFirst) {
    const std::vector<std::uint32_t> pixels = {0x112233, 0x445566, 0x778899,   // top row
                                               0xaabbcc, 0xddeeff, 0x010203};  // bottom row
    // The fields are width, height, bits a pixel, compression, information header size, used
    // colours, palette, 24-bit pixels and 8-bit indices. The other BMP tests fill them in the same
    // order.
    const std::string file = qvtest::bmpFile({3, 2, 24, 0, 40, 0, {}, pixels, {}});
    // The 54 bytes are a 14-byte file header and a 40-byte information header, which makes 78
    // bytes in all.
    ASSERT_EQ(file.size(), 54u + 2 * (9 + 3));  // two rows of 9 bytes plus 3 bytes padding
    qvtest::writeFile("rgb.bmp", file);

    DecodedImage image;
    ASSERT_EQ(readBmp("rgb.bmp", image), 1);
    EXPECT_EQ(image.width, 3);
    EXPECT_EQ(image.height, 2);
    EXPECT_EQ(pixelsOf(image), std::vector<unsigned int>(pixels.begin(), pixels.end()));
    // A successful read hands its pixel block to the caller, who returns it to the tracked heap.
    trackedFree(image.pixels, __LINE__, "test");
}

TEST_F(BmpTest, EightBitBottomUpAndTopDownGiveTheSamePicture) {
    const std::vector<std::uint32_t> palette = {0xff0000, 0x00ff00, 0x0000ff, 0x808080};
    // 5 pixels a row: the row data is padded from 5 to 8 bytes. Index 7 lies
    // beyond the 4 used colours and reads as black.
    const std::vector<std::uint8_t> indices = {0, 1, 2, 3, 0,  //
                                               3, 3, 7, 1, 1,  //
                                               2, 0, 0, 0, 2};
    std::vector<unsigned int> expected;
    // Index 7 must become 0 instead of whatever bytes follow the four palette entries in the file.
    for (std::uint8_t index : indices) expected.push_back(index < 4 ? palette[index] : 0);

    // A negative height marks rows stored top first. Both files are built from the same indices
    // and must give a height of 3 and the same pixels.
    for (int height : {3, -3}) {
        SCOPED_TRACE(height);
        qvtest::writeFile("pal.bmp", qvtest::bmpFile({5, height, 8, 0, 40, 4, palette, {}, indices}));
        DecodedImage image;
        ASSERT_EQ(readBmp("pal.bmp", image), 1);
        EXPECT_EQ(image.width, 5);
        EXPECT_EQ(image.height, 3);
        EXPECT_EQ(pixelsOf(image), expected);
        trackedFree(image.pixels, __LINE__, "test");
    }
}

// An 8-bit index reaches entry 255 at most, so a palette of 300 colours has 44 that no pixel can
// name. The file is still valid and must be read.
TEST_F(BmpTest, UsedColoursAbove256ReadsTheFirst256Entries) {
    std::vector<std::uint32_t> palette;
    // Entry 255 is 0x55ff00 and entry 256 is 0x550001. The low byte tells the entries past 255
    // from the first 256.
    for (std::uint32_t i = 0; i < 300; ++i) palette.push_back(0x550000 | (i & 0xff) << 8 | i >> 8);
    qvtest::writeFile("big.bmp", qvtest::bmpFile({2, 1, 8, 0, 40, 300, palette, {}, {0, 255}}));
    DecodedImage image;
    ASSERT_EQ(readBmp("big.bmp", image), 1);
    EXPECT_EQ(pixelsOf(image), (std::vector<unsigned int>{palette[0], palette[255]}));
    trackedFree(image.pixels, __LINE__, "test");
}

// The palette begins at byte 14 + 108 = 122 here, not at byte 54. A reader with a fixed offset
// would take header bytes for colours.
TEST_F(BmpTest, LargerInformationHeaderMovesThePalette) {
    // A 108-byte header: the palette starts right behind it.
    qvtest::writeFile("v4.bmp", qvtest::bmpFile({2, 1, 8, 0, 108, 2, {0x123456, 0x654321}, {}, {1, 0}}));
    DecodedImage image;
    ASSERT_EQ(readBmp("v4.bmp", image), 1);
    EXPECT_EQ(pixelsOf(image), (std::vector<unsigned int>{0x654321, 0x123456}));
    trackedFree(image.pixels, __LINE__, "test");
}

TEST_F(BmpTest, MissingPaddingAfterTheLastRowIsAccepted) {
    std::string file = qvtest::bmpFile({3, 2, 24, 0, 40, 0, {}, {1, 2, 3, 4, 5, 6}, {}});
    // Cuts the 78 bytes to 75, which is where the last row's 9 pixel bytes end. One byte less is
    // refused, as the case "cut in the last row" below shows.
    file.resize(file.size() - 3);
    qvtest::writeFile("short.bmp", file);
    DecodedImage image;
    ASSERT_EQ(readBmp("short.bmp", image), 1);
    EXPECT_EQ(pixelsOf(image), (std::vector<unsigned int>{1, 2, 3, 4, 5, 6}));
    trackedFree(image.pixels, __LINE__, "test");
}

// One file that readBmp refuses. `at` is compared only when `log` is not empty, so the silent
// cases carry a 0 that is not looked at.
struct BmpFailure {
    const char* name;
    std::string file;
    const char* log;  // the whole log the failure writes ("" = silent)
    long at;          // the byte of the file at fault
};

// Works on its own copy of the file. `count` must not exceed the file's size: the subtraction is
// unsigned and would wrap to a huge length.
std::string withoutLastBytes(std::string file, size_t count) {
    file.resize(file.size() - count);
    return file;
}

// The byte named is the header field at fault: 14 for the header size, 18 for the width, 28 for
// the bits a pixel and 30 for the compression. When the pixels do not fit, it is 54, where they
// start, or 74, the length of the file cut by 4 bytes.
TEST_F(BmpTest, RejectedFilesLogTheirReasonAndReturnNothing) {
    const std::vector<std::uint32_t> six = {1, 2, 3, 4, 5, 6};
    const std::vector<std::uint32_t> eight = {1, 2, 3, 4, 5, 6, 7, 8};
    std::string badSignature = qvtest::bmpFile({3, 2, 24, 0, 40, 0, {}, six, {}});
    badSignature[1] = 'X';
    // A width of 0x40000000 needs 3221225472 bytes a row, more than a signed 32-bit number holds.
    // The most negative height has no positive counterpart in an int, so turning its sign round
    // would overflow. It is written as a subtraction because the literal 2147483648 does not fit
    // an int.
    const BmpFailure cases[] = {
        {"4 bit", qvtest::bmpFile({4, 4, 4, 0, 40, 0, {}, {}, {}}), "\n DEBUG: Bitmap !(24 or 8 bit) cnt = 4 !", 28},
        {"32 bit", qvtest::bmpFile({4, 4, 32, 0, 40, 0, {}, {}, {}}), "\n DEBUG: Bitmap !(24 or 8 bit) cnt = 32 !", 28},
        {"RLE8", qvtest::bmpFile({2, 1, 8, 1, 40, 2, {0, 0}, {}, {0, 1}}), "\n DEBUG: Bitmap->Compress == TRUE !", 30},
        {"core header", qvtest::bmpFile({2, 4, 24, 0, 12, 0, {}, eight, {}}),
         "\n DEBUG: Bitmap header size 12 not supported !", 14},
        {"zero width", qvtest::bmpFile({0, 2, 24, 0, 40, 0, {}, {}, {}}),
         "\n DEBUG: Bitmap size ( 0 2 ) not supported !", 18},
        {"overflowing size", qvtest::bmpFile({0x40000000, 8, 24, 0, 40, 0, {}, {}, {}}),
         "\n DEBUG: Bitmap size ( 1073741824 8 ) not supported !", 18},
        {"most negative height", qvtest::bmpFile({1, -0x7fffffff - 1, 24, 0, 40, 0, {}, {}, {}}),
         "\n DEBUG: Bitmap size ( 1 -2147483648 ) not supported !", 18},
        {"larger than the file", qvtest::bmpFile({1000, 1000, 24, 0, 40, 0, {}, {}, {}}),
         "\n DEBUG: Bitmap size ( 1000 1000 ) exceeds the file !", 54},
        {"cut in the last row", withoutLastBytes(qvtest::bmpFile({3, 2, 24, 0, 40, 0, {}, six, {}}), 4),
         "\n DEBUG: Bitmap size ( 3 2 ) exceeds the file !", 74},
        {"wrong signature", badSignature, "", 0},
        {"shorter than the headers", qvtest::bmpFile({3, 2, 24, 0, 40, 0, {}, six, {}}).substr(0, 50), "", 0},
    };
    for (const BmpFailure& c : cases) {
        SCOPED_TRACE(c.name);
        // Messages of the case before would otherwise satisfy the searches below, or break the
        // check for a silent failure.
        std::remove("program.log");
        qvtest::writeFile("bad.bmp", c.file);
        // Starts at 7 x 7, so the zeros expected below prove that readBmp cleared the image and
        // did not just leave it alone.
        DecodedImage image{7, 7, nullptr};
        EXPECT_EQ(readBmp("bad.bmp", image), 0);
        EXPECT_EQ(image.width, 0);
        EXPECT_EQ(image.height, 0);
        EXPECT_EQ(image.pixels, nullptr);
        const std::string log = qvtest::logMessages();
        // An empty text stands for a silent failure, and then the log must have no messages at
        // all.
        if (*c.log) {
            EXPECT_NE(log.find(c.log), std::string::npos) << log;
            EXPECT_NE(log.find("\n DEBUG: Bitmap bad.bmp: at byte " + std::to_string(c.at) + " !"), std::string::npos)
                << log;
        } else {
            EXPECT_EQ(log, "");
        }
    }
    DecodedImage image;
    EXPECT_EQ(readBmp("no such file.bmp", image), 0);
}

// ---------------------------------------------------------------- JPEG

using JpegTest = ImageReaderTest;

// 16 x 16 colour picture of four flat quadrants.
std::vector<std::uint8_t> quadrantSamples() {
    // The index is (y / 8) * 2 + x / 8, so the pixel at x 12, y 3 takes colour 1, the green one.
    // The edges fall on the borders of the 8 x 8 blocks that JPEG codes.
    const std::uint8_t colours[4][3] = {{200, 30, 30}, {30, 200, 30}, {30, 30, 200}, {220, 220, 40}};
    std::vector<std::uint8_t> samples;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            for (int c = 0; c < 3; ++c) samples.push_back(colours[(y / 8) * 2 + x / 8][c]);
    return samples;
}

// The ramp runs from 0 to 230 in steps of 10 along each row, so columns out of place would exceed
// the tolerance of 6.
TEST_F(JpegTest, GreyImageGivesEqualRedGreenAndBlue) {
    std::vector<std::uint8_t> samples;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 24; ++x) samples.push_back(static_cast<std::uint8_t>(x * 10));
    qvtest::writeFile("grey.jpg", qvtest::jpegFile(24, 8, 1, samples));
    DecodedImage image;
    ASSERT_EQ(readJpeg("grey.jpg", image), 1);
    ASSERT_EQ(image.width, 24);
    ASSERT_EQ(image.height, 8);
    for (int i = 0; i < 24 * 8; ++i) {
        const unsigned int p = image.pixels[i];
        const int grey = p & 0xff;
        // Multiplying by 0x010101 repeats the byte in all three channels, 0x50 giving 0x505050.
        // The channels must agree exactly, while the grey itself may be off by a little because
        // JPEG is lossy.
        EXPECT_EQ(p, static_cast<unsigned int>(grey * 0x010101)) << i;
        EXPECT_NEAR(grey, samples[i], 6) << i;
    }
    trackedFree(image.pixels, __LINE__, "test");
}

// Reads one pixel inside each quadrant, away from the edges where lossy coding can mix
// neighbouring colours. The four colours differ enough to show swapped channels as well as swapped
// rows.
TEST_F(JpegTest, ColourImageKeepsRedGreenBlueOrderAndRows) {
    const std::vector<std::uint8_t> samples = quadrantSamples();
    qvtest::writeFile("rgb.jpg", qvtest::jpegFile(16, 16, 3, samples));
    DecodedImage image;
    ASSERT_EQ(readJpeg("rgb.jpg", image), 1);
    ASSERT_EQ(image.width, 16);
    ASSERT_EQ(image.height, 16);
    for (int y : {3, 12})
        for (int x : {3, 12}) {
            const unsigned int p = image.pixels[y * 16 + x];
            // The samples take three bytes a pixel and the decoded image one word, so x 12, y 3 is
            // word 60 and starts at sample 180.
            const std::uint8_t* want = &samples[(y * 16 + x) * 3];
            EXPECT_NEAR(static_cast<int>(p >> 16), want[0], 8) << x << "," << y;
            EXPECT_NEAR(static_cast<int>((p >> 8) & 0xff), want[1], 8) << x << "," << y;
            EXPECT_NEAR(static_cast<int>(p & 0xff), want[2], 8) << x << "," << y;
        }
    trackedFree(image.pixels, __LINE__, "test");
}

// Both files come from the same samples and differ only in the order their coefficients are
// stored. The decoded pixels are therefore compared exactly, without the tolerance of the tests
// above.
TEST_F(JpegTest, ProgressiveFileDecodesLikeItsBaselineTwin) {
    const std::vector<std::uint8_t> samples = quadrantSamples();
    qvtest::writeFile("base.jpg", qvtest::jpegFile(16, 16, 3, samples));
    qvtest::writeFile("prog.jpg", qvtest::jpegFile(16, 16, 3, samples, JpegMode::Progressive));
    DecodedImage base;
    DecodedImage progressive;
    ASSERT_EQ(readJpeg("base.jpg", base), 1);
    ASSERT_EQ(readJpeg("prog.jpg", progressive), 1);
    EXPECT_EQ(pixelsOf(progressive), pixelsOf(base));
    trackedFree(base.pixels, __LINE__, "test");
    trackedFree(progressive.pixels, __LINE__, "test");
}

// A progressive file may spread its coefficients over many scans, each one a further pass for the
// decoder. The reader gives up once there are more than 100 and returns no picture.
TEST_F(JpegTest, FileWithTooManyScansIsRefused) {
    qvtest::writeFile("scans.jpg", qvtest::jpegFile(16, 16, 3, quadrantSamples(), JpegMode::ScanPerCoefficient));
    DecodedImage image;
    EXPECT_EQ(readJpeg("scans.jpg", image), 0);
    EXPECT_EQ(image.pixels, nullptr);
    EXPECT_NE(qvtest::logMessages().find("\n FreeJPG: -- Too many scans ( more than 100 ) !"), std::string::npos) << qvtest::logMessages();
}

TEST_F(JpegTest, CmykImageIsUnsupported) {
    // Four components a sample pixel is neither grey nor RGB. The file itself is well formed, so
    // the refusal comes from the reader's own check and its message is the whole log.
    qvtest::writeFile("cmyk.jpg", qvtest::jpegFile(8, 8, 4, std::vector<std::uint8_t>(8 * 8 * 4, 90)));
    DecodedImage image;
    EXPECT_EQ(readJpeg("cmyk.jpg", image), 0);
    EXPECT_EQ(image.pixels, nullptr);
    EXPECT_EQ(qvtest::logMessages(), "\n FreeJPG: -- Unsupported num of components !");
}

// Offset of the first start-of-frame marker's height field.
size_t frameSizeOffset(const std::string& jpeg) { return jpeg.find("\xff\xc0") + 5; }

// The library's fatal errors must come back as a return value of 0 with an emptied image. The
// three files fail at different points: at the signature, inside the header and at a bad frame
// size.
TEST_F(JpegTest, LibraryErrorsAreLoggedAndReturnNothing) {
    const std::string good = qvtest::jpegFile(16, 16, 3, quadrantSamples());
    std::string zeroWidth = good;
    // Clears both bytes of the width, which follow the two bytes of the height.
    zeroWidth[frameSizeOffset(good) + 2] = 0;
    zeroWidth[frameSizeOffset(good) + 3] = 0;
    const std::pair<const char*, std::string> cases[] = {
        {"not a JPEG", "This is plain text, not a picture."},
        {"cut inside the header", good.substr(0, 40)},
        {"zero width", zeroWidth},
    };
    for (const auto& [name, file] : cases) {
        SCOPED_TRACE(name);
        std::remove("program.log");
        qvtest::writeFile("bad.jpg", file);
        DecodedImage image{5, 5, nullptr};
        EXPECT_EQ(readJpeg("bad.jpg", image), 0);
        EXPECT_EQ(image.width, 0);
        EXPECT_EQ(image.pixels, nullptr);
        const std::string log = qvtest::logMessages();
        EXPECT_NE(log.find("\n FreeJPG: -- Any error !"), std::string::npos) << log;
        // The library's message and the byte it had read up to.
        const size_t debug = log.find("\n DEBUG: JPEG bad.jpg: ");
        // If the line searched for above is absent, `debug` is npos and this search fails too, so
        // the one assertion below covers both parts.
        const size_t at = log.find(" at byte ", debug);
        ASSERT_NE(at, std::string::npos) << log;
        // The 9 skips the text " at byte " itself. The exact position is left to the library, but
        // it cannot lie beyond the end of the file.
        EXPECT_LE(std::stol(log.substr(at + 9)), static_cast<long>(file.size())) << log;
    }
}

TEST_F(JpegTest, ScanDataCutShortStillDecodesTheDeclaredSize) {
    // The library only warns about missing scan data and fills the rest.
    std::vector<std::uint8_t> samples;
    // Noisy samples compress badly, which makes the scan data the bulk of the file. Half the file
    // then still holds the complete headers and ends inside the scan.
    for (int i = 0; i < 64 * 64 * 3; ++i) samples.push_back(static_cast<std::uint8_t>(i * 7919 % 251));
    const std::string good = qvtest::jpegFile(64, 64, 3, samples);
    qvtest::writeFile("cut.jpg", good.substr(0, good.size() / 2));
    DecodedImage image;
    // By default libjpeg prints its warnings to stderr. Capturing it shows that the reader sends
    // them to the log instead.
    testing::internal::CaptureStderr();
    ASSERT_EQ(readJpeg("cut.jpg", image), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the warning is the log's, with the file's name";
    EXPECT_EQ(image.width, 64);
    EXPECT_EQ(image.height, 64);
    EXPECT_EQ(qvtest::logMessages(), "\n PROGRAM: -- WARNING: picture [cut.jpg]: Premature end of JPEG file ");
    trackedFree(image.pixels, __LINE__, "test");
}

// A header may claim a picture far larger than the data that follows could
// code (at least a bit for every 8 x 8 block): refused before its memory is
// taken. The same claim over data that could code it is decoded.
TEST_F(JpegTest, FrameLargerThanItsDataCouldFillIsRefused) {
    const std::string small = qvtest::jpegFile(16, 16, 3, quadrantSamples());
    std::string huge = small;
    const size_t at = frameSizeOffset(huge);
    // Sets the high bytes of height and width to 0x20 and the low ones to 0. At 1024 x 1024 blocks
    // this claims at least 131072 bytes of data, while the scan still codes 16 x 16 pixels.
    huge[at] = huge[at + 2] = 0x20;  // 8192 x 8192
    huge[at + 1] = huge[at + 3] = 0;
    qvtest::writeFile("claims.jpg", huge);
    DecodedImage image;
    EXPECT_EQ(readJpeg("claims.jpg", image), 0);
    EXPECT_EQ(image.pixels, nullptr);
    const std::string log = qvtest::logMessages();
    // The message is matched in two parts because the byte count between them depends on how the
    // encoder packed the file.
    EXPECT_NE(log.find("\n FreeJPG: -- Image ( 8192 8192 ) larger than its "), std::string::npos) << log;
    EXPECT_NE(log.find(" bytes of data could fill !"), std::string::npos) << log;

    // 512 x 512 of flat colour codes into a few kilobytes: far below a bit a
    // pixel, well above a bit a block.
    const std::string flat = qvtest::jpegFile(512, 512, 1, std::vector<std::uint8_t>(512 * 512, 128));
    // The 512 x 512 pixels are 4096 blocks and need at least 512 bytes. This guards against a
    // limit so strict that it refuses flat pictures.
    qvtest::writeFile("flat.jpg", flat);
    ASSERT_EQ(readJpeg("flat.jpg", image), 1) << flat.size() << " bytes";
    trackedFree(image.pixels, __LINE__, "test");
}

TEST_F(JpegTest, OversizedFrameIsRefusedBeforeDecoding) {
    std::string file = qvtest::jpegFile(16, 16, 3, quadrantSamples());
    const size_t at = frameSizeOffset(file);
    // Writes the bytes 0xfd 0xe8 twice, for 253 * 256 + 232 = 65000 on each side. That is below
    // libjpeg's own limit of 65500, so the reader's size check has to refuse it. Its message also
    // shows that the size is judged before the amount of data.
    for (int i = 0; i < 4; ++i) file[at + i] = static_cast<char>(i % 2 ? 0xe8 : 0xfd);  // 65000 x 65000
    qvtest::writeFile("huge.jpg", file);
    DecodedImage image;
    EXPECT_EQ(readJpeg("huge.jpg", image), 0);
    EXPECT_NE(qvtest::logMessages().find("\n FreeJPG: -- Image too large ( 65000 65000 ) !"), std::string::npos) << qvtest::logMessages();
}

TEST_F(JpegTest, MissingFileIsLoggedByName) {
    DecodedImage image;
    EXPECT_EQ(readJpeg("nothing here.jpg", image), 0);
    EXPECT_NE(qvtest::logMessages().find("\n FreeJPG: -- Cannot open nothing here.jpg "), std::string::npos) << qvtest::logMessages();
}

// ---------------------------------------------------------------- GIF

using GifTest = ImageReaderTest;

// What one decode left behind. After a success `image.pixels` points to a block already given
// back, so tests compare the copy in `pixels`. After a failure `image` is as decodeGif left it,
// and `pixels` is empty.
struct GifResult {
    int ok = 0;
    GifImage image{};
    unsigned char palette[768];
    std::vector<std::uint8_t> pixels;
};

GifResult decode(const std::string& file) {
    qvtest::writeFile("image.gif", file);
    GifResult result;
    // Fills the palette with a value other than 0, so entries that a test expects to be black must
    // have been written by the decoder.
    std::fill(std::begin(result.palette), std::end(result.palette), 0xee);
    result.ok = decodeGif("image.gif", result.image, result.palette);
    if (result.ok) {
        result.pixels.assign(result.image.pixels, result.image.pixels + result.image.width * result.image.height);
        trackedFree(result.image.pixels, __LINE__, "test");
    }
    return result;
}

// Entry 2 is 7, 12, 17. The three steps differ, so a shifted entry or swapped channels do not
// compare equal. Large entries wrap round at 256.
std::vector<std::uint8_t> rampTable(int entries) {
    std::vector<std::uint8_t> table;
    for (int i = 0; i < entries; ++i) {
        table.push_back(static_cast<std::uint8_t>(i * 3 + 1));
        table.push_back(static_cast<std::uint8_t>(i * 5 + 2));
        table.push_back(static_cast<std::uint8_t>(i * 7 + 3));
    }
    return table;
}

// Sixteen colours fill 48 of the palette's 768 bytes, and the other 240 entries must be set to 0.
TEST_F(GifTest, Gif87aWithSixteenColourTableLeavesTheRestOfThePaletteBlack) {
    GifLayout layout;
    layout.width = 8;
    layout.height = 4;
    layout.globalTable = rampTable(16);
    layout.minCodeSize = 4;
    std::vector<std::uint8_t> indices;
    // 7 and 16 share no factor, so each run of 16 pixels goes through all sixteen indices.
    for (int i = 0; i < 32; ++i) indices.push_back(static_cast<std::uint8_t>((i * 7) % 16));

    GifResult result = decode(qvtest::gifImage(layout, indices));
    ASSERT_EQ(result.ok, 1);
    EXPECT_EQ(result.image.width, 8);
    EXPECT_EQ(result.image.height, 4);
    EXPECT_EQ(result.pixels, indices);
    EXPECT_TRUE(std::equal(layout.globalTable.begin(), layout.globalTable.end(), result.palette));
    EXPECT_TRUE(std::all_of(result.palette + 48, result.palette + 768, [](unsigned char b) { return b == 0; }));
}

// An image of 8192 x 8192 pixels from a few bytes of LZW data: no code
// stands for more than 4096 pixels, so the header is refused before the
// picture's memory is taken.
TEST_F(GifTest, ImageLargerThanItsDataCouldFillIsRefused) {
    GifLayout layout;
    layout.width = 8192;
    layout.height = 8192;
    layout.globalTable = rampTable(4);
    layout.minCodeSize = 2;
    // Each pair is a code and its width in bits. With a minimum code size of 2, code 4 clears the
    // table and code 5 ends the data, so this stream holds no pixel.
    const std::string file = qvtest::gifFile(layout, qvtest::gifPackCodes({{4, 3}, {5, 3}}));
    EXPECT_LT(file.size(), 64u);
    GifResult result = decode(file);
    EXPECT_EQ(result.ok, 0);
    // At least 16384 codes would be needed for 67108864 pixels. Byte 30 is the width field: 13
    // bytes of signature and screen descriptor, 12 of colour table, then 5 into the image
    // descriptor.
    EXPECT_NE(qvtest::logMessages().find("GIF image.gif: image larger than its data could fill at byte 30 !"), std::string::npos)
        << qvtest::logMessages();
}

// An explicit end code before the last pixel is accepted and the rest of the image is 0. Data that
// merely stops short is refused, as BrokenFilesFailWithTheirReasonAndPosition shows.
TEST_F(GifTest, ClearThenEndGivesAnAllZeroImageOfTheDeclaredSize) {
    GifLayout layout;
    layout.width = 5;
    layout.height = 3;
    layout.globalTable = rampTable(4);
    layout.minCodeSize = 2;
    GifResult result = decode(qvtest::gifFile(layout, qvtest::gifPackCodes({{4, 3}, {5, 3}})));
    ASSERT_EQ(result.ok, 1);
    EXPECT_EQ(result.image.width, 5);
    EXPECT_EQ(result.image.height, 3);
    EXPECT_EQ(result.pixels, std::vector<std::uint8_t>(15, 0));
}

// One picture to encode and decode again. `minCodeSize` also sets the number of colours, 2 giving
// 4, and `clearWhenFull` tells the encoder whether to clear a full code table or keep using it.
struct RoundTrip {
    const char* name;
    int width;
    int height;
    int minCodeSize;
    bool interlaced;
    bool clearWhenFull;
    int pattern;  // 0 uniform, 1 row number, 2 pseudo-random
};

// Makes the indices for one case. The seed is fixed, so a failing picture is the same on every
// run.
std::vector<std::uint8_t> patternIndices(const RoundTrip& c) {
    std::vector<std::uint8_t> indices;
    unsigned int state = 12345;
    const int colours = 1 << c.minCodeSize;
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
            state = state * 1103515245u + 12345u;
            // Takes the upper bits of the state because the low bits of such a generator repeat
            // after a short period. Numbering the rows makes a row put in the wrong place visible,
            // which is what the interlaced cases need.
            const int value = c.pattern == 0 ? 1 : c.pattern == 1 ? y : static_cast<int>(state >> 16);
            // Keeps the index inside the colour table: with 4 colours, a value of 6 becomes 2.
            indices.push_back(static_cast<std::uint8_t>(value % colours));
        }
    return indices;
}

TEST_F(GifTest, EncodedImagesDecodeToTheSameIndices) {
    // The 16384 pseudo-random pixels of the large cases are enough to fill the 4096 codes of an
    // LZW table. Interlaced rows come in passes starting at rows 0, 4, 2 and 1. A picture of 3
    // rows stores them as 0, 2, 1, and its second pass is empty.
    const RoundTrip cases[] = {
        // Long strings: every code extends the previous one (the code-equals-next-free case).
        {"uniform", 64, 64, 2, false, true, 0},
        {"two colours, code size grows early", 33, 9, 2, false, true, 2},
        {"table fills, clear follows", 128, 128, 8, false, true, 2},
        {"table fills and stays full", 128, 128, 8, false, false, 2},
        {"interlaced, odd height", 7, 19, 5, true, true, 1},
        {"interlaced, fewer rows than passes", 3, 3, 2, true, true, 1},
        {"interlaced single row", 4, 1, 2, true, true, 1},
    };
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.name);
        GifLayout layout;
        layout.width = c.width;
        layout.height = c.height;
        // The table has exactly as many entries as the minimum code size can name, so the
        // pattern's indices all have a colour.
        layout.globalTable = rampTable(1 << c.minCodeSize);
        layout.minCodeSize = c.minCodeSize;
        layout.interlaced = c.interlaced;
        const std::vector<std::uint8_t> indices = patternIndices(c);
        GifResult result = decode(qvtest::gifImage(layout, indices, c.clearWhenFull));
        ASSERT_EQ(result.ok, 1) << qvtest::logMessages();
        EXPECT_EQ(result.pixels, indices);
    }
}

TEST_F(GifTest, ExtensionBlocksAreSkippedAndTheLocalTableWins) {
    GifLayout layout;
    layout.signature = "GIF89a";
    layout.width = 4;
    layout.height = 2;
    layout.globalTable = rampTable(4);
    layout.localTable = rampTable(8);
    // Flipping the top bit makes every byte of the local table differ from the same byte of the
    // global one, so a decoder using the wrong table fails the comparison.
    for (size_t i = 0; i < layout.localTable.size(); ++i) layout.localTable[i] ^= 0x80;
    layout.minCodeSize = 3;
    // The lengths are given because the data contains zero bytes, where a plain C string would
    // end. The comment's 300 bytes exceed the 255 a sub-block can hold, so skipping it means
    // following the chain of sub-blocks to its end.
    layout.extensions = {
        qvtest::gifExtension(0xf9, std::string("\x04\x00\x00\x00", 4)),     // graphic control
        qvtest::gifExtension(0xff, std::string("NETSCAPE2.0\x03\x01\x00\x00", 15)),  // application
        qvtest::gifExtension(0xfe, std::string(300, 'c')),                 // comment of two sub-blocks
    };
    // Indices 4 to 7 exist only in the local table of 8 colours, as the global one has 4.
    const std::vector<std::uint8_t> indices = {7, 6, 5, 4, 3, 2, 1, 0};
    GifResult result = decode(qvtest::gifImage(layout, indices));
    ASSERT_EQ(result.ok, 1) << qvtest::logMessages();
    EXPECT_EQ(result.pixels, indices);
    EXPECT_TRUE(std::equal(layout.localTable.begin(), layout.localTable.end(), result.palette));
    // The local table fills 24 bytes. Nothing of the global table may remain behind it.
    EXPECT_TRUE(std::all_of(result.palette + 24, result.palette + 768, [](unsigned char b) { return b == 0; }));

    // Without a global table the local one follows the screen descriptor directly.
    layout.globalTable.clear();
    result = decode(qvtest::gifImage(layout, indices));
    ASSERT_EQ(result.ok, 1) << qvtest::logMessages();
    EXPECT_EQ(result.pixels, indices);
    EXPECT_TRUE(std::equal(layout.localTable.begin(), layout.localTable.end(), result.palette));
}

TEST_F(GifTest, DataThatEndsAfterTheLastPixelIsComplete) {
    GifLayout layout;
    layout.width = 2;
    layout.height = 2;
    layout.globalTable = rampTable(4);
    layout.minCodeSize = 2;
    // clear, 1, 2, 3, 0 and no end code (the table reaches 8 entries after
    // the 3, so the 0 takes 4 bits); the file also stops before the block
    // terminator and trailer.
    const std::string codes = qvtest::gifPackCodes({{4, 3}, {1, 3}, {2, 3}, {3, 3}, {0, 4}});
    std::string file = qvtest::gifFile(layout, codes);
    // Drops the block terminator and the trailer, which leaves the two bytes of codes as the end
    // of the file.
    file.resize(file.size() - 2);
    GifResult result = decode(file);
    ASSERT_EQ(result.ok, 1) << qvtest::logMessages();
    EXPECT_EQ(result.pixels, (std::vector<std::uint8_t>{1, 2, 3, 0}));

    // More pixels than the image holds: the rest is ignored.
    result = decode(qvtest::gifFile(layout, qvtest::gifPackCodes({{4, 3}, {1, 3}, {2, 3}, {3, 3}, {0, 4}, {1, 4},
                                                                 {8, 4}, {5, 4}})));
    ASSERT_EQ(result.ok, 1) << qvtest::logMessages();
    // Of the extra codes, 1 is a single pixel and 8 stands for the string 3, 0 made just before.
    // Written out, they would run three pixels past the end of the picture's block.
    EXPECT_EQ(result.pixels, (std::vector<std::uint8_t>{1, 2, 3, 0}));

    // The code that equals the next free one: the previous string plus its first index.
    layout.width = 3;
    layout.height = 1;
    // After the clear, codes 6 and up are free. Code 1 gives one pixel, and code 6 is used before
    // the decoder has entered it, so it must mean 1 followed by 1.
    result = decode(qvtest::gifFile(layout, qvtest::gifPackCodes({{4, 3}, {1, 3}, {6, 3}, {5, 3}})));
    ASSERT_EQ(result.ok, 1) << qvtest::logMessages();
    EXPECT_EQ(result.pixels, (std::vector<std::uint8_t>{1, 1, 1}));
}

// One file that decodeGif refuses. `reason` and `at` are put into the complete log line, which has
// to match exactly.
struct GifFailure {
    const char* name;
    std::string file;
    const char* reason;
    long at;  // the byte the log names
};

TEST_F(GifTest, BrokenFilesFailWithTheirReasonAndPosition) {
    GifLayout layout;
    layout.width = 4;
    layout.height = 4;
    layout.globalTable = rampTable(4);
    layout.minCodeSize = 2;
    const std::vector<std::uint8_t> indices(16, 3);
    const std::string good = qvtest::gifImage(layout, indices);
    // Encodes the same 16 indices again with one header field changed, leaving `layout` as it was
    // for the other cases.
    auto variant = [&](auto change) {
        GifLayout copy = layout;
        change(copy);
        return qvtest::gifImage(copy, indices);
    };
    // Wraps hand-written codes in the 4 x 4 layout, for streams that the encoder would not
    // produce.
    auto codes = [&](std::vector<std::pair<int, int>> list) {
        return qvtest::gifFile(layout, qvtest::gifPackCodes(list));
    };
    std::string badSignature = good;
    // Turns the version digits into 88, which is neither of the two GIF versions, 87a and 89a.
    badSignature[4] = '8';
    std::string codeSize1 = good;
    // The image descriptor starts at 13 + 12 = 25 and takes 10 bytes, so the code size is byte 35.
    codeSize1[13 + 12 + 10] = 1;
    std::string codeSize10 = good;
    codeSize10[13 + 12 + 10] = 10;
    std::string unknownBlock = good;
    // Byte 25 is the comma that introduces the image. With another letter there, no image is
    // found.
    unknownBlock[13 + 12] = 'X';
    const std::string imageStart = good.substr(0, 13 + 12 + 11);  // up to the first sub-block

    // The byte named is where the fault lies: the signature, the unknown
    // block's introducer, the image size, the code size, the file's end, or
    // the read position when the LZW data went wrong.
    const long size = static_cast<long>(good.size());
    // The sub-block's length is byte 36 and its codes start at 37. The codes 4, 1, 7 take 9 bits,
    // so the 7, one above the next free code 6, ends in byte 38. A 6 straight after the clear lies
    // in byte 37 and has no string before it to extend. The codes 4, 1, 2 end in byte 38, and the
    // terminator at 39 is where the data runs out.
    const GifFailure cases[] = {
        {"signature", badSignature, "bad signature", 0},
        {"minimum code size 1", codeSize1, "bad LZW code size", 35},
        {"minimum code size 10", codeSize10, "bad LZW code size", 35},
        {"zero width", variant([](GifLayout& s) { s.width = 0; }), "bad image size", 30},
        {"above the pixel limit", variant([](GifLayout& s) { s.width = s.height = 65535; }), "bad image size", 30},
        {"unknown block", unknownBlock, "no image", 25},
        {"trailer before any image", good.substr(0, 13 + 12) + ";", "no image", 25},
        {"cut in the screen descriptor", good.substr(0, 10), "file ends early", 10},
        {"cut in the colour table", good.substr(0, 20), "file ends early", 20},
        {"cut in the image descriptor", good.substr(0, 30), "file ends early", 30},
        {"no data after the code size", imageStart, "image data ends early", 36},
        {"code above the next free code", codes({{4, 3}, {1, 3}, {7, 3}}), "corrupt LZW data", 38},
        {"table code right after a clear", codes({{4, 3}, {6, 3}}), "corrupt LZW data", 37},
        {"terminator before the last pixel", codes({{4, 3}, {1, 3}, {2, 3}}), "image data ends early", 39},
        {"file ends inside the data", good.substr(0, good.size() - 4), "image data ends early", size - 4},
    };
    for (const GifFailure& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove("program.log");
        GifResult result = decode(c.file);
        EXPECT_EQ(result.ok, 0);
        EXPECT_EQ(result.image.width, 0);
        EXPECT_EQ(result.image.pixels, nullptr);
        // Compares the whole log, so a broken file may leave one message and no more.
        EXPECT_EQ(qvtest::logMessages(),
                  std::string("\n DEBUG: GIF image.gif: ") + c.reason + " at byte " + std::to_string(c.at) + " !");
    }
    GifImage image;
    unsigned char palette[768];
    EXPECT_EQ(decodeGif("missing.gif", image, palette), 0);
    EXPECT_NE(qvtest::logMessages().find("\n DEBUG: GIF missing.gif: cannot read the file !"), std::string::npos);
}

// ---------------------------------------------------------------- PNG

class PngTest : public ImageReaderTest {
protected:
    // One GL context serves all tests of the suite, so GL state that a test changes carries over
    // to the next unless it is set back.
    static void SetUpTestSuite() { gl_ = std::make_unique<qvtest::GlContext>(); }
    static void TearDownTestSuite() { gl_.reset(); }

    void SetUp() override {
        ImageReaderTest::SetUp();
        // A fatal failure here skips the test's body, but TearDown still runs.
        ASSERT_TRUE(gl_->ok()) << gl_->error();
        glGenTextures(1, &texture_);
        // pngLoad uploads into whichever texture is bound. A new one for each test means that no
        // level is defined until a load succeeds.
        glBindTexture(GL_TEXTURE_2D, texture_);
        // The callback is kept by the loader between calls, so it is reset here and in TearDown to
        // keep one test's choice from reaching another.
        pngSetAlphaCallback(nullptr);
    }

    void TearDown() override {
        glDeleteTextures(1, &texture_);
        pngSetAlphaCallback(nullptr);
        unsetenv("VIEWING_GAMMA");
        // Makes each test check that neither the loader nor the test itself left a GL error
        // behind.
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        ImageReaderTest::TearDown();
    }

    // Writes `layout` and loads it into the bound texture.
    int load(const PngLayout& layout, PngTransparency transparency, PngInfo* info = nullptr,
             PngMipmaps mipmaps = PngMipmaps::None, bool compress = false) {
        // Every load overwrites the same file and goes to the texture bound at that moment,
        // replacing what an earlier load in the test put there.
        qvtest::writeFile("image.png", qvtest::pngFile(layout));
        return pngLoad("image.png", mipmaps, transparency, info, compress);
    }

    // GL reports a width of 0 for a level that was never defined. The tests use this to show that
    // a mipmap level is absent or that nothing was uploaded.
    static GLint levelParameter(int level, GLenum name) {
        GLint value = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, level, name, &value);
        return value;
    }

    // Texture level as RGBA bytes.
    static std::vector<std::uint8_t> readBack(int level = 0) {
        std::vector<std::uint8_t> pixels(levelParameter(level, GL_TEXTURE_WIDTH) *
                                         levelParameter(level, GL_TEXTURE_HEIGHT) * 4);
        // With a pack alignment of 8, a row of one RGBA pixel would take 8 bytes and several such
        // rows would run past the vector, which is sized without padding.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }

    static std::unique_ptr<qvtest::GlContext> gl_;
    GLuint texture_ = 0;
};

std::unique_ptr<qvtest::GlContext> PngTest::gl_;

// `rows` holds the bare samples from the top row down, without padding between rows. Samples of 16
// bits are given high byte first.
PngLayout png(int width, int height, int colourType, int bitDepth, std::vector<std::uint8_t> rows) {
    PngLayout layout;
    layout.width = width;
    layout.height = height;
    layout.colourType = colourType;
    layout.bitDepth = bitDepth;
    layout.rows = std::move(rows);
    return layout;
}

// Returns 0 for pure black and 200 for any other colour. As 200 is neither 0 nor 255, it cannot be
// mistaken for an alpha value filled in by default.
unsigned char blackIsClear(unsigned char r, unsigned char g, unsigned char b) { return r | g | b ? 200 : 0; }

TEST_F(PngTest, ImageWithoutAlphaTakesItFromTheCallback) {
    pngSetAlphaCallback(blackIsClear);
    PngInfo info{};
    ASSERT_EQ(load(png(2, 2, PNG_COLOR_TYPE_RGB, 8, {0, 0, 0, 255, 0, 0, 0, 255, 0, 10, 20, 30}),
                   PngTransparency::Callback, &info),
              1);
    EXPECT_EQ(readBack(), (std::vector<std::uint8_t>{0, 0, 0, 0, 255, 0, 0, 200, 0, 255, 0, 200, 10, 20, 30, 200}));
    EXPECT_EQ(info.width, 2);
    EXPECT_EQ(info.height, 2);
    EXPECT_EQ(info.depth, 8);
    // `alpha` tells whether the file itself carried transparency, so it stays 0 although the
    // callback gave the texture an alpha channel.
    EXPECT_EQ(info.alpha, 0);
    EXPECT_EQ(info.textureWidth, 2);
    EXPECT_EQ(info.textureHeight, 2);
}

TEST_F(PngTest, AlphaChannelsAndTransparentPaletteEntriesAreKept) {
    pngSetAlphaCallback(blackIsClear);
    PngInfo info{};
    ASSERT_EQ(load(png(2, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, {0, 0, 0, 77, 9, 8, 7, 255}), PngTransparency::Callback,
                   &info),
              1);
    // The callback would have given the black pixel 0 and the other 200. Keeping 77 and 255 shows
    // that it is not asked when the file has alpha of its own.
    EXPECT_EQ(readBack(), (std::vector<std::uint8_t>{0, 0, 0, 77, 9, 8, 7, 255}));
    EXPECT_EQ(info.alpha, 1);

    PngLayout palette = png(4, 1, PNG_COLOR_TYPE_PALETTE, 8, {2, 0, 1, 1});
    palette.palette = {10, 20, 30, 40, 50, 60, 70, 80, 90};
    // Covers two of the three colours. Entry 2 has no alpha in the file and must come out opaque,
    // so the first pixel, which uses it, ends in 255.
    palette.paletteAlpha = {0, 128};
    ASSERT_EQ(load(palette, PngTransparency::Callback, &info), 1);
    EXPECT_EQ(readBack(),
              (std::vector<std::uint8_t>{70, 80, 90, 255, 10, 20, 30, 0, 40, 50, 60, 128, 40, 50, 60, 128}));
    EXPECT_EQ(info.alpha, 1);

    // Grey with alpha, 16 bits a sample: grey spreads to red, green and blue.
    ASSERT_EQ(load(png(1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 16, {0x40, 0x00, 0x80, 0x00}), PngTransparency::Callback, &info),
              1);
    // Each 16-bit sample is reduced to 8 bits: 0x4000 becomes 0x40 and 0x8000 becomes 0x80.
    EXPECT_EQ(readBack(), (std::vector<std::uint8_t>{0x40, 0x40, 0x40, 0x80}));
    EXPECT_EQ(info.depth, 16);
}

// SetUp has cleared the callback, so the last case asks for callback mode without one. The pixel
// is then opaque, but the texture still gets an alpha channel.
TEST_F(PngTest, TransparencyModesChooseTheUploadFormat) {
    const PngLayout rgb = png(1, 1, PNG_COLOR_TYPE_RGB, 8, {1, 2, 3});
    const PngLayout rgba = png(1, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, {1, 2, 3, 4});
    struct Case {
        const char* name;
        // A reference to one of the two layouts above, which must outlive the table of cases.
        const PngLayout& layout;
        PngTransparency transparency;
        std::vector<std::uint8_t> pixel;  // read back as RGBA
        bool hasAlpha;
    };
    const Case cases[] = {
        {"RGB, alpha mode", rgb, PngTransparency::Alpha, {1, 2, 3, 255}, false},
        {"RGBA, alpha mode", rgba, PngTransparency::Alpha, {1, 2, 3, 4}, true},
        {"RGBA, solid", rgba, PngTransparency::Solid, {1, 2, 3, 255}, false},
        {"RGB, callback", rgb, PngTransparency::Callback, {1, 2, 3, 255}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(load(c.layout, c.transparency), 1);
        EXPECT_EQ(readBack(), c.pixel);
        // An opaque pixel reads back as 255 with or without an alpha channel, so the channel's
        // size is checked apart from the pixel.
        EXPECT_EQ(levelParameter(0, GL_TEXTURE_ALPHA_SIZE) > 0, c.hasAlpha);
    }
}

TEST_F(PngTest, HundredSquareImageIsScaledToTheNextPowerOfTwo) {
    // Every source pixel is distinct, so each texel shows which one it took.
    PngLayout layout = png(100, 100, PNG_COLOR_TYPE_RGB, 8, {});
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) layout.rows.insert(layout.rows.end(), {std::uint8_t(x), std::uint8_t(y), 7});
    PngInfo info{};
    ASSERT_EQ(load(layout, PngTransparency::Alpha, &info), 1);
    EXPECT_EQ(info.width, 100);
    EXPECT_EQ(info.height, 100);
    EXPECT_EQ(info.textureWidth, 128);
    EXPECT_EQ(info.textureHeight, 128);
    const std::vector<std::uint8_t> texels = readBack();
    ASSERT_EQ(texels.size(), 128u * 128 * 4);
    for (int i = 0; i < 128; ++i)
        for (int j = 0; j < 128; ++j) {
            const std::uint8_t* t = &texels[(i * 128 + j) * 4];
            // Red holds the source column and green the source row. Texel 64 takes column 50 and
            // texel 127 takes 99, rounded down, with no mixing of neighbours.
            ASSERT_EQ(t[0], j * 100 / 128) << i << "," << j;
            ASSERT_EQ(t[1], i * 100 / 128) << i << "," << j;
        }
}

TEST_F(PngTest, SideAboveTheMaximumTextureSizeShrinksToIt) {
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    // A quarter wider than the driver's limit: for a limit of 16384 the picture is 20480 wide and
    // has to shrink by a fifth.
    const int width = maxSize + maxSize / 4;
    PngLayout layout = png(width, 1, PNG_COLOR_TYPE_GRAY, 8, {});
    for (int x = 0; x < width; ++x) layout.rows.push_back(x < width / 2 ? 10 : 250);
    PngInfo info{};
    ASSERT_EQ(load(layout, PngTransparency::Solid, &info), 1);
    EXPECT_EQ(info.width, width);
    EXPECT_EQ(info.textureWidth, maxSize);
    EXPECT_EQ(info.textureHeight, 1);
    const std::vector<std::uint8_t> texels = readBack();
    EXPECT_EQ(texels[0], 10);
    // Looks at the texels on both sides of the middle and leaves out the middle one itself, where
    // the dark and the light half meet.
    EXPECT_EQ(texels[(maxSize / 2 - 1) * 4], 10);
    EXPECT_EQ(texels[(maxSize / 2 + 1) * 4], 250);
    EXPECT_EQ(texels[(maxSize - 1) * 4], 250);
}

TEST_F(PngTest, MipmapLevelsHalveDownToOnePixel) {
    // 4 x 2 grey: level 1 averages 2 x 2 blocks, level 2 the two halves.
    PngLayout layout = png(4, 2, PNG_COLOR_TYPE_GRAY, 8, {0, 100, 200, 201,  //
                                                 40, 60, 100, 100});
    ASSERT_EQ(load(layout, PngTransparency::Solid, nullptr, PngMipmaps::Build), 1);
    EXPECT_EQ(levelParameter(1, GL_TEXTURE_WIDTH), 2);
    EXPECT_EQ(levelParameter(1, GL_TEXTURE_HEIGHT), 1);
    EXPECT_EQ(levelParameter(2, GL_TEXTURE_WIDTH), 1);
    EXPECT_EQ(levelParameter(2, GL_TEXTURE_HEIGHT), 1);
    EXPECT_EQ(levelParameter(3, GL_TEXTURE_WIDTH), 0);
    // The left block is (0 + 100 + 40 + 60) / 4 = 50 and the right one 601 / 4, rounded down to
    // 150. Level 2 averages these two to 100.
    EXPECT_EQ(readBack(1), (std::vector<std::uint8_t>{50, 50, 50, 255, 150, 150, 150, 255}));
    EXPECT_EQ(readBack(2), (std::vector<std::uint8_t>{100, 100, 100, 255}));

    // The first texture still has its levels 1 and 2, which a load without mipmaps need not
    // remove. A new texture shows what this load alone defines.
    GLuint plain = 0;
    glGenTextures(1, &plain);
    glBindTexture(GL_TEXTURE_2D, plain);
    ASSERT_EQ(load(layout, PngTransparency::Solid, nullptr, PngMipmaps::None), 1);
    EXPECT_EQ(levelParameter(0, GL_TEXTURE_WIDTH), 4);
    EXPECT_EQ(levelParameter(1, GL_TEXTURE_WIDTH), 0);
    glDeleteTextures(1, &plain);
}

TEST_F(PngTest, RowsUploadWithAlignmentOneWhichIsRestoredAfterwards) {
    // 2 x 2 RGB rows are 6 bytes: read with alignment 4 or 8 the second row would shift.
    const PngLayout layout = png(2, 2, PNG_COLOR_TYPE_RGB, 8, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    // Neither value is 1, which the upload needs, nor GL's default of 4. A loader that put back a
    // fixed value would therefore fail.
    for (GLint alignment : {8, 2}) {
        glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
        ASSERT_EQ(load(layout, PngTransparency::Alpha), 1);
        GLint after = 0;
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &after);
        EXPECT_EQ(after, alignment);
        EXPECT_EQ(readBack(), (std::vector<std::uint8_t>{1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255}));
    }
    // Back to GL's default, since the next tests share this context.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

TEST_F(PngTest, CompressionFlagCompressesEveryLevel) {
    const PngLayout rgb = png(8, 8, PNG_COLOR_TYPE_RGB, 8, std::vector<std::uint8_t>(8 * 8 * 3, 90));
    const PngLayout rgba = png(8, 8, PNG_COLOR_TYPE_RGB_ALPHA, 8, std::vector<std::uint8_t>(8 * 8 * 4, 90));
    for (bool withAlpha : {false, true}) {
        SCOPED_TRACE(withAlpha ? "RGBA" : "RGB");
        ASSERT_EQ(load(withAlpha ? rgba : rgb, PngTransparency::Alpha, nullptr, PngMipmaps::Build, true), 1);
        // An 8 x 8 picture has the levels 8, 4, 2 and 1. The last two are smaller than the 4 x 4
        // blocks that the usual compressed formats work in, and must be compressed all the same.
        for (int level = 0; level <= 3; ++level) {
            EXPECT_EQ(levelParameter(level, GL_TEXTURE_COMPRESSED), GL_TRUE) << level;
            EXPECT_EQ(levelParameter(level, GL_TEXTURE_ALPHA_SIZE) > 0, withAlpha) << level;
        }
        // Loads the same picture into the same texture without the flag, to show that compression
        // comes from the flag and does not stick to the texture.
        ASSERT_EQ(load(withAlpha ? rgba : rgb, PngTransparency::Alpha, nullptr, PngMipmaps::Build, false), 1);
        EXPECT_EQ(levelParameter(0, GL_TEXTURE_COMPRESSED), GL_FALSE);
        EXPECT_EQ(levelParameter(0, GL_TEXTURE_INTERNAL_FORMAT), withAlpha ? GL_RGBA : GL_RGB);
    }
}

// The expected values follow an exponent of viewing gamma / (2.2 * file gamma), with an unset or
// unreadable variable counting as 1. For "2.2" without gAMA the exponent is 2.2 and 128 darkens to
// 56. For a file gamma of 1 with the variable unset it is 1 / 2.2, and 128 brightens to 186.
TEST_F(PngTest, GammaFollowsTheFileAndViewingGamma) {
    struct Case {
        const char* viewingGamma;  // null: unset
        double fileGamma;          // 0: no gAMA chunk
        int expected;
    };
    // A file without gAMA counts as gamma 1/2.2, which a 2.2 screen shows as it is.
    const Case cases[] = {
        {nullptr, 0.0, 128},
        {"1.0", 0.0, 128},
        {"2.2", 0.0, static_cast<int>(std::lround(255 * std::pow(128 / 255.0, 2.2)))},
        {"garbage", 0.0, 128},
        {nullptr, 1.0, static_cast<int>(std::lround(255 * std::pow(128 / 255.0, 1 / 2.2)))},
        {"2.2", 1.0, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.viewingGamma ? c.viewingGamma : "unset") + " / " + std::to_string(c.fileGamma));
        // The variable is set or removed before each load, because the environment keeps the value
        // of the case before.
        if (c.viewingGamma)
            setenv("VIEWING_GAMMA", c.viewingGamma, 1);
        else
            unsetenv("VIEWING_GAMMA");
        PngLayout layout = png(1, 1, PNG_COLOR_TYPE_GRAY, 8, {128});
        layout.gamma = c.fileGamma;
        ASSERT_EQ(load(layout, PngTransparency::Alpha), 1);
        EXPECT_NEAR(readBack()[0], c.expected, 1);
    }
}

TEST_F(PngTest, UnreadableFilesFailWithoutTouchingTheTexture) {
    const std::string good = qvtest::pngFile(png(4, 4, PNG_COLOR_TYPE_RGB, 8, std::vector<std::uint8_t>(48, 1)));
    std::string wide = good;
    qvtest::setPngSize(wide, kPngMaxSide + 1, 1);
    std::string manyPixels = good;
    // Each side is short enough to pass the library's limit, but 81 million pixels together are
    // too many for the reader's own check, which words its message differently.
    qvtest::setPngSize(manyPixels, 9000, 9000);
    std::string badCrc = good;
    // The signature takes 8 bytes, and the header chunk's length, type and data 4 + 4 + 13. Its
    // CRC is therefore bytes 29 to 32, and one changed bit pattern in byte 30 breaks it.
    badCrc[30] ^= 0x55;  // the header chunk's CRC
    // Library errors name the end of the chunk at fault: the signature, the
    // header chunk (8 + 25 bytes), or the file's end.
    const struct {
        const char* reason;
        std::string file;
        const char* position;  // "" when the reader judged the size itself
    } cases[] = {
        {"Not a PNG file", "plain text, not an image at all", " at byte 8 !"},
        {"exceeds user limit", wide, " at byte 33 !"},
        {"image too large ( 9000 9000 )", manyPixels, ""},
        {"CRC error", badCrc, " at byte 33 !"},
        {"Read Error", good.substr(0, good.size() - 30), ""},
    };
    for (const auto& [reason, file, position] : cases) {
        SCOPED_TRACE(reason);
        std::remove("program.log");
        qvtest::writeFile("bad.png", file);
        // Filled with nines to show that a failed load does not write to the caller's info.
        PngInfo info{9, 9, 9, 9, 9, 9};
        EXPECT_EQ(pngLoad("bad.png", PngMipmaps::Build, PngTransparency::Callback, &info, false), 0);
        EXPECT_EQ(info.width, 9);
        // The reader must find the fault before it uploads anything, so level 0 of the new texture
        // stays undefined.
        EXPECT_EQ(levelParameter(0, GL_TEXTURE_WIDTH), 0);
        const std::string log = qvtest::logMessages();
        EXPECT_EQ(log.find("\n DEBUG: PNG bad.png"), 0u) << log;
        EXPECT_NE(log.find(reason), std::string::npos) << log;
        // An empty position is found in any log, so this line checks nothing for the cases without
        // one.
        EXPECT_NE(log.find(position), std::string::npos) << log;
    }
    EXPECT_EQ(pngLoad("missing.png", PngMipmaps::None, PngTransparency::Alpha, nullptr, false), 0);
    EXPECT_NE(qvtest::logMessages().find("\n DEBUG: PNG missing.png: cannot open the file !"), std::string::npos);
}

}  // namespace
