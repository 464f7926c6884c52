// Test fixture piece: the fixed pictures every presentation folder holds
// (loader and exit pictures, font, scroller strip, flare sprites), written
// as small generated images into the working folder.
#include "support/presentation_fixture.h"

#include <string>
#include <vector>

#include "support/image_fixtures.h"
#include "support/test_util.h"
#include "tools/scene_builder.h"

namespace qvtest {

namespace {

std::string solidJpeg(unsigned colour) {
    std::vector<std::uint8_t> samples;
    for (int i = 0; i < 64 * 64; ++i) {
        samples.push_back((colour >> 16) & 0xff);
        samples.push_back((colour >> 8) & 0xff);
        samples.push_back(colour & 0xff);
    }
    return jpegFile(64, 64, 3, samples);
}

std::string checkerGif(int width, int height) {
    GifLayout layout;
    layout.width = width;
    layout.height = height;
    layout.globalTable = {0, 0, 0, 255, 255, 255};
    layout.minCodeSize = 2;
    std::vector<std::uint8_t> indices(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) indices[y * width + x] = ((x / 4) + (y / 4)) % 2;
    return gifImage(layout, indices);
}

}  // namespace

void writeFixedPictures() {
    writeFile("DATA/LOADER.JPG", solidJpeg(kLoaderColour));
    writeFile("DATA/LOADER2.JPG", solidJpeg(kExitColour));
    writeFile("DATA/FONT.GIF", checkerGif(256, 256));
    PngLayout scroll;
    scroll.width = 64;
    scroll.height = 8;
    scroll.colourType = 2;
    scroll.rows.assign(64 * 8 * 3, 180);
    writeFile("data/scroll.png", pngFile(scroll));
    writeFile("flare/CANDLE.JPG", solidJpeg(0xFFF0C0));
    writeFile("flare/FAR1.GIF", checkerGif(16, 16));
    for (int i = 1; i <= 13; ++i) writeFile("flare/NEAR" + std::to_string(i) + ".GIF", checkerGif(16, 16));
}

void writeBlankLayout(const std::string& layoutName) {
    if (!fileExists("DATA/BLANK.3DS")) {
        scenebuild::SceneBuilder scene;
        scene.material("Grey");
        scenebuild::Mesh& box = scene.mesh("Corner");
        box.points = {{20, 0, 20}, {22, 0, 20}, {22, 0, 22}};
        box.faces = {{0, 1, 2}};
        box.materialGroups = {{"Grey", {0}}};
        scene.objectNode("Corner");
        scene.camera("Camera01", {0, -50, 0}, {0, 0, 0});
        scenebuild::CameraNode& camera = scene.cameraNode("Camera01");
        camera.position.keys.push_back({0, {0, -50, 0}, {}});
        camera.target.keys.push_back({0, {0, 0, 0}, {}});
        camera.fov.keys.push_back({0, 45, {}});
        makeDirs("DATA");
        scene.save("DATA/BLANK.3DS");
        writeFile("blank.scr",
                  "{\n"
                  "  \"classname\" \"<engine>\"\n"
                  "  \"filename\" \"<DATA/BLANK.3DS>\"\n"
                  "  \"frameloop\" \"<1000>\"\n"
                  "  \"clearback\" \"<1>\"\n"
                  "}\n");
    }
    writeFile(layoutName, "{\n  \"MainLayer\" \"<blank.scr>\"\n}\n");
}

}  // namespace qvtest
