// Tests of the bitmap font on the offscreen driver: glyph cells, the screen
// grid and its bounds, and the checks of the font picture.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <vector>

#include "app/settings.h"
#include "gfx/font.h"
#include "gfx/gldriver.h"
#include "support/image_fixtures.h"
#include "support/offscreen_driver.h"
#include "support/test_util.h"

using namespace qvtest;

namespace {

// A 256 x 256 font picture whose cell c is filled with palette colour c,
// (c, 255 - c, 200): never black, so no texel is keyed out.
std::string numberedCells() {
    GifLayout picture;
    picture.width = 256;
    picture.height = 256;
    picture.minCodeSize = 8;
    for (int c = 0; c < 256; ++c) {
        picture.globalTable.push_back(static_cast<std::uint8_t>(c));
        picture.globalTable.push_back(static_cast<std::uint8_t>(255 - c));
        picture.globalTable.push_back(200);
    }
    std::vector<std::uint8_t> indices(256 * 256);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) indices[y * 256 + x] = static_cast<std::uint8_t>((y / 16) * 16 + x / 16);
    return gifImage(picture, indices);
}

class FontTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The GL driver runs threads of its own: death tests start a fresh
        // process instead of forking this one.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        writeFile("font.gif", numberedCells());
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    // Red and green of the pixel at (x, y) from the top-left corner.
    static std::pair<int, int> pixel(int x, int y) {
        unsigned char rgba[4];
        glReadBuffer(GL_BACK);
        glReadPixels(x, glDriver->height - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        return {rgba[0], rgba[1]};
    }
    ScopedTempDir dir_;
    OffscreenDriver driver_{64, 48};
};

}  // namespace

TEST_F(FontTest, DrawsEachByteFromItsGlyphCellOnTheGrid) {
    BitmapFont font("font.gif", 4, 3);  // cells of 16 x 16 pixels
    font.printAtCell("A\x01", 1, 1, 1);
    EXPECT_EQ(pixel(24, 24), std::make_pair(65, 190)) << "'A' comes from column 1, row 4 of the picture";
    EXPECT_EQ(pixel(40, 24), std::make_pair(1, 254)) << "the next byte one cell to the right";
    EXPECT_EQ(pixel(8, 24), std::make_pair(0, 0)) << "nothing left of the start cell";
    font.printAt("\xff", 0.75f, 0.0f, 1);
    EXPECT_EQ(pixel(56, 8), std::make_pair(255, 0));
}

TEST_F(FontTest, DrawsNothingOutsideTheGrid) {
    BitmapFont font("font.gif", 4, 3);
    font.printAtCell("AB", -1, 0, 1);  // B would land on cell 0
    font.printAtCell("AB", 0, 4, 1);
    font.printAtCell("", 0, 0, 1);
    font.printAt("AB", 0.0f, 1.01f, 1);
    for (int x : {8, 24})
        for (int y : {8, 40}) EXPECT_EQ(pixel(x, y), std::make_pair(0, 0)) << x << "," << y;
    font.printAtCell("A", 0, 3, 1);  // row 3 of 3 is the bottom edge: drawn below the screen
    EXPECT_EQ(pixel(8, 40), std::make_pair(0, 0));
}

TEST_F(FontTest, RejectsBadGridsAndPictures) {
    BmpLayout narrow;
    narrow.width = 128;
    narrow.height = 128;
    narrow.pixels.assign(128 * 128, 0xffffff);
    writeFile("narrow.bmp", bmpFile(narrow));
    EXPECT_EXIT(BitmapFont("font.gif", 0, 25), ::testing::ExitedWithCode(1), "ERROR: Bad value !");
    EXPECT_EXIT(BitmapFont("font.gif", 60, -1), ::testing::ExitedWithCode(1), "ERROR: Bad value !");
    EXPECT_EXIT(BitmapFont("narrow.bmp", 60, 25), ::testing::ExitedWithCode(1), "ERROR: Bad value !");
    EXPECT_EXIT(BitmapFont("none.gif", 60, 25), ::testing::ExitedWithCode(1),
                "ERROR: Texture \\(none.gif\\)\\(\\) preload error !\\[base\\]");
}
