// Sample sky stage: a dusk sky box with drifting clouds over standing stones,
// and lens flares on a setting sun and a wandering light that pass behind
// the stones; pictures, scene, script and layout described in code.
#include "tools/sample_sky.h"

#include <cmath>
#include <cstdint>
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
constexpr int kFrames = 450;
constexpr int kFaceSize = 512;

float clamp01(float v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

float smooth(float t) {
    t = clamp01(t);
    return t * t * (3 - 2 * t);
}

// A hashed value in 0..1 for a lattice point.
float hash(int x, int y, int seed) {
    std::uint32_t h = static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u ^
                      static_cast<std::uint32_t>(seed) * 83492791u;
    h = (h ^ (h >> 15)) * 2246822519u;
    h = (h ^ (h >> 13)) * 3266489917u;
    return static_cast<float>((h ^ (h >> 16)) & 0xffffff) / 16777215.0f;
}

// Value noise that repeats every `period` cells, summed over five octaves
// (0..1), for pictures that tile.
float tiledFbm(float x, float y, int period, int seed) {
    float sum = 0, amplitude = 0.5f, total = 0;
    for (int octave = 0; octave < 5; ++octave) {
        int ix = static_cast<int>(std::floor(x)), iy = static_cast<int>(std::floor(y));
        float fx = smooth(x - ix), fy = smooth(y - iy);
        auto at = [&](int gx, int gy) {
            return hash(((gx % period) + period) % period, ((gy % period) + period) % period, seed + octave);
        };
        float top = at(ix, iy) + (at(ix + 1, iy) - at(ix, iy)) * fx;
        float bottom = at(ix, iy + 1) + (at(ix + 1, iy + 1) - at(ix, iy + 1)) * fx;
        sum += (top + (bottom - top) * fy) * amplitude;
        total += amplitude;
        x *= 2;
        y *= 2;
        period *= 2;
        amplitude *= 0.5f;
    }
    return sum / total;
}

// ---------------------------------------------------------------- sky

// The point of face `face` ("Stex0" to "Stex5") at texture coordinates
// (u, t), as the sky box maps its pictures (t = 0 is the picture's top row).
Vec3 facePoint(int face, float u, float t) {
    float a = 200 * u - 100, b = 100 - 200 * t;
    switch (face) {
        case 0: return {a, -100, b};
        case 1: return {-100, -a, b};
        case 2: return {-a, 100, b};
        case 3: return {100, a, b};
        case 4: return {a, b, 100};
        default: return {a, -b, -100};
    }
}

Rgba mixRgb(const Rgba& a, const Rgba& b, float t) { return mix(a, b, clamp01(t)); }

// The dusk sky in the unit direction d: a warm glow low on the +y side where
// the sun sets, deep blue overhead, a dark sea below the horizon.
Rgba duskColour(const Vec3& d) {
    float across = std::sqrt(d.x * d.x + d.y * d.y);
    float sunward = across > 0 ? clamp01(0.5f + 0.5f * d.y / across) : 0.5f;
    sunward *= sunward;
    const Rgba horizon = mixRgb({0.32f, 0.18f, 0.38f, 1}, {1.0f, 0.55f, 0.28f, 1}, sunward);
    const Rgba middle = mixRgb({0.14f, 0.10f, 0.30f, 1}, {0.50f, 0.28f, 0.42f, 1}, sunward);
    const Rgba zenith = {0.02f, 0.03f, 0.12f, 1};
    if (d.z < 0) {
        Rgba sea = {0.03f, 0.03f, 0.07f, 1};
        return mixRgb(mix(horizon, sea, 0.5f), sea, smooth(-d.z / 0.12f));
    }
    Rgba c = d.z < 0.3f ? mixRgb(horizon, middle, smooth(d.z / 0.3f))
                        : mixRgb(middle, zenith, std::pow(smooth((d.z - 0.3f) / 0.7f), 0.6f));
    // The afterglow around the sun's side, close to the horizon.
    float glow = std::exp(-(d.x * d.x * 3 + (d.z - 0.05f) * (d.z - 0.05f) * 40)) * std::max(0.0f, d.y);
    c.r += 0.35f * glow;
    c.g += 0.18f * glow;
    c.b += 0.05f * glow;
    return c;
}

// Stars come out where the sky is dark: single pixels, a few with a halo.
void addStar(Picture& p, int x, int y, int face, const Rgba& sky) {
    float pick = hash(x + face * 7919, y, 5);
    float darkness = clamp01(1.0f - 2.0f * (sky.r + sky.g + sky.b) / 3.0f);
    if (pick > 1.0f - 0.006f * darkness) {
        float brightness = 0.4f + 0.6f * hash(x, y + face * 104729, 9);
        Rgba tint = mix({1.0f, 0.85f, 0.7f, 1}, {0.75f, 0.85f, 1.0f, 1}, hash(y, x, 11));
        p.add(x, y, tint, brightness * darkness);
        if (brightness > 0.9f)
            for (int k = 0; k < 4; ++k) p.add(x + (k == 0) - (k == 1), y + (k == 2) - (k == 3), tint, 0.3f * darkness);
    }
}

Picture skyFace(int face) {
    Picture p(kFaceSize, kFaceSize);
    for (int y = 0; y < kFaceSize; ++y)
        for (int x = 0; x < kFaceSize; ++x) {
            Vec3 v = facePoint(face, (x + 0.5f) / kFaceSize, (y + 0.5f) / kFaceSize);
            float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
            Vec3 d{v.x / length, v.y / length, v.z / length};
            Rgba c = duskColour(d);
            // A little grain keeps the gradient from banding.
            float grain = (hash(x, y, face + 20) - 0.5f) / 255.0f;
            p.at(x, y) = {c.r + grain, c.g + grain, c.b + grain, 1};
            if (d.z > 0.08f) addStar(p, x, y, face, c);
        }
    return p;
}

// Soft clouds that tile: their brightness is their opacity.
Picture cloudPicture() {
    Picture p(256, 256);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            float n = tiledFbm(x / 64.0f, y / 64.0f, 4, 31);
            float c = smooth((n - 0.47f) * 3.2f) * 0.6f;
            p.at(x, y) = {c * 1.0f, c * 0.86f, c * 0.84f, 1};
        }
    return p;
}

