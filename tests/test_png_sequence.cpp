// PNG sequence tests: pictures as the frame reader gives them (blue, green,
// red and a byte to drop) become the same files the RGB snapshot writer
// makes, numbered in order whatever thread encoded them; a picture that
// cannot be written is named and stops the rest.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/png_sequence.h"
#include "platform/snapshot.h"
#include "support/test_util.h"

using namespace qvtest;
namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 37;  // odd: rows of RGB pixels are not a multiple of 4 bytes
constexpr int kHeight = 11;

// Picture `number`: a pattern unlike that of any other number, top and
// bottom rows different, as BGRX and as RGB.
void picture(int number, std::vector<unsigned char>& bgrx, std::vector<unsigned char>& rgb) {
    bgrx.assign(kWidth * kHeight * 4, 0);
    rgb.assign(kWidth * kHeight * 3, 0);
    for (int i = 0; i < kWidth * kHeight; ++i) {
        const unsigned char red = static_cast<unsigned char>(i * 7 + number);
        const unsigned char green = static_cast<unsigned char>(i / kWidth * 40 + number * 3);
        const unsigned char blue = static_cast<unsigned char>(255 - i - number);
        bgrx[i * 4] = blue;
        bgrx[i * 4 + 1] = green;
        bgrx[i * 4 + 2] = red;
        bgrx[i * 4 + 3] = static_cast<unsigned char>(number * 13 + i);  // dropped
        rgb[i * 3] = red;
        rgb[i * 3 + 1] = green;
        rgb[i * 3 + 2] = blue;
    }
}

}  // namespace

TEST(PngSequence, EncodersOnSeveralThreadsWriteTheSnapshotWritersFilesInOrder) {
    ScopedTempDir dir;
    constexpr int kPictures = 40;
    PngSequence sequence;
    sequence.start(dir.path(), kWidth, kHeight, 4);
    std::vector<unsigned char> bgrx, rgb;
    for (int n = 0; n < kPictures; ++n) {
        picture(n, bgrx, rgb);
        ASSERT_TRUE(sequence.add(bgrx.data()));
    }
    ASSERT_TRUE(sequence.finish());
    for (int n = 0; n < kPictures; ++n) {
        picture(n, bgrx, rgb);
        char name[32];
        std::snprintf(name, sizeof name, "/frame%06d.png", n);
        const std::string expected = dir.path() + "/expected.png";
        ASSERT_TRUE(writeRgbPng(expected.c_str(), rgb.data(), kWidth, kHeight, true));
        EXPECT_EQ(readFile(dir.path() + name), readFile(expected)) << name;
    }
    EXPECT_FALSE(fs::exists(dir.path() + "/frame000040.png"));
}

TEST(PngSequence, APictureThatCannotBeWrittenIsNamedAndStopsTheRest) {
    ScopedTempDir dir;
    const std::string folder = dir.path() + "/missing";
    PngSequence sequence;
    sequence.start(folder, kWidth, kHeight, 3);
    std::vector<unsigned char> bgrx, rgb;
    picture(0, bgrx, rgb);
    bool accepted = true;
    for (int n = 0; n < 100 && accepted; ++n) accepted = sequence.add(bgrx.data());
    EXPECT_FALSE(accepted);
    EXPECT_FALSE(sequence.finish());
    EXPECT_EQ(sequence.failedFile(), folder + "/frame000000.png");
}
