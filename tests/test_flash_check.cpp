// Tests of the flash check on generated picture sequences: strobes, fades
// and flickers of known rate, area and colour against the general and red
// flash thresholds.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "diag/flash_check.h"

namespace {

constexpr int kWidth = 64;  // a 10 degree field of 21 x 16 pixels: at most 84 may flash
constexpr int kHeight = 48;

struct Rgb {
    unsigned char r, g, b;
};
constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kWhite{255, 255, 255};

struct Box {
    int x, y, width, height;
};
constexpr Box kWholePicture{0, 0, kWidth, kHeight};

// Feeds `frames` pictures: black, with `boxes` in the colour `colourAt`
// gives for each frame.
FlashAnalyser run(int fps, int frames, const std::vector<Box>& boxes, const std::function<Rgb(int)>& colourAt) {
    FlashAnalyser analyser(kWidth, kHeight, fps);
    std::vector<unsigned char> picture(kWidth * kHeight * 3);
    for (int f = 0; f < frames; ++f) {
        std::fill(picture.begin(), picture.end(), 0);
        const Rgb colour = colourAt(f);
        for (const Box& box : boxes)
            for (int y = box.y; y < box.y + box.height; ++y)
                for (int x = box.x; x < box.x + box.width; ++x) {
                    unsigned char* p = &picture[3 * (y * kWidth + x)];
                    p[0] = colour.r;
                    p[1] = colour.g;
                    p[2] = colour.b;
                }
        analyser.addFrame(picture.data());
    }
    return analyser;
}

// Alternates between `a` and `b` at `hz` cycles a second, `a` first.
std::function<Rgb(int)> strobe(int fps, double hz, Rgb a, Rgb b) {
    return [=](int frame) { return static_cast<int>(frame * 2 * hz / fps) % 2 ? b : a; };
}

int failuresOf(const FlashAnalyser& analyser, FlashKind kind) {
    int count = 0;
    for (const FlashInterval& interval : analyser.failures()) count += interval.kind == kind;
    return count;
}

}  // namespace

TEST(FlashCheck, FieldAndAreaLimitScaleWithThePictureSize) {
    const FlashAnalyser full(1024, 768, 60);
    EXPECT_EQ(full.fieldWidth(), 341);
    EXPECT_EQ(full.fieldHeight(), 256);
    EXPECT_DOUBLE_EQ(full.areaLimit(), 21824.0);
    const FlashAnalyser small(kWidth, kHeight, 60);
    EXPECT_EQ(small.fieldWidth(), 21);
    EXPECT_EQ(small.fieldHeight(), 16);
    EXPECT_DOUBLE_EQ(small.areaLimit(), 84.0);
}

// Each case runs three seconds; `general` and `red` say whether it must
// fail as that kind.
TEST(FlashCheck, StrobesFadesAndFlickersPassOrFailByRateAreaAndColour) {
    struct Case {
        const char* what;
        int fps;
        std::vector<Box> boxes;
        std::function<Rgb(int)> colour;
        bool general;
        bool red;
    };
    const auto fade = [](int frame) {  // black to white in one second, back in the next
        const int phase = frame % 120;
        const auto level = static_cast<unsigned char>((phase < 60 ? phase : 120 - phase) * 255 / 60);
        return Rgb{level, level, level};
    };
    const Case cases[] = {
        {"5 Hz black and white, whole picture", 60, {kWholePicture}, strobe(60, 5, kBlack, kWhite), true, false},
        {"2 Hz black and white, whole picture", 60, {kWholePicture}, strobe(60, 2, kBlack, kWhite), false, false},
        {"3 Hz: three flashes a second are allowed", 60, {kWholePicture}, strobe(60, 3, kBlack, kWhite), false, false},
        {"4 Hz: four are not", 64, {kWholePicture}, strobe(64, 4, kBlack, kWhite), true, false},
        {"5 Hz on an 8 x 8 square, below the area", 60, {{20, 20, 8, 8}}, strobe(60, 5, kBlack, kWhite), false, false},
        {"5 Hz on a 10 x 10 square, above the area", 60, {{20, 20, 10, 10}}, strobe(60, 5, kBlack, kWhite), true, false},
        {"5 Hz on four 6 x 6 squares too far apart for one field", 60,
         {{0, 0, 6, 6}, {58, 0, 6, 6}, {0, 42, 6, 6}, {58, 42, 6, 6}}, strobe(60, 5, kBlack, kWhite), false, false},
        {"5 Hz on the same area in one 12 x 12 square", 60, {{20, 20, 12, 12}}, strobe(60, 5, kBlack, kWhite), true,
         false},
        {"5 Hz dark saturated red and black", 60, {kWholePicture}, strobe(60, 5, kBlack, {110, 0, 0}), false, true},
        {"5 Hz bright red and black: both kinds", 60, {kWholePicture}, strobe(60, 5, kBlack, {255, 0, 0}), true, true},
        {"5 Hz dark unsaturated red-grey and black", 60, {kWholePicture}, strobe(60, 5, kBlack, {110, 60, 60}), false,
         false},
        {"slow fades between black and white", 60, {kWholePicture}, fade, false, false},
        {"5 Hz mid-grey flicker under 0.1", 60, {kWholePicture}, strobe(60, 5, {128, 128, 128}, {150, 150, 150}), false,
         false},
        {"5 Hz flicker whose darker state is above 0.8", 60, {kWholePicture}, strobe(60, 5, {235, 235, 235}, kWhite),
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FlashAnalyser analyser = run(c.fps, 3 * c.fps, c.boxes, c.colour);
        EXPECT_EQ(failuresOf(analyser, FlashKind::General) > 0, c.general);
        EXPECT_EQ(failuresOf(analyser, FlashKind::Red) > 0, c.red);
    }
}

// The dark red carries a luminance change of about 0.033 only: no pixel
// makes a general transition, yet every pixel makes a red one.
TEST(FlashCheck, DarkRedFlashesAsRedWithoutALuminanceTransition) {
    const FlashAnalyser analyser = run(60, 120, {kWholePicture}, strobe(60, 5, kBlack, {110, 0, 0}));
    for (const FlashFrame& frame : analyser.frames()) EXPECT_EQ(frame.generalArea, 0);
    EXPECT_EQ(analyser.frames()[6].redArea, 21 * 16) << "the whole field turns at once";
    EXPECT_TRUE(analyser.frames()[6].red);
}

// A 5 Hz strobe for three seconds turns every 6 frames from frame 6 to 174:
// ten transitions in every second, one interval over all of them.
TEST(FlashCheck, AFailingIntervalSpansItsTransitionsWithTheMostFlashesOfASecond) {
    const FlashAnalyser analyser = run(60, 180, {{10, 10, 30, 20}}, strobe(60, 5, kBlack, kWhite));
    const std::vector<FlashInterval> failures = analyser.failures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].kind, FlashKind::General);
    EXPECT_EQ(failures[0].firstFrame, 6);
    EXPECT_EQ(failures[0].lastFrame, 174);
    EXPECT_DOUBLE_EQ(failures[0].flashes, 5.0);
    EXPECT_EQ(failures[0].area, 21 * 16) << "the most of the box one field holds";

    const std::vector<double> perSecond = analyser.flashesPerSecond(FlashKind::General);
    ASSERT_EQ(perSecond.size(), 180u);
    EXPECT_DOUBLE_EQ(perSecond[5], 0.0);
    EXPECT_DOUBLE_EQ(perSecond[6], 0.5);
    EXPECT_DOUBLE_EQ(perSecond[65], 5.0);  // frames 6 .. 60 of the second 6 .. 65
    EXPECT_DOUBLE_EQ(perSecond[179], 5.0);
}

