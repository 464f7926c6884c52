// Writes the seed corpora of the fuzz targets (fuzz/corpus/TARGET/seed-*)
// and the files the scene-script target keeps beside its inputs
// (fuzz/data/scene_script/), from the sample presentation and the writers
// of the test fixtures. Run by "tools/fuzz.sh seeds"; the output is checked
// in, the same bytes on every run.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "support/image_fixtures.h"
#include "tools/model_writer.h"
#include "tools/sample_presentation.h"
#include "tools/scene_builder.h"
#include "tools/xm_writer.h"
#include "tools/zip_writer.h"

namespace fs = std::filesystem;

namespace {

// main sets both paths before any seed function runs, and the helpers below read them. A relative
// folder from the command line keeps working throughout, because this process never changes its
// working folder.
fs::path root;     // the fuzz folder of the source tree
// Exists only between main's call of writeSamplePresentation and its last remove_all, so
// readSample has to be called in that span.
fs::path sample;   // the sample presentation, written afresh

// Stops the whole run with status 1 when the file is missing, so that a renamed sample file cannot
// turn into an empty seed unnoticed.
std::string readSample(const std::string& name) {
    std::ifstream in(sample / name, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "seeds: the sample has no %s\n", name.c_str());
        std::exit(1);
    }
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Makes the missing parent folders first, since opening a stream does not create them. Truncation
// lets a new run replace a longer old file completely.
void write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// For example, target "gif" and name "87a" give corpus/gif/seed-87a under root. Nothing here
// empties the corpus folders, so a seed that is renamed or dropped in this program leaves its old
// file behind.
void seed(const char* target, const std::string& name, const std::string& bytes) {
    write(root / "corpus" / target / ("seed-" + name), bytes);
}

// Only the last part of the path goes into the seed's name: DATA/PLASMA0.GIF becomes
// seed-PLASMA0.GIF. Two sample files with the same last part would overwrite each other within one
// target.
void sampleSeed(const char* target, const std::string& file) {
    seed(target, fs::path(file).filename().string(), readSample(file));
}

// ---------------------------------------------------------------- scenes

// The scene the scene-script seeds name: a textured box, a second box that
// morphs, a camera, an omni and a spot light, every node with keys.
std::vector<unsigned char> smallScene() {
    scenebuild::SceneBuilder scene;
    scene.material("Red");
    // scriptSeeds writes the picture as DATA/WALL.PNG next to DATA/SCENE.3DS; change the name in
    // both places together.
    scene.material("Wall").textureMap = "WALL.PNG";  // beside the scene
    scenebuild::Mesh& box = scene.mesh("Box01");
    box.points = {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {0, 0, 10}};
    box.uvs = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    box.faces = {{0, 1, 2, 1}, {0, 2, 3, 1}};
    // Group entries are indices into the mesh's face list, so {0, 1} gives both faces to "Wall".
    // The material name has to repeat one declared above.
    box.materialGroups.push_back({"Wall", {0, 1}});
    scenebuild::Mesh& other = scene.mesh("Box02");
    other.points = {{0, 0, 0}, {5, 0, 0}, {0, 5, 0}};
    other.faces = {{0, 1, 2, 0}};
    other.materialGroups.push_back({"Red", {0}});
    // The reference is used again for node.id after further nodes have been added, so this
    // function relies on the builder keeping earlier references valid.
    scenebuild::ObjectNode& node = scene.objectNode("Box01");
    node.position.keys = {{0, {0, 0, 0}}, {50, {10, 0, 5}, {0.5f, 0, 0, 0, 0}}};
    node.rotation.keys = {{0, 0, {0, 0, 1}}, {40, 1.5f, {0, 1, 0}}};
    node.rotation.flags = scenebuild::kTrackLoop;
    node.scale.keys = {{0, {1, 1, 1}}};
    scenebuild::ObjectNode& morph = scene.objectNode("Box02", node.id);
    // Morph keys name meshes. Box02 has three points and Box01 has four, so the key at 30 leads to
    // a mesh with a different point count.
    morph.morph.keys = {{0, "Box02"}, {30, "Box01"}};
    scene.dummyNode("Group", node.id).position.keys = {{0, {1, 2, 3}}};
    scene.camera("Camera01", {0, -50, 0}, {0, 0, 0});
    scenebuild::CameraNode& camera = scene.cameraNode("Camera01");
    camera.position.keys = {{0, {0, -50, 0}}, {99, {0, -40, 10}}};
    camera.position.flags = scenebuild::kTrackRepeat;
    camera.fov.keys = {{0, 45.0f}};
    camera.target.keys = {{0, {0, 0, 0}}};
    scene.omni("Omni01", {0, -100, 0});
    scene.omniNode("Omni01").color.keys = {{0, {1, 1, 1}}, {20, {0.5f, 0, 0}}};
    scene.spot("Spot01", {0, 0, 100}, {0, 0, 0});
    scenebuild::LightNode& spot = scene.spotNode("Spot01");
    spot.position.keys = {{0, {0, 0, 100}}};
    spot.hotspot.keys = {{0, 20.0f}};
    spot.falloff.keys = {{0, 30.0f}};
    spot.target.keys = {{0, {0, 0, 0}}};
    return scene.bytes();
}

// Copies by iterator range, so zero bytes inside the data are kept and do not end the string.
std::string bytesOf(const std::vector<unsigned char>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// ---------------------------------------------------------------- pictures

std::string tinyPng(int colourType, int bitDepth, bool interlaced) {
    qvtest::PngLayout png;
    png.width = 4;
    png.height = 3;
    png.colourType = colourType;
    png.bitDepth = bitDepth;
    png.interlaced = interlaced;
    // Channels per pixel by PNG colour type: 3 for RGB (2), 4 for RGB with alpha (6), 2 for grey
    // with alpha (4), and 1 for grey (0) or palette indices (3).
    int channels = colourType == 2 ? 3 : colourType == 6 ? 4 : colourType == 4 ? 2 : 1;
    // Rounds a row up to whole bytes. Four 2-bit indices take (4 * 1 * 2 + 7) / 8 = 1 byte, four
    // 8-bit RGB pixels take 12.
    int bytesPerRow = (png.width * channels * bitDepth + 7) / 8;
    // A fixed pattern, cut to a byte, keeps the output the same on every run: byte 7 is 259 - 256
    // = 3.
    for (int i = 0; i < bytesPerRow * png.height; ++i) png.rows.push_back(static_cast<std::uint8_t>(i * 37));
    if (colourType == 3) {
        // Three bytes for each index the bit depth can express, so no pixel points past the
        // palette: depth 2 gives 4 entries, 12 bytes.
        for (int i = 0; i < 3 * (1 << bitDepth); ++i) png.palette.push_back(static_cast<std::uint8_t>(i * 53));
        // Covers only the first two entries; PNG treats palette entries without an alpha value as
        // opaque.
        png.paletteAlpha = {0, 128};
        png.gamma = 0.45455;
    }
    return qvtest::pngFile(png);
}

std::vector<std::uint8_t> samples(int count) {
    std::vector<std::uint8_t> values(count);
    // Depends on the index alone, so the seeds repeat exactly. Index 9 gives 261 ^ 1 = 260, stored
    // as 4.
    for (int i = 0; i < count; ++i) values[i] = static_cast<std::uint8_t>((i * 29) ^ (i >> 3));
    return values;
}

void imageSeeds() {
    for (const char* file : {"DATA/PLASMA0.GIF"}) sampleSeed("gif", file);
    qvtest::GifLayout gif;
    gif.width = 5;
    gif.height = 4;
    gif.minCodeSize = 2;
    // Twelve bytes are four RGB entries, which matches the 2-bit code size and the indices 0..3
    // below.
    gif.globalTable = samples(12);
    std::vector<std::uint8_t> indices(20);
    for (int i = 0; i < 20; ++i) indices[i] = static_cast<std::uint8_t>(i % 4);
    seed("gif", "87a", qvtest::gifImage(gif, indices));
    gif.signature = "GIF89a";
    // With four rows the second interlace pass, which starts at row 4, is empty: the rows are
    // stored in the order 0, 2, 1, 3. The layout is reused, so the size and global table stay as
    // set above.
    gif.interlaced = true;
    gif.localTable = samples(12);
    // The explicit length 4 is needed because the data contains zero bytes; without it the string
    // would end after the first byte.
    gif.extensions = {qvtest::gifExtension(0xF9, std::string("\x01\x00\x00\x02", 4))};
    seed("gif", "89a-interlaced", qvtest::gifImage(gif, indices, false));

    qvtest::BmpLayout bmp;
    bmp.width = 3;
    bmp.height = 2;
    bmp.pixels = {0x102030, 0x405060, 0x708090, 0xa0b0c0, 0xd0e0f0, 0xffffff};
    seed("bmp", "24bit", qvtest::bmpFile(bmp));
    // A negative height marks a BMP whose rows run from the top down; the picture still has 3 x 2
    // pixels.
    bmp.height = -2;
    seed("bmp", "24bit-topdown", qvtest::bmpFile(bmp));
    qvtest::BmpLayout indexed;
    indexed.width = 5;
    indexed.height = 2;
    indexed.bitCount = 8;
    indexed.usedColours = 3;
    indexed.palette = {0xff0000, 0x00ff00, 0x0000ff};
    // Indices 3 and 255 lie beyond the three palette entries, so this seed takes a reader through
    // the case of a pixel without a colour.
    indexed.indices = {0, 1, 2, 3, 0, 2, 1, 0, 255, 1};
    seed("bmp", "8bit", qvtest::bmpFile(indexed));

    for (const char* file : {"DATA/GLASS.PNG", "DATA/SPARK.PNG"}) sampleSeed("png", file);
    seed("png", "palette-trns", tinyPng(3, 2, false));
    seed("png", "grey16", tinyPng(0, 16, false));
    seed("png", "rgb-interlaced", tinyPng(2, 8, true));
    seed("png", "grey-alpha", tinyPng(4, 8, false));

    for (const char* file : {"DATA/GLOW.JPG", "DATA/DUSKGRND.JPG"}) sampleSeed("jpeg", file);
    // The sample count has to be width x height x components: 8 * 8 * 1 = 64 here, 16 * 8 * 3 =
    // 384 below.
    seed("jpeg", "grey", qvtest::jpegFile(8, 8, 1, samples(64)));
    seed("jpeg", "progressive", qvtest::jpegFile(16, 8, 3, samples(16 * 8 * 3), qvtest::JpegMode::Progressive));
}

// ---------------------------------------------------------------- models and music

std::string smallModel() {
    modelwrite::Frame first;
    first.points = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
    first.faces = {{0, 1, 2}};
    // Copied before it grows, so the first frame keeps 3 points and 1 face while the second has 4
    // points and 2 faces.
    modelwrite::Frame second = first;
    second.points.push_back({1, 1, 1});
    second.faces.push_back({1, 2, 3});
    return modelwrite::modelBytes({first, second});
}

// ---------------------------------------------------------------- scripts

// A sample scene script pointed at the files the scene-script target keeps.
std::string retargeted(const std::string& script) {
    // Matches only names of capitals and digits directly under DATA/, so <DATA/CITY.3DS> becomes
    // <DATA/SCENE.3DS>. References to other kinds of file, such as .MAT, pass through unchanged.
    // The three replacement names must be files that scriptSeeds writes.
    std::string text = std::regex_replace(script, std::regex("<DATA/[A-Z0-9]+\\.3DS>"), "<DATA/SCENE.3DS>");
    text = std::regex_replace(text, std::regex("<DATA/[A-Z0-9]+\\.MDL>"), "<m>");
    return std::regex_replace(text, std::regex("<DATA/[A-Z0-9]+\\.(JPG|PNG|GIF)>"), "<a.png>");
}

void scriptSeeds() {
    const char* scenes[] = {"intro.scr", "city.scr",  "gallery.scr", "music.scr", "panel.scr",   "player.scr",
                            "morph.scr", "shadows.scr", "sky.scr",   "creature.scr"};
    // Scene scripts go through retargeted because their target opens the files they name; the
    // seeds of the other targets below are the sample's bytes unchanged.
    for (const char* file : scenes) seed("scene_script", file, retargeted(readSample(file)));
    for (const char* file : {"intro.scr", "music.scr", "gallery.lay", "DATA/SPARK.MAT", "DATA/PLASMA.ANI"})
        sampleSeed("tokenizer", file);
    for (const char* file : {"intro.lay", "gallery.lay", "player.lay", "layout.overlay"}) sampleSeed("layout", file);
    sampleSeed("timeline", "timeline.mx");
    // Holds a comment line, a negative second number, names in differing case and two lines with
    // the same first number, 300.
    seed("timeline", "short", "# two layouts\n100 0 intro.lay\n250 -20 Gallery.lay\n300 0 INTRO.LAY\n300 0 <END>\n");
    sampleSeed("frame_list", "DATA/PLASMA.ANI");
    seed("frame_list", "short", "{ \"MatFrames\" \"<3>\" \"Frame0\" \"<a.gif>\" \"Frame1\" \"<b c.jpg>\" \"Frame2\" \"<>\" }");
    for (const char* file : {"DATA/SPARK.MAT", "DATA/BLOB.MAT", "DATA/DUSK.TEX", "DATA/CREATURE.TEX"})
        sampleSeed("material_script", file);

    // What the scene-script target keeps beside its inputs: the scene, the
    // sample's effect material scripts, a model and the pictures they name.
    fs::path data = root / "data" / "scene_script";
    // Emptied first so that a file dropped from the lists below does not linger, unlike in the
    // corpus folders.
    fs::remove_all(data);
    write(data / "DATA" / "SCENE.3DS", bytesOf(smallScene()));
    for (const char* file : {"DATA/BLOB.MAT", "DATA/KNOT.MAT", "DATA/SPARK.MAT", "DATA/TENTACLE.MAT", "DATA/WALKER.MAT"})
        write(data / file, retargeted(readSample(file)));
    // All seven names get the same 4 x 3 RGB picture; a.png is the one that retargeted puts into
    // the scripts.
    for (const char* name : {"a.png", "b.png", "c.png", "d.png", "e.png", "f.png", "g.png"})
        write(data / name, tinyPng(2, 8, false));
    write(data / "DATA" / "WALL.PNG", tinyPng(2, 8, false));
    write(data / "m", smallModel());
}

XmInstrument sine(int bits, XmLoop loop) {
    XmInstrument instrument;
    instrument.name = "sine";
    std::vector<float> wave(64);
    // Exactly one period over 64 samples, with the peak at i = 16. The loop length of 64 therefore
    // joins the end of the wave to its start without a jump.
    for (int i = 0; i < 64; ++i) wave[i] = static_cast<float>(std::sin(2.0 * 3.14159265358979 * i / 64.0));
    instrument.sample.bits = bits;
    instrument.sample.pcm = xmQuantize(wave, bits);
    instrument.sample.loop = loop;
    instrument.sample.loopLength = 64;
    return instrument;
}

void musicSeeds() {
    XmModule tone;
    tone.channels = 2;
    tone.speed = 3;
    // The arguments are rows, then channels, and cell() takes them in the same order: cell(4, 1)
    // is the fifth row of the second channel.
    tone.patterns.emplace_back(8, 2);
    tone.order = {0};
    tone.instruments.push_back(sine(16, XmLoop::Forward));
    // Instrument numbers in cells count from 1, with 0 for none, while the instruments vector
    // counts from 0.
    tone.patterns[0].cell(0, 0) = {xmNote("C-4"), 1, xmVolume(48), 0, 0};
    tone.patterns[0].cell(4, 1) = {xmNote("G-4"), 1, 0, kXmEffectVolumeSlide, 0x02};
    seed("xm", "tone", xmBytes(tone));

    XmModule songs = tone;
    songs.channels = 4;
    // The copied pattern is two channels wide and would not fit the four channels set above, so
    // the patterns are built anew. The speed of 3 is kept from tone.
    songs.patterns.clear();
    songs.patterns.emplace_back(4, 4);
    songs.patterns.emplace_back(2, 4);
    songs.order = {0, 1, 0};
    // An index into the order list, not a pattern number: after the last entry, play goes on at
    // entry 1, which is pattern 1.
    songs.restart = 1;
    XmInstrument enveloped = sine(8, XmLoop::PingPong);
    enveloped.volumeEnvelope.points = {{0, 64}, {4, 32}, {10, 0}};
    // An index into the points above: the envelope holds at the second point, tick 4 with volume
    // 32, until the key is released.
    enveloped.volumeEnvelope.sustain = 1;
    enveloped.panningEnvelope.points = {{0, 0}, {8, 64}};
    enveloped.fadeout = 512;
    songs.instruments = {sine(16, XmLoop::None), enveloped};
    songs.patterns[0].cell(0, 0) = {xmNote("A-3"), 2, 0, kXmEffectSetSpeed, 0x04};
    songs.patterns[0].cell(1, 3) = {kXmKeyOff, 0, 0, 0, 0};
    songs.patterns[1].cell(0, 2) = {xmNote("C-5"), 1, 0, kXmEffectPatternBreak, 0};
    seed("xm", "patterns-envelopes", xmBytes(songs));
}

}  // namespace

// ---------------------------------------------------------------- archives

// Small presentations zipped flat and with a folder on top, one with names
// of mixed case, a hostile one, and a 7z archive where the 7z program is
// installed (made without time stamps, so that its bytes repeat).
void archiveSeeds() {
    const std::vector<zipwriter::ZipEntry> files = {{"timeline.mx", "0 0 intro.lay\n100 0 <END>\n"},
                                                 {"intro.lay", readSample("intro.lay")},
                                                 {"DATA/", ""},
                                                 {"DATA/NOTE.TXT", std::string(300, 'n'), false},
                                                 {"msx/", ""},
                                                 {"msx/a.xm", std::string(64, 'x')}};
    seed("archive", "flat.zip", zipwriter::zipArchive(files));
    std::vector<zipwriter::ZipEntry> onTop = {{"Demo/", ""}};
    // Each entry is copied before renaming, because files is used again below under its original
    // names.
    for (zipwriter::ZipEntry entry : files) {
        entry.name = "Demo/" + entry.name;
        onTop.push_back(entry);
    }
    seed("archive", "top-folder.zip", zipwriter::zipArchive(onTop));
    seed("archive", "mixed-case.zip",
         zipwriter::zipArchive({{"TimeLine.MX", "0 0 x.lay\n"}, {"data/X.JPG", "j"}, {"Data/y.jpg", "k", false}}));
    seed("archive", "climbing.zip", zipwriter::zipArchive({files[0], {"../x", "x"}}));
    const fs::path folder = fs::temp_directory_path() / "quorvane-fuzz-7z";
    // The 7z command "a" adds to an archive that already exists, so leftovers of an interrupted
    // run would change the seed.
    fs::remove_all(folder);
    for (const zipwriter::ZipEntry& file : files) {
        // Folder entries have no contents to write; write() makes DATA and msx when it reaches the
        // files inside them.
        if (file.name.back() == '/') continue;
        write(folder / "Demo" / file.name, file.data);
    }
    const std::string archive = (folder / "seed.7z").string();
    // The cd happens in the child shell, so the archive stores paths starting at Demo and this
    // program's own working folder stays put.
    const std::string command = "cd '" + folder.string() + "' && 7z a -t7z -mtm=off -mtc=off -mta=off -bd -bso0 -bsp0 '" +
                                archive + "' Demo >/dev/null 2>&1";
    // Any nonzero status, including the shell's answer to a missing program, keeps the 7z seed
    // already in the corpus and does not fail the run.
    if (std::system(command.c_str()) == 0) {
        std::ifstream in(archive, std::ios::binary);
        seed("archive", "demo.7z", std::string(std::istreambuf_iterator<char>(in), {}));
    } else {
        std::fprintf(stderr, "seeds: no 7z program: the 7z seed of the archive target is left as it is\n");
    }
    fs::remove_all(folder);
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FUZZ_FOLDER\n", argv[0]);
        return 2;
    }
    root = argv[1];
    sample = fs::temp_directory_path() / "quorvane-fuzz-seeds";
    // Clears what a run that stopped early may have left, since readSample's exit skips the
    // removal at the end.
    fs::remove_all(sample);
    std::string error;
    if (!writeSamplePresentation(sample.string(), nullptr, &error)) {
        std::fprintf(stderr, "seeds: %s\n", error.c_str());
        return 1;
    }
    // The seed functions can run in any order, but all of them need the sample written above;
    // archiveSeeds still reads intro.lay from it, so the removal comes last.
    scriptSeeds();
    imageSeeds();
    seed("3ds", "scene", bytesOf(smallScene()));
    seed("anichmdl", "two-frames", smallModel());
    musicSeeds();
    archiveSeeds();
    fs::remove_all(sample);
    return 0;
}