Picture groundPicture() {
    Picture p(128, 128);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) {
            float n = tiledFbm(x / 16.0f, y / 16.0f, 8, 47);
            p.at(x, y) = {0.10f + 0.10f * n, 0.09f + 0.08f * n, 0.12f + 0.08f * n, 1};
        }
    return p;
}

// ---------------------------------------------------------------- scene

struct Look {
    std::string name;
    std::string texture;  // in DATA/
    Rgb colour;
};

std::string number(float v) {
    char text[32];
    std::snprintf(text, sizeof text, "%f", v);
    return text;
}

std::string texinfoBlock(const Look& look) {
    std::string rgb = number(look.colour.r) + " " + number(look.colour.g) + " " + number(look.colour.b);
    return "\n\n { \n \"MatName\"     \"<" + look.name + ">\"  " +
           (look.texture.empty() ? std::string()
                                 : "\n \"BaseName\"    \"<DATA/" + look.texture + ">\"  \n \"Textured\"    \"<1>\"  ") +
           "\n \"Repeat\"      \"<1>\"  \n \"MipMap\"      \"<1>\"  \n \"Ambient\"     \"<" + rgb +
           ">\"  \n \"Diffuse\"     \"<" + rgb +
           ">\"  \n \"Specular\"    \"<0.050000 0.050000 0.050000>\"  \n \"Alpha\"       \"<1.000000>\"  "
           "\n \"SourceAlpha\" \"<GL_SRC_ALPHA>\"  \n \"DestAlpha\"   \"<GL_ONE_MINUS_SRC_ALPHA>\"  "
           "\n \"AlphaCalc\"   \"<TEX_SOLID>\"  \n } \n\n";
}

ObjectNode& standAt(SceneBuilder& scene, const std::string& mesh, Vec3 position) {
    ObjectNode& node = scene.objectNode(mesh);
    node.position.keys = {{0, position}};
    node.rotation.keys = {{0, 0, {0, 0, 1}}};
    node.scale.keys = {{0, {1, 1, 1}}};
    return node;
}

void omni(SceneBuilder& scene, const std::string& name, const std::vector<VectorKey>& path,
          const std::vector<VectorKey>& colours) {
    scene.omni(name, path.front().value, {colours.front().value.x, colours.front().value.y, colours.front().value.z});
    LightNode& node = scene.omniNode(name);
    node.position.keys = path;
    node.color.keys = colours;
}

