// Tests of layouts: the opacity ramps, loading checks, and whole runs in
// which a layer scene is rendered onto a surface of the main scene.
#include <gtest/gtest.h>

#include <png.h>

#include <array>
#include <string>
#include <vector>

#include "director/layout.h"
#include "support/image_fixtures.h"
#include "support/presentation_fixture.h"
#include "support/test_util.h"
#include "tools/scene_builder.h"

using namespace qvtest;

// The opacity holds the begin value up to the begin frame, runs in a straight line to the end
// value, and holds that afterwards. Time past the scene's loop length starts over, while negative
// time stays before the ramp.
TEST(LayerOpacity, FollowsTheRampAndWrapsWithTheSceneLoop) {
    const AlphaLine ramp{1, 0.0f, 0.0f, 1.0f, 100.0f};
    // Both ends lie on frame 50, so there is no span to interpolate over: frame 50 itself still
    // gives 0.2, and 50.5 gives 0.8.
    const AlphaLine step{1, 0.2f, 50.0f, 0.8f, 50.0f};
    const AlphaLine late{1, 0.5f, 10.0f, 0.1f, 20.0f};
    struct Case {
        const AlphaLine* ramp;
        float time, loop, opacity;
    };
    // Time 85 in a loop of 80 becomes frame 5, hence 0.05. Time -20 must give 0; wrapped to 980 it
    // would give 1. For the falling ramp, frame 15 is halfway from 10 to 20, so 0.5 + 0.5 * (0.1 -
    // 0.5) = 0.3.
    const Case cases[] = {
        {&ramp, 25.0f, 1000.0f, 0.25f}, {&ramp, 85.0f, 80.0f, 0.05f}, {&ramp, 150.0f, 1000.0f, 1.0f},
        {&ramp, -20.0f, 1000.0f, 0.0f}, {&step, 49.0f, 1000.0f, 0.2f}, {&step, 50.0f, 1000.0f, 0.2f},
        {&step, 50.5f, 1000.0f, 0.8f},  {&late, 15.0f, 1000.0f, 0.3f}, {&late, 5.0f, 1000.0f, 0.5f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(layerOpacity(*c.ramp, c.time, c.loop), c.opacity, 1e-5f) << c.time << " loop " << c.loop;
}

namespace {

// A folder with two layouts: "one.lay" shows the layer scene "layer.scr"
// (a red screen) on the quad "Quad" of "main.scr" through the material
// "Screen", fading in over the layer's frames 0..100; "two.lay" is a green
// screen.
void writeTwoLayouts() {
    writeFixedFiles();
    makeDirs("DATA");
    BmpLayout white;
    white.width = 64;
    white.height = 64;
    white.pixels.assign(64 * 64, 0xffffff);
    writeFile("DATA/screen.bmp", bmpFile(white));

    scenebuild::SceneBuilder main;
    main.material("Screen").textureMap = "screen.bmp";
    // This material has no texture map; the untextured case below names it as a layer's target.
    main.material("Plain");
    scenebuild::Mesh& quad = main.mesh("Quad");
    // The quad lies in the plane y = 0 around the origin, which the camera looks at from y = -50,
    // so it covers the centre pixel that the run test samples.
    quad.points = {{-10, 0, -10}, {10, 0, -10}, {10, 0, 10}, {-10, 0, 10}};
    quad.uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    quad.faces = {{0, 1, 2}, {0, 2, 3}};
    quad.materialGroups = {{"Screen", {0, 1}}};
    main.objectNode("Quad");
    main.camera("Camera01", {0, -50, 0}, {0, 0, 0});
    scenebuild::CameraNode& camera = main.cameraNode("Camera01");
    camera.position.keys.push_back({0, {0, -50, 0}, {}});
    camera.target.keys.push_back({0, {0, 0, 0}, {}});
    camera.fov.keys.push_back({0, 45, {}});
    // A failed ASSERT returns from the enclosing function, which therefore has to return void.
    ASSERT_TRUE(main.save("DATA/MAIN.3DS"));

    writeBlankLayout("unused.lay");  // the blank scene, for the layer and the second layout
    // Both scenes share the blank model and differ just in clear colour, so each fills its picture
    // with one known colour.
    auto engine = [](const char* clearColour) {
        return std::string("{\n  \"classname\" \"<engine>\"\n  \"filename\" \"<DATA/BLANK.3DS>\"\n"
                           "  \"frameloop\" \"<1000>\"\n  \"clearback\" \"<1>\"\n  \"clearcolor\" \"<") +
               clearColour + ">\"\n}\n";
    };
    writeFile("layer.scr", engine("1 0 0"));
    writeFile("green.scr", engine("0 1 0"));
    writeFile("main.scr",
              "{\n  \"classname\" \"<engine>\"\n  \"filename\" \"<DATA/MAIN.3DS>\"\n  \"frameloop\" \"<1000>\"\n"
              "  \"clearback\" \"<1>\"\n}\n"
              "{\n  \"classname\" \"<NoLightByName>\"\n  \"name\" \"<Quad>\"\n}\n");
    writeFile("one.lay",
              "{\n  \"MainLayer\" \"<main.scr>\"\n  \"NumOfLayers\" \"<1>\"\n  \"Layer0\" \"<layer.scr>\"\n"
              "  \"Material0\" \"<Screen>\"\n  \"Alpha_line_0\" \"<1>\"\n  \"Abeg_val_0\" \"<0>\"\n"
              "  \"Abeg_frame_0\" \"<0>\"\n  \"Aend_val_0\" \"<1>\"\n  \"Aend_frame_0\" \"<100>\"\n}\n");
    // With no layer keys, this layout consists of its main scene alone.
    writeFile("two.lay", "{\n  \"MainLayer\" \"<green.scr>\"\n}\n");
    // one.lay's local time starts at frame 200, after the loader has faded.
    writeFile("timeline.mx", "400 200 one.lay\n600 0 two.lay\n");
}

// On a read failure the result is -1 in each channel. The zero channels would accept that within
// the tolerance of 4, but every picture checked also expects one bright channel, which rejects it.
std::array<int, 3> centrePixel(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {-1, -1, -1};
    // The format must be set before PNG_IMAGE_SIZE, which computes the buffer size from it: three
    // bytes per pixel here, whatever the file holds.
    image.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> data(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, data.data(), 0, nullptr)) return {-1, -1, -1};
    // Rows are packed without padding, because the row stride passed above is 0. For 320x240 the
    // offset is (120 * 320 + 160) * 3 = 115680.
    size_t at = (static_cast<size_t>(image.height / 2) * image.width + image.width / 2) * 3;
    return {data[at], data[at + 1], data[at + 2]};
}

}  // namespace

TEST(LayoutRuns, ALayerShowsOnTheMainSceneWithItsRampThenTheNextLayout) {
    ScopedTempDir dir;
    writeTwoLayouts();
    auto run = runQuorvane({"--headless", "--mode", "320x240", "--step", "1", "--until-frame", "520", "--snapshot",
                            "225:a.png", "--snapshot", "250:b.png", "--snapshot", "350:c.png", "--snapshot",
                            "500:d.png"},
                           dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    struct Case {
        const char* file;
        float red, green;
    };
    // With local time starting at frame 200, frame 225 is layer frame 25 and gives a quarter of
    // full red, about 64. Frame 250 gives half, and frame 350 is past the ramp's end at 100, so it
    // stays full. By frame 500 the second layout has taken over and no red may remain.
    for (const Case& c : {Case{"a.png", 0.25f, 0}, Case{"b.png", 0.5f, 0}, Case{"c.png", 1.0f, 0},
                          Case{"d.png", 0, 1.0f}}) {
        auto pixel = centrePixel(c.file);
        EXPECT_NEAR(pixel[0], 255 * c.red, 4) << c.file;
        EXPECT_NEAR(pixel[1], 255 * c.green, 4) << c.file;
        EXPECT_NEAR(pixel[2], 0, 4) << c.file;
    }
    std::string log = readFile("program.log");
    EXPECT_NE(log.find("\n PROGRAM: -- Main layout name [main.scr] "), std::string::npos);
    EXPECT_NE(log.find("\n PROGRAM: -- Alpha chanel for this layer: 1.000000 0.000000 0.000000 1.000000 100.000000 "),
              std::string::npos);
    // The report must be present, or the absence of leak lines checked next would prove nothing.
    EXPECT_NE(log.find("End of alloc raport."), std::string::npos);
    EXPECT_EQ(log.find("still allocated"), std::string::npos) << "every scene is released";
}

TEST(LayoutRuns, BrokenLayoutsAreFatal) {
    struct Case {
        const char* file;
        const std::string* content;  // null: the file is removed
        const char* message;
        const char* logged = "";  // where the log says the fault lies
    };
    const std::string ramp = "  \"Alpha_line_0\" \"<1>\"\n  \"Abeg_val_0\" \"<0>\"\n  \"Aend_val_0\" \"<1>\"\n";
    // The brace stays open so that each case can append its own keys and close the block.
    const std::string head = "{\n  \"MainLayer\" \"<main.scr>\"\n  \"NumOfLayers\" \"<1>\"\n  \"Layer0\" \"<layer.scr>\"\n";
    std::string sixteen = "{\n  \"MainLayer\" \"<main.scr>\"\n  \"NumOfLayers\" \"<16>\"\n";
    // Every layer gets a scene and an existing material, leaving the count as the one thing to
    // reject.
    for (int i = 0; i < 16; ++i)
        sixteen += "  \"Layer" + std::to_string(i) + "\" \"<layer.scr>\"\n  \"Material" + std::to_string(i) +
                   "\" \"<Screen>\"\n";
    sixteen += "}\n";
    const std::string reversed =
        head + "  \"Material0\" \"<Screen>\"\n" + ramp + "  \"Abeg_frame_0\" \"<50>\"\n  \"Aend_frame_0\" \"<10>\"\n}\n";
    const std::string noMaterial = head + "  \"Material0\" \"<Nope>\"\n}\n";
    // The material exists, unlike the one above, so the lookup succeeds and the missing texture is
    // what fails.
    const std::string untextured = head + "  \"Material0\" \"<Plain>\"\n}\n";
    BmpLayout tiny;
    tiny.width = 8;
    tiny.height = 8;
    tiny.pixels.assign(64, 0xffffff);
    const std::string tinyScreen = bmpFile(tiny);  // a layer target below 16 texels
    const Case cases[] = {
        {"one.lay", &sixteen, "Bad value !", "Parser failed on file [one.lay], key \"NumOfLayers\""},
        {"DATA/screen.bmp", &tinyScreen, "Bad value !"},
        {"one.lay", &reversed, "Bad value !",
         "Layout one.lay: layer 0's ramp ends at frame 10.000000 before it begins at frame 50.000000"},
        {"one.lay", &noMaterial, "Cannot find material for texgen !"},
        {"one.lay", &untextured, "Bad value !"},
        {"one.lay", nullptr, " Parser::Cannot open file ! -- line 1074 "},
        {"layer.scr", nullptr, " Parser::Cannot open file ! -- line 1074 "},
    };
    for (const Case& c : cases) {
        ScopedTempDir dir;
        // Each case starts from a valid set in a fresh directory and then spoils one file, so
        // faults cannot carry over between cases.
        writeTwoLayouts();
        if (c.content)
            writeFile(c.file, *c.content);
        else
            std::remove(c.file);
        // Five frames suffice because these faults must surface while loading, long before
        // one.lay's local time begins.
        auto run = runQuorvane({"--headless", "--step", "1", "--until-frame", "5"}, dir.path());
        EXPECT_EQ(run.exitCode, 1) << c.message;
        EXPECT_NE(run.err.find("ERROR: "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_NE(readFile("program.log").find(c.logged), std::string::npos) << c.logged;
    }
}
