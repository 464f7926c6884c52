// Tests of the scaling of the render size to a larger full-screen window: the
// letterbox rectangle and the mapping of mouse positions back to the render
// size.
#include <gtest/gtest.h>

#include "gfx/present_scale.h"

TEST(LetterboxRect, KeepsTheAspectRatioCentredWithBars) {
    struct Case {
        int renderWidth, renderHeight, windowWidth, windowHeight;
        PresentRect expected;
    };
    const Case cases[] = {
        {1024, 768, 1280, 1024, {0, 32, 1280, 960}},    // bars above and below
        {1024, 768, 1920, 1080, {240, 0, 1440, 1080}},  // bars left and right
        {800, 600, 1366, 768, {171, 0, 1024, 768}},     // odd spare width: the extra pixel on the right
        {640, 480, 640, 480, {0, 0, 640, 480}},         // same size: no bars
        {320, 240, 1280, 960, {0, 0, 1280, 960}},       // same ratio: no bars
        {1024, 768, 1024, 769, {0, 0, 1024, 768}},      // a spare row stays black below
    };
    for (const Case& c : cases) {
        const PresentRect r = letterboxRect(c.renderWidth, c.renderHeight, c.windowWidth, c.windowHeight);
        EXPECT_EQ(r.x, c.expected.x) << c.renderWidth << "x" << c.renderHeight << " in " << c.windowWidth << "x"
                                     << c.windowHeight;
        EXPECT_EQ(r.y, c.expected.y) << c.windowWidth << "x" << c.windowHeight;
        EXPECT_EQ(r.width, c.expected.width) << c.windowWidth << "x" << c.windowHeight;
        EXPECT_EQ(r.height, c.expected.height) << c.windowWidth << "x" << c.windowHeight;
        EXPECT_LE(r.x + r.width, c.windowWidth);
        EXPECT_LE(r.y + r.height, c.windowHeight);
    }
}

TEST(WindowToRender, MapsWindowPointsIntoTheRenderSizeAndClampsTheBars) {
    struct Case {
        PresentRect rect;
        int x, y;            // window point
        int expectX, expectY;  // render-size point
    };
    // 1024 x 768 shown in 1280 x 1024 (bars of 32 rows) and in 1920 x 1080
    // (bars of 240 columns).
    const PresentRect tall{0, 32, 1280, 960};
    const PresentRect wide{240, 0, 1440, 1080};
    const Case cases[] = {
        {tall, 0, 32, 0, 0},            // the picture's top-left corner
        {tall, 640, 512, 512, 384},     // the centre
        {tall, 1279, 991, 1023, 767},   // the picture's bottom-right pixel
        {tall, 10, 1023, 8, 767},       // the lower bar (a music-player corner): the bottom row
        {tall, 1279, 0, 1023, 0},       // the upper bar: the top row
        {wide, 100, 540, 0, 384},       // the left bar: the left column
        {wide, 1919, 1079, 1023, 767},  // the right bar's corner
        {wide, 960, 540, 512, 384},
        {{0, 0, 1024, 768}, 300, 200, 300, 200},  // unscaled: unchanged
    };
    for (const Case& c : cases) {
        int x = c.x, y = c.y;
        windowToRender(c.rect, 1024, 768, x, y);
        EXPECT_EQ(x, c.expectX) << "window " << c.x << "," << c.y;
        EXPECT_EQ(y, c.expectY) << "window " << c.x << "," << c.y;
    }
}
