// Sample effect scenes: the stage of the sample presentation where the
// metaballs and the torus knot follow the music amid particle systems,
// with its .3ds scene, texinfo file, effect material scripts and layout.
#include "tools/sample_effect_scenes.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tools/sample_images.h"
#include "tools/sample_meshes.h"
#include "tools/scene_builder.h"

namespace {

using namespace scenebuild;

constexpr float kPi = 3.14159265358979f;
// The stage's length; the scene loops with it.
constexpr int kFrames = 450;

// ---------------------------------------------------------------- material scripts

// One material block, laid out as the player writes the blocks it adds.
struct Block {
    std::string name;
    std::string texture;  // DATA/ file, none when empty
    std::string envMap;   // DATA/ file, none when empty
    Rgb colour{0.8f, 0.8f, 0.8f};
    const char* destBlend = "GL_ONE_MINUS_SRC_ALPHA";
    bool envAdd = false;
};

std::string text(const char* pattern, float a, float b = 0, float c = 0) {
    char out[128];
    std::snprintf(out, sizeof out, pattern, a, b, c);
    return out;
}

std::string materialBlock(const Block& b) {
    std::string out = "\n\n { \n \"MatName\"     \"<" + b.name + ">\"  ";
    if (!b.texture.empty()) out += "\n \"BaseName\"    \"<DATA/" + b.texture + ">\"  \n \"Textured\"    \"<1>\"  ";
    if (!b.envMap.empty()) out += "\n \"EnviName\"    \"<DATA/" + b.envMap + ">\"  \n \"EnvMapped\"   \"<1>\"  ";
    out += "\n \"Repeat\"      \"<1>\"  \n \"MipMap\"      \"<1>\"  ";
    if (b.envAdd) out += "\n \"EnvADD\"      \"<1>\"  ";
    const Rgb& c = b.colour;
    out += text("\n \"Ambient\"     \"<%f %f %f>\"  ", 0.3f * c.r, 0.3f * c.g, 0.3f * c.b);
    out += text("\n \"Diffuse\"     \"<%f %f %f>\"  ", c.r, c.g, c.b);
    out += text("\n \"Specular\"    \"<%f %f %f>\"  ", 0.05f, 0.05f, 0.05f);
    out += "\n \"Alpha\"       \"<1.000000>\"  \n \"SourceAlpha\" \"<GL_SRC_ALPHA>\"  ";
    out += "\n \"DestAlpha\"   \"<" + std::string(b.destBlend) + ">\"  ";
    out += "\n \"AlphaCalc\"   \"<TEX_SOLID>\"  \n \"AnimType\"    \"<TEX_ANIM_LINEAR>\"  \n";
    out += "\n \"FrameFactor\"    \"<0.000000>\"  ";
    return out + "\n } \n\n";
}

// A white round spot that fades to black at its rim: particles take their
// colour from the vertex colours and add it to the frame.
Picture sparkPicture() {
    const int size = 32;
    Picture picture(size, size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            float dx = (x + 0.5f) / size * 2 - 1, dy = (y + 0.5f) / size * 2 - 1;
            float d = std::sqrt(dx * dx + dy * dy);
            float v = d >= 1 ? 0 : std::pow(1 - d, 1.6f);
            picture.at(x, y) = {v, v, v, 1};
        }
    return picture;
}

// ---------------------------------------------------------------- scene

ObjectNode& place(SceneBuilder& scene, const std::string& mesh, Vec3 position) {
    ObjectNode& n = scene.objectNode(mesh);
    n.position.keys = {{0, position}};
    n.rotation.keys = {{0, 0, {0, 0, 1}}};
    n.scale.keys = {{0, {1, 1, 1}}};
    return n;
}

// Turns the node `turns` times about `axis` over the stage, in quarter turns.
void spin(ObjectNode& n, Vec3 axis, int turns) {
    n.rotation.keys = {{0, 0, axis}};
    int steps = 4 * (turns < 0 ? -turns : turns);
    float step = (turns < 0 ? -1.0f : 1.0f) * kPi / 2;
    for (int i = 1; i <= steps; ++i) n.rotation.keys.push_back({kFrames * i / steps, step, axis});
}

// Evenly spaced keys over the stage.
Track<VectorKey> path(const std::vector<Vec3>& points) {
    Track<VectorKey> t;
    for (size_t i = 0; i < points.size(); ++i)
        t.keys.push_back({static_cast<int>(kFrames * i / (points.size() - 1)), points[i]});
    return t;
}

void omni(SceneBuilder& scene, const std::string& name, Vec3 position, Rgb colour) {
    scene.omni(name, position, colour);
    LightNode& n = scene.omniNode(name);
    n.position.keys = {{0, position}};
    n.color.keys = {{0, {colour.r, colour.g, colour.b}}};
}

// The spark light's round: two laps of a wobbling circle above the stage.
std::vector<Vec3> sparkRound() {
    std::vector<Vec3> points;
    for (int i = 0; i <= 16; ++i) {
        float a = 2 * kPi * i / 8;
        points.push_back({95 * std::cos(a), 70 * std::sin(a), 125 + 20 * std::sin(3 * a)});
    }
    return points;
}

void writeScene(SampleFolder& folder) {
    SceneBuilder scene;
    scene.frames = kFrames;
    const std::vector<Block> looks = {
        {"__DUMMY_DUMMY__", "", "", {0.5f, 0.5f, 0.5f}},
        {"Floor", "FLOOR.BMP", ""},
        {"Plinth", "PANEL.BMP", "CHROME.GIF"},
        {"Pivot", "", "", {0, 0, 0}},
    };
    for (const Block& b : looks) {
        if (b.name == "__DUMMY_DUMMY__") continue;
        scenebuild::Material& m = scene.material(b.name);
        m.diffuse = b.colour;
        m.textureMap = b.texture;
        m.specularMap = b.envMap;
    }
    samplemesh::grid(scene, "Floor", "Floor", 700, 700, 28, 14);
    place(scene, "Floor", {0, 0, 0});
    // Plinths under the blob and the knot, and under the two fountains.
    samplemesh::box(scene, "PlinthBlob", "Plinth", {56, 56, 10});
    samplemesh::box(scene, "PlinthKnot", "Plinth", {56, 56, 10});
    samplemesh::box(scene, "FountainL", "Plinth", {16, 16, 14});
    samplemesh::box(scene, "FountainR", "Plinth", {16, 16, 14});
    place(scene, "PlinthBlob", {-62, 0, 5});
    place(scene, "PlinthKnot", {62, 10, 5});
    place(scene, "FountainL", {-105, -60, 7});
    place(scene, "FountainR", {105, -60, 7});
    // Hidden pivots the blob and the knot turn with; the blob's pivot also
    // scales the field's grid up to the stage.
    samplemesh::box(scene, "BlobPivot", "Pivot", {1, 1, 1});
    samplemesh::box(scene, "KnotPivot", "Pivot", {1, 1, 1});
    ObjectNode& blobPivot = place(scene, "BlobPivot", {-62, 0, 50});
    blobPivot.scale.keys = {{0, {2.2f, 2.2f, 2.2f}}};
    spin(blobPivot, {0.8f, 0.3f, 1.0f}, 1);
    spin(place(scene, "KnotPivot", {62, 10, 62}), {0.4f, 1.0f, 0.3f}, -2);

    omni(scene, "Omni01", {-120, -260, 240}, {0.9f, 0.85f, 0.8f});
    omni(scene, "Omni02", {220, 120, 60}, {0.3f, 0.35f, 0.7f});
    scene.omni("Spark", sparkRound().front(), {0, 0, 0});
    scene.omniNode("Spark").position = path(sparkRound());

    // The camera drifts round the stage and back.
    const std::vector<Vec3> eyes = {{0, -280, 120}, {-120, -250, 90}, {0, -230, 140}, {130, -250, 95}, {0, -280, 120}};
    Camera& camera = scene.camera("Camera01", eyes.front(), {0, 0, 60});
    camera.fov = 55;
    camera.nearRange = 2;
    camera.farRange = 2000;
    CameraNode& eye = scene.cameraNode("Camera01");
    eye.position = path(eyes);
    eye.target = path({{0, 0, 60}, {0, 0, 55}, {0, 0, 65}, {0, 0, 60}});
    eye.fov.keys = {{0, 55}};
    eye.roll.keys = {{0, 0}};

    std::vector<unsigned char> bytes = scene.bytes();
    if (bytes.empty()) {
        folder.fail("scene MUSIC has a node parent that does not exist or loops");
        return;
    }
    folder.write("DATA/MUSIC.3DS", std::string(bytes.begin(), bytes.end()));
    std::string texinfo;
    for (const Block& b : looks) texinfo += materialBlock(b);
    folder.write("DATA/MUSIC.TEX", texinfo);
}

// ---------------------------------------------------------------- scene script

using Keys = std::vector<std::pair<std::string, std::string>>;

std::string block(const std::string& className, const Keys& keys) {
    std::string out = "{\n  \"classname\" \"<" + className + ">\"\n";
    for (const auto& k : keys) out += "  \"" + k.first + "\" \"<" + k.second + ">\"\n";
    return out + "}\n\n";
}

std::string script() {
    std::string out = "// Scene script: MUSIC\n";
    out += block("engine", {{"filename", "DATA/MUSIC.3DS"},
                            {"cameraname", "Camera01"},
                            {"frameloop", std::to_string(kFrames)},
                            {"clearback", "1"},
                            {"clearcolor", "0.01 0.01 0.04"}});
    out += block("fog", {{"near", "300"}, {"far", "900"}, {"color", "0.01 0.01 0.04"}});
    // Eight balls pulsing with the left and right channels, turning with
    // their pivot.
    out += block("metaballs", {{"filename", "DATA/BLOB.MAT"}, {"NumOfBalls", "8"}, {"emitername", "BlobPivot"}});
    // A (2, 3) knot whose tube swells and whose lumps grow with the music.
    out += block("TorusKnot", {{"filename", "DATA/KNOT.MAT"},
                               {"segments", "160"},
                               {"sides", "14"},
                               {"curvebase", "1"},
                               {"curveP", "2"},
                               {"curveQ", "3"},
                               {"curveE", "1.6"},
                               {"lumps", "12"},
                               {"radius1", "14"},
                               {"radius1scl", "6"},
                               {"radius2", "3"},
                               {"radius2scl", "6"},
                               {"twist", "3"},
                               {"twistfct", "0.03"},
                               {"twistscl", "2"},
                               {"lumpfct", "0.2"},
                               {"lumpscl", "1.4"},
                               {"rotdelta", "0.05"},
                               {"emitername", "KnotPivot"}});
    // Sparks trailing the light that circles above, thrown along its path.
    out += block("particle", {{"filename", "DATA/SPARK.MAT"},
                              {"number", "500"},
                              {"SystemType", "1"},
                              {"emitername", "Spark"},
                              {"itemvelocity", "1"},
                              {"noise", "0.6 0.6 0.6"},
                              {"speed", "1.4"},
                              {"lifetime", "45"},
                              {"force", "2.5"},
                              {"size", "2.2"},
                              {"color", "1 0.55 0.15"}});
    // Two fountains at the front corners.
    for (const char* origin : {"-105 -60 15", "105 -60 15"})
        out += block("particle", {{"filename", "DATA/SPARK.MAT"},
                                  {"number", "450"},
                                  {"SystemType", "1"},
                                  {"origin", origin},
                                  {"velocity", "0 0 1"},
                                  {"noise", "0.22 0.22 0.1"},
                                  {"speed", "3.2"},
                                  {"lifetime", "55"},
                                  {"force", "5.5"},
                                  {"size", "1.8"},
                                  {"color", "0.3 0.65 1"}});
    // Bursts high above the stage.
    out += block("particle", {{"filename", "DATA/SPARK.MAT"},
                              {"number", "260"},
                              {"SystemType", "2"},
                              {"origin", "0 30 150"},
                              {"speed", "2.6"},
                              {"lifetime", "40"},
                              {"size", "3.5"},
                              {"color", "1 0.3 0.8"}});
    // The particles shine by their own colour; the pivots stay unseen.
    for (const char* name : {"$__Parts0", "$__Parts1", "$__Parts2", "$__Parts3"})
        out += block("NoLightByName", {{"name", name}});
    out += block("HideByName", {{"name", "BlobPivot"}});
    out += block("HideByName", {{"name", "KnotPivot"}});
    return out;
}

}  // namespace

void writeSampleEffectScenes(SampleFolder& folder) {
    writeScene(folder);
    folder.write("DATA/SPARK.PNG", pngBytes(sparkPicture(), false));
    Block spark{"Spark", "SPARK.PNG", "", {1, 1, 1}, "GL_ONE"};
    folder.write("DATA/SPARK.MAT", materialBlock(spark));
    Block blob{"Blob", "MARBLE.JPG", "CHROME.GIF", {1, 1, 1}};
    blob.envAdd = true;
    folder.write("DATA/BLOB.MAT", materialBlock(blob));
    folder.write("DATA/KNOT.MAT", materialBlock({"Knot", "PLASMA0.GIF", "CHROME.GIF", {1, 1, 1}}));
    folder.write("music.scr", script());
    folder.write("music.lay", "{\n  \"MainLayer\" \"<music.scr>\"\n}\n");
}
