// Test fixture piece: the fixed pictures every presentation folder holds
// (loader and exit pictures, font, scroller strip, flare sprites), written
// as small generated images into the working folder.
#include "support/presentation_fixture.h"

#include <string>
#include <vector>

#include "support/image_fixtures.h"
#include "support/test_util.h"
#include "tools/scene_builder.h"
#include "tools/xm_writer.h"

namespace qvtest {

namespace {

// Generates a presentation's fixed files and writes them to paths relative to the current folder,
// which the caller chooses beforehand. The picture helpers fill sample buffers and pass them to
// the image fixture encoders, and toneModuleBytes builds the music in memory. writeFixedFiles
// combines these with the flare sprites and a blank layout, whose scene the overlay script uses
// too.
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
    // Two colours need one bit, but GIF allows no minimum code size below 2.
    layout.minCodeSize = 2;
    std::vector<std::uint8_t> indices(static_cast<size_t>(width) * height);
    // Cells are 4 x 4 pixels, starting with black: x = 4, y = 0 gives 1, white, and x = 4, y = 4
    // gives 0 again.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) indices[y * width + x] = ((x / 4) + (y / 4)) % 2;
    return gifImage(layout, indices);
}

}  // namespace

std::string toneModuleBytes(float seconds, float level) {
    // Rows of 0.06 s: speed 3 at 125 BPM; at most 256 rows a pattern.
    int rows = static_cast<int>(seconds / 0.06f + 0.5f);
    // Keeps at least one row, so that pattern 0 exists for the note set below.
    if (rows < 1) rows = 1;
    XmModule module;
    module.name = "tone";
    module.channels = 2;
    module.speed = 3;
    module.bpm = 125;
    // Rounds up, and the last pattern takes the rest: 60 s is 1000 rows, so 4 patterns of 256,
    // 256, 256 and 232 rows.
    int patterns = (rows + 255) / 256;
    for (int p = 0; p < patterns; ++p) {
        int patternRows = p + 1 < patterns ? 256 : rows - 256 * (patterns - 1);
        module.patterns.emplace_back(patternRows, 2);
        module.order.push_back(p);
    }
    XmInstrument instrument;
    instrument.name = "dc";
    // Equal values looped over their whole length hold one level without a jump at the loop point,
    // so a single note lasts. A level of 0.25 gives 8191.
    instrument.sample.pcm.assign(100, static_cast<int>(32767 * level));
    instrument.sample.loop = XmLoop::Forward;
    instrument.sample.loopLength = 100;
    xmTune(instrument.sample, 44100);
    module.instruments.push_back(instrument);
    module.patterns[0].cell(0, 0).note = xmNote("C-4");
    // XM cells count instruments from 1; 0 means none.
    module.patterns[0].cell(0, 0).instrument = 1;
    return xmBytes(module);
}

void writeFlareSprites() {
    writeFile("flare/CANDLE.JPG", solidJpeg(kFlareGlowColour));
    writeFile("flare/FAR1.GIF", checkerGif(16, 16));
    for (int i = 1; i <= 13; ++i) writeFile("flare/NEAR" + std::to_string(i) + ".GIF", checkerGif(16, 16));
}

void writeFixedFiles(float introSeconds) {
    writeFile("DATA/LOADER.JPG", solidJpeg(kLoaderColour));
    writeFile("DATA/LOADER2.JPG", solidJpeg(kExitColour));
    writeFile("DATA/FONT.GIF", checkerGif(256, 256));
    PngLayout scroll;
    scroll.width = 64;
    scroll.height = 8;
    scroll.colourType = 2;
    // Three bytes a pixel, all 180, make an even grey strip.
    scroll.rows.assign(64 * 8 * 3, 180);
    writeFile("data/scroll.png", pngFile(scroll));
    writeFlareSprites();
    // The overlay draws over the presentation: its scene clears nothing.
    writeBlankLayout("unused.lay");
    // Names the scene file that the writeBlankLayout call provides, but leaves out the "clearback"
    // entry that blank.scr has.
    writeFile("overlay.scr",
              "{\n  \"classname\" \"<engine>\"\n  \"filename\" \"<DATA/BLANK.3DS>\"\n"
              "  \"frameloop\" \"<1000>\"\n}\n");
    writeFile("layout.overlay", "{\n  \"MainLayer\" \"<overlay.scr>\"\n}\n");
    writeFile("msx/intro.xm", toneModuleBytes(introSeconds, 0.25f));
}

void writeBlankLayout(const std::string& layoutName) {
    // The scene and blank.scr are written together, and only while the .3ds file is missing; later
    // calls add just another layout that names the same script.
    if (!fileExists("DATA/BLANK.3DS")) {
        scenebuild::SceneBuilder scene;
        scene.material("Grey");
        scenebuild::Mesh& box = scene.mesh("Corner");
        // A single triangle 20 to 22 units off the view axis in x and z, as the camera looks from
        // y = -50 at the origin.
        box.points = {{20, 0, 20}, {22, 0, 20}, {22, 0, 22}};
        box.faces = {{0, 1, 2}};
        box.materialGroups = {{"Grey", {0}}};
        scene.objectNode("Corner");
        scene.camera("Camera01", {0, -50, 0}, {0, 0, 0});
        scenebuild::CameraNode& camera = scene.cameraNode("Camera01");
        // One key per track, at 0, repeats the camera's own position and target, so the view stays
        // still.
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
