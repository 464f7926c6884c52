// Tests of the director's pictures in whole runs: the loader picture on the
// first frame and its fade, the font and flare pictures that start-up needs,
// and the fatal errors of missing or broken pictures.
#include <gtest/gtest.h>

#include <png.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/presentation_fixture.h"
#include "support/test_util.h"

using namespace qvtest;

namespace {

// Channel values from 0 to 255; a snapshot that cannot be opened or decoded gives -1 in all three.
struct Rgb {
    int r, g, b;
};

// The centre pixel of a PNG snapshot.
Rgb centrePixel(const std::string& path) {
    // libpng's simplified API wants the struct zeroed and the version set before the first call.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    Rgb pixel{-1, -1, -1};
    if (!png_image_begin_read_from_file(&image, path.c_str())) return pixel;
    // Has to be set between the two read calls: it makes libpng convert the picture to three bytes
    // a pixel, and PNG_IMAGE_SIZE below computes the buffer from it.
    image.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> data(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, data.data(), 0, nullptr)) return pixel;
    // The row stride of 0 passed above means tightly packed rows, so a pixel's offset is (row *
    // width + column) * 3. For a 320x240 snapshot that is (120 * 320 + 160) * 3 = 115680.
    size_t at = (static_cast<size_t>(image.height / 2) * image.width + image.width / 2) * 3;
    return {data[at], data[at + 1], data[at + 2]};
}

// Compares with 0xRRGGBB `colour` faded towards black: a channel of 200 at opacity 0.5 may read
// from 96 to 104. The tolerance leaves room for rounding and lossy pictures.
void expectColour(const Rgb& pixel, unsigned colour, float opacity) {
    EXPECT_NEAR(pixel.r, ((colour >> 16) & 0xff) * opacity, 4);
    EXPECT_NEAR(pixel.g, ((colour >> 8) & 0xff) * opacity, 4);
    EXPECT_NEAR(pixel.b, (colour & 0xff) * opacity, 4);
}

}  // namespace

TEST(LoaderScreens, TheLoaderPictureCoversTheFirstFrameAndFadesOut) {
    ScopedTempDir dir;
    writeFixedFiles();
    writeBlankLayout("a.lay");
    writeFile("timeline.mx", "1000 0 a.lay\n");
    // Each snapshot argument is frame:file. The run has to go past frame 170, or the last picture
    // would not be written.
    auto run = runQuorvane({"--headless", "--mode", "320x240", "--step", "1", "--until-frame", "200", "--snapshot",
                            "0:f0.png", "--snapshot", "83:f83.png", "--snapshot", "170:f170.png"},
                           dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    expectColour(centrePixel("f0.png"), kLoaderColour, 1.0f);
    expectColour(centrePixel("f83.png"), kLoaderColour, 0.5f);
    expectColour(centrePixel("f170.png"), kLoaderColour, 0.0f);
    std::string log = readFile("program.log");
    for (const char* texture : {"DATA/LOADER.JPG", "DATA/LOADER2.JPG", "DATA/FONT.GIF", "flare/CANDLE.JPG",
                                "flare/NEAR13.GIF", "data/scroll.png"})
        EXPECT_NE(log.find(std::string("\n PROGRAM: -- Load texture: ") + texture + "  ... from file !"),
                  std::string::npos)
            << texture;
}

TEST(LoaderScreens, MissingOrBrokenPicturesAreFatal) {
    struct Case {
        const char* file;
        const char* content;  // null: the file is removed
        const char* message;
    };
    // Besides removed files there are two broken ones: plain text, and a GIF that stops right
    // after its signature. Both must give the same message as a missing file.
    const Case cases[] = {
        {"DATA/LOADER.JPG", nullptr, "Texture (DATA/LOADER.JPG)() preload error ![base]"},
        {"DATA/LOADER.JPG", "not a picture", "Texture (DATA/LOADER.JPG)() preload error ![base]"},
        {"DATA/LOADER2.JPG", nullptr, "Texture (DATA/LOADER2.JPG)() preload error ![base]"},
        {"DATA/FONT.GIF", nullptr, "Texture (DATA/FONT.GIF)() preload error ![base]"},
        {"flare/NEAR7.GIF", "GIF89a", "Texture (flare/NEAR7.GIF)() preload error ![base]"},
        {"data/scroll.png", nullptr, "Texture (data/scroll.png)() preload error ![base]"},
    };
    for (const Case& c : cases) {
        // A fresh folder with the complete set of files for each case, so that the one changed
        // file is the sole reason for the failure.
        ScopedTempDir dir;
        writeFixedFiles();
        writeBlankLayout("a.lay");
        writeFile("timeline.mx", "1000 0 a.lay\n");
        if (c.content)
            writeFile(c.file, c.content);
        else
            std::remove(c.file);
        auto run = runQuorvane({"--headless", "--step", "1", "--until-frame", "5"}, dir.path());
        EXPECT_EQ(run.exitCode, 1) << c.file;
        // The message has to reach both standard error and the log.
        EXPECT_NE(run.err.find(std::string("ERROR: ") + c.message), std::string::npos) << run.err;
        EXPECT_NE(readFile("program.log").find(c.message), std::string::npos);
    }
}

TEST(LoaderScreens, AFontPictureMustBe256PixelsWide) {
    ScopedTempDir dir;
    writeFixedFiles();
    writeBlankLayout("a.lay");
    writeFile("timeline.mx", "1000 0 a.lay\n");
    // A 16-pixel-wide flare sprite in place of the font picture.
    writeFile("DATA/FONT.GIF", readFile("flare/FAR1.GIF"));
    // The sprite is a valid picture, so the texture loads and the failure comes from the font's
    // own check, with a message other than the preload error.
    auto run = runQuorvane({"--headless", "--step", "1", "--until-frame", "5"}, dir.path());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("ERROR: Bad value !"), std::string::npos) << run.err;
    EXPECT_NE(readFile("program.log").find("ERROR: at font "), std::string::npos);
}