// Standing stones on a dark plain, seen from the south. Two trilithons
// stand in a row before the sunset; the sun sinks slowly from left to right
// behind them, and a wisp of light circles the left lintel, both vanishing
// behind the stones now and then.
void writeScene(SampleFolder& folder) {
    SceneBuilder scene;
    scene.frames = kFrames;
    const std::vector<Look> looks = {
        {"Stone", "MARBLE.JPG", {0.6f, 0.6f, 0.65f}},
        {"Ground", "DUSKGRND.JPG", {0.6f, 0.6f, 0.6f}},
    };
    for (const Look& look : looks) {
        Material& m = scene.material(look.name);
        m.ambient = look.colour;
        m.diffuse = look.colour;
        m.specular = {0.05f, 0.05f, 0.05f};
        m.textureMap = look.texture;
    }

    samplemesh::grid(scene, "Ground", "Ground", 3000, 3000, 40, 60);
    standAt(scene, "Ground", {0, 0, 0});
    const float stoneX[4] = {-180, -60, 60, 180};
    for (int i = 0; i < 4; ++i) {
        std::string name = "Stone" + std::to_string(i + 1);
        samplemesh::box(scene, name, "Stone", {34, 22, 150});
        standAt(scene, name, {stoneX[i], 100, 75});
    }
    samplemesh::box(scene, "Lintel1", "Stone", {160, 24, 22});
    samplemesh::box(scene, "Lintel2", "Stone", {160, 24, 22});
    standAt(scene, "Lintel1", {-120, 100, 161});
    standAt(scene, "Lintel2", {120, 100, 161});

    // The sun passes behind each stone for about forty frames.
    omni(scene, "Sun", {{0, {-560, 800, 175}}, {kFrames / 2, {0, 800, 152}}, {kFrames, {560, 800, 130}}},
         {{0, {1.0f, 0.75f, 0.45f}}, {kFrames, {1.0f, 0.6f, 0.35f}}});
    // Two rounds about the middle of the left lintel, changing colour as it
    // goes; the lintel hides the back half of each round.
    std::vector<VectorKey> round;
    for (int i = 0; i <= 16; ++i) {
        float a = 2 * kPi * i / 8.0f;
        round.push_back({kFrames * i / 16, {-120 + 55 * std::sin(a), 100 - 55 * std::cos(a), 170}});
    }
    omni(scene, "Wisp", round,
         {{0, {0.4f, 0.8f, 1.0f}}, {150, {0.6f, 1.0f, 0.5f}}, {300, {1.0f, 0.5f, 0.9f}}, {kFrames, {0.4f, 0.8f, 1.0f}}});
    omni(scene, "Fill", {{0, {-200, -600, 300}}}, {{0, {0.35f, 0.33f, 0.5f}}});

    // The camera turns slowly from left to right after the sun.
    Camera& camera = scene.camera("Camera01", {0, -300, 60}, {-90, 0, 88});
    camera.fov = 55;
    camera.nearRange = 2;
    camera.farRange = 4000;
    CameraNode& view = scene.cameraNode("Camera01");
    view.position.keys = {{0, {-10, -300, 60}}, {kFrames / 2, {0, -295, 66}}, {kFrames, {10, -300, 60}}};
    view.target.keys = {{0, {-90, 0, 88}}, {kFrames / 2, {0, 0, 94}}, {kFrames, {90, 0, 88}}};
    view.fov.keys = {{0, 55}};
    view.roll.keys = {{0, 0}};

    std::vector<unsigned char> bytes = scene.bytes();
    if (bytes.empty()) {
        folder.fail("scene DUSK has a node parent that does not exist or loops");
        return;
    }
    folder.write("DATA/DUSK.3DS", std::string(bytes.begin(), bytes.end()));
    std::string texinfo = texinfoBlock({"__DUMMY_DUMMY__", "", {0.5f, 0.5f, 0.5f}});
    for (const Look& look : looks) texinfo += texinfoBlock(look);
    folder.write("DATA/DUSK.TEX", texinfo);
}

std::string block(const std::string& className, const std::vector<std::pair<std::string, std::string>>& keys) {
    std::string out = "{\n  \"classname\" \"<" + className + ">\"\n";
    for (const auto& key : keys) out += "  \"" + key.first + "\" \"<" + key.second + ">\"\n";
    return out + "}\n\n";
}

void writeScript(SampleFolder& folder) {
    std::string sky = block("SkyBox", {{"Stex0", "DATA/DUSK0.JPG"},
                                       {"Stex1", "DATA/DUSK1.JPG"},
                                       {"Stex2", "DATA/DUSK2.JPG"},
                                       {"Stex3", "DATA/DUSK3.JPG"},
                                       {"Stex4", "DATA/DUSK4.JPG"},
                                       {"Stex5", "DATA/DUSK5.JPG"},
                                       {"clouds", "DATA/DUSKCLD.JPG"}});
    folder.write("sky.scr",
                 "// Scene script: DUSK\n" +
                     block("engine", {{"filename", "DATA/DUSK.3DS"},
                                      {"cameraname", "Camera01"},
                                      {"frameloop", std::to_string(kFrames)},
                                      {"clearback", "1"},
                                      {"clearcolor", "0 0 0"}}) +
                     sky +
                     // The sun's flare with its chain of reflections.
                     block("flare", {{"name", "Sun"}, {"color", "1 0.85 0.65"}, {"falloff", "1"}, {"addmode", "1"}}) +
                     // The wisp's glow alone, in the wisp's changing colour.
                     block("flare", {{"name", "Wisp"}, {"addmode", "1"}, {"lightcolor", "1"}}) +
                     block("NoLightByName", {{"name", "Ground"}}));
    folder.write("sky.lay", "{\n  \"MainLayer\" \"<sky.scr>\"\n}\n");
}

}  // namespace

void writeSampleSky(SampleFolder& folder) {
    for (int face = 0; face < 6; ++face)
        folder.write("DATA/DUSK" + std::to_string(face) + ".JPG", jpegBytes(skyFace(face), 92));
    folder.write("DATA/DUSKCLD.JPG", jpegBytes(cloudPicture(), 90));
    folder.write("DATA/DUSKGRND.JPG", jpegBytes(groundPicture(), 90));
    writeScene(folder);
    writeScript(folder);
}