// Two bursts of strobing with three calm seconds between them are two
// intervals; each burst alone has more than three flashes in a second.
TEST(FlashCheck, SeparateBurstsAreSeparateIntervals) {
    const auto bursts = [](int frame) {
        const bool strobing = frame < 60 || (frame >= 240 && frame < 300);
        return strobing && (frame / 6) % 2 ? kWhite : kBlack;
    };
    const FlashAnalyser analyser = run(60, 360, {kWholePicture}, bursts);
    const std::vector<FlashInterval> failures = analyser.failures();
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_LE(failures[0].lastFrame, 60);
    EXPECT_GE(failures[1].firstFrame, 240);
}

// Pictures of 1024 pixels across are looked at in cells of 2 x 2 pixels,
// each the mean of its pixels: a checkerboard of single pixels inverting
// at 5 Hz keeps every cell's mean and passes (a fine balanced pattern),
// one of 16-pixel squares flashes. Frames laid out as B, G, R, A (as the GL
// reads them back) count as the same frames in R, G, B, a dark red strobe
// as red.
TEST(FlashCheck, CellsAverageFinePatternsAndBgraFramesCountAsRgb) {
    constexpr int width = 1024, height = 96;
    struct Case {
        int square;  // the checkerboard's squares, pixels
        Rgb colour;  // of its lit squares
        PixelLayout layout;
        bool general, red;
    };
    const Rgb darkRed{110, 0, 0};
    const Case cases[] = {
        {1, kWhite, PixelLayout::Rgb, false, false},   {16, kWhite, PixelLayout::Rgb, true, false},
        {1, kWhite, PixelLayout::Bgra, false, false},  {16, kWhite, PixelLayout::Bgra, true, false},
        {16, darkRed, PixelLayout::Rgb, false, true},  {16, darkRed, PixelLayout::Bgra, false, true},
    };
    for (const Case& c : cases) {
        const bool bgra = c.layout == PixelLayout::Bgra;
        SCOPED_TRACE(std::to_string(c.square) + " pixel squares of " + std::to_string(c.colour.r) + ", " +
                     std::to_string(c.colour.g) + ", " + std::to_string(c.colour.b) + (bgra ? " in BGRA" : " in RGB"));
        const int bytes = bgra ? 4 : 3;
        FlashAnalyser analyser(width, height, 60, c.layout);
        std::vector<unsigned char> picture(static_cast<size_t>(width) * height * bytes, 0);
        for (int f = 0; f < 180; ++f) {
            const int phase = (f / 6) % 2;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    const Rgb colour = (x / c.square + y / c.square + phase) % 2 ? c.colour : kBlack;
                    unsigned char* p = &picture[(static_cast<size_t>(y) * width + x) * bytes];
                    p[bgra ? 2 : 0] = colour.r;
                    p[1] = colour.g;
                    p[bgra ? 0 : 2] = colour.b;
                }
            analyser.addFrame(picture.data());
        }
        EXPECT_EQ(failuresOf(analyser, FlashKind::General) > 0, c.general);
        EXPECT_EQ(failuresOf(analyser, FlashKind::Red) > 0, c.red);
    }
}
