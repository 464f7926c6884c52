// Tests of `quorvane --check-flashes`: the sample presentation rendered and
// analysed, folders of captured pictures that strobe or not, the plot, and
// the pictures or options it refuses.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/snapshot.h"
#include "support/test_util.h"
#include "tools/sample_presentation.h"

using namespace qvtest;

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;

// Writes `count` pictures "frame000000.png", ... into `folder`: black, or
// white every other `halfPeriod` frames when `halfPeriod` is not 0.
void writeStrobe(const std::string& folder, int count, int halfPeriod) {
    makeDirs(folder);
    std::vector<unsigned char> picture(kWidth * kHeight * 3);
    for (int f = 0; f < count; ++f) {
        std::fill(picture.begin(), picture.end(), halfPeriod && (f / halfPeriod) % 2 ? 255 : 0);
        char name[32];
        std::snprintf(name, sizeof name, "/frame%06d.png", f);
        ASSERT_TRUE(writeRgbPng((folder + name).c_str(), picture.data(), kWidth, kHeight, true));
    }
}

// The size libpng reads from a PNG file's header; 0 x 0 when it cannot.
std::pair<unsigned, unsigned> pngSize(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {0, 0};
    const std::pair<unsigned, unsigned> size{image.width, image.height};
    png_image_free(&image);
    return size;
}

}  // namespace

// 300 frame units of the sample (its opening stages) at 60 frames a second:
// 546 frames, nothing flashing, the plot drawn.
TEST(FlashCommand, TheSampleOpeningPassesAndItsPlotIsDrawn) {
    ScopedTempDir dir;
    ASSERT_TRUE(writeSamplePresentation(dir.path() + "/sample"));
    const RunResult run = runQuorvane(
        {"--check-flashes", "--size", "160x120", "--until-frame", "300", "--flash-plot", "plot.png", "sample"},
        dir.path());
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("flash check passed: no second with more than three flashes in 546 frames (0:09.10) at "
                           "160x120, 60 frames/s"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("flashes: "), std::string::npos) << run.out;
    EXPECT_EQ(pngSize(dir.path() + "/plot.png"), std::make_pair(1200u, 400u));
    EXPECT_FALSE(fileExists(dir.path() + "/sample/frame000000.png")) << "a flash check writes no pictures";
}

TEST(FlashCommand, AFolderOfCapturedPicturesPassesOrFailsByItsStrobeRate) {
    ScopedTempDir dir;
    writeStrobe(dir.path() + "/fast", 120, 6);  // 5 Hz at 60 frames a second
    writeStrobe(dir.path() + "/slow", 120, 15);  // 2 Hz
    const RunResult fast = runQuorvane({"--check-flashes", "--flash-plot", "fast.png", "fast"}, dir.path());
    EXPECT_EQ(fast.exitCode, 1) << fast.out << fast.err;
    // Transitions every 6 frames from frame 6 to 114, all 64 x 48 pixels,
    // the 21 x 16 of one field.
    EXPECT_NE(fast.out.find("flashes: frames 6-114 (0:00.10-0:01.92): general, 5 flashes in one second, area 336 "
                            "pixels (100% of a 10 degree field)\n"),
              std::string::npos)
        << fast.out;
    EXPECT_NE(fast.out.find("flash check failed: 1 interval with more than three flashes in one second (1 general, "
                            "0 red) in 120 frames (0:02.00) at 64x48, 60 frames/s"),
              std::string::npos)
        << fast.out;
    EXPECT_EQ(pngSize(dir.path() + "/fast.png"), std::make_pair(1200u, 400u));

    const RunResult slow = runQuorvane({"--check-flashes", "slow"}, dir.path());
    EXPECT_EQ(slow.exitCode, 0) << slow.out << slow.err;
    EXPECT_NE(slow.out.find("flash check passed"), std::string::npos) << slow.out;
    EXPECT_NE(slow.out.find("the most flashes in one second: 2 general, 0 red"), std::string::npos) << slow.out;

    // Shown 150 a second, its seven transitions fall within one second.
    const RunResult faster = runQuorvane({"--check-flashes", "--fps", "150", "slow"}, dir.path());
    EXPECT_EQ(faster.exitCode, 1) << faster.out << faster.err;
}

TEST(FlashCommand, PicturesAndOptionsItCannotUseAreRefusedWithWhy) {
    ScopedTempDir dir;
    writeStrobe(dir.path() + "/damaged", 5, 0);
    writeFile(dir.path() + "/damaged/frame000003.png", "not a picture");
    writeStrobe(dir.path() + "/sizes", 3, 0);
    std::vector<unsigned char> larger(2 * kWidth * kHeight * 3, 0);
    ASSERT_TRUE(writeRgbPng((dir.path() + "/sizes/frame000001.png").c_str(), larger.data(), 2 * kWidth, kHeight, true));
    struct Refusal {
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    const Refusal refusals[] = {
        {{"--check-flashes", "damaged"}, 1, "cannot read the picture damaged/frame000003.png"},
        {{"--check-flashes", "sizes"}, 1, "the picture sizes/frame000001.png is 128x48, the pictures before it 64x48"},
        {{"--check-flashes", "--size", "320x240", "sizes"}, 2, "holds captured pictures: --size"},
        {{"--flash-plot", "plot.png", "sizes"}, 2, "--flash-plot needs --check-flashes"},
        {{"--check-flashes", "--capture", "out", "sizes"}, 2, "--check-flashes cannot be combined with --capture"},
        {{"--check-flashes", "--start-frame", "10", "sizes"}, 2, "--start-frame cannot be combined with --check-flashes"},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.args[1]);
        const RunResult run = runQuorvane(refusal.args, dir.path());
        EXPECT_EQ(run.exitCode, refusal.status) << run.err;
        EXPECT_NE(run.err.find(refusal.says), std::string::npos) << run.err;
    }
    EXPECT_FALSE(fileExists(dir.path() + "/plot.png"));
}
