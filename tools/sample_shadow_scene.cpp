// Sample shadow stage: a scene rendered with shadow maps, its texinfo file,
// scene script and layout, described in code.
#include "tools/sample_shadow_scene.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/sample_meshes.h"
#include "tools/scene_builder.h"

namespace {

using namespace scenebuild;

constexpr float kPi = 3.14159265358979f;
constexpr int kFrames = 450;
constexpr float kBallHeight = 150.0f;
// The spot circles at this radius and height over the sculpture.
constexpr float kLightRadius = 40.0f;
constexpr float kLightHeight = 380.0f;

// A scene material: textured (a file in DATA/) or a plain colour that glows
// with `glow` of its colour as ambient.
struct Surface {
    std::string name;
    std::string texture;
    Rgb diffuse{0.8f, 0.8f, 0.8f};
    float glow = 0.2f;
};

std::string format(const char* pattern, float a, float b = 0, float c = 0) {
    char text[128];
    std::snprintf(text, sizeof text, pattern, a, b, c);
    return text;
}

// The texinfo block of a surface, laid out as the player writes its blocks.
std::string texinfoBlock(const Surface& s) {
    const Rgb ambient{s.diffuse.r * s.glow, s.diffuse.g * s.glow, s.diffuse.b * s.glow};
    std::string out = "\n\n { \n \"MatName\"     \"<" + s.name + ">\"  ";
    if (!s.texture.empty())
        out += "\n \"BaseName\"    \"<DATA/" + s.texture + ">\"  \n \"Textured\"    \"<1>\"  ";
    out += "\n \"Repeat\"      \"<1>\"  \n \"MipMap\"      \"<1>\"  ";
    out += format("\n \"Ambient\"     \"<%f %f %f>\"  ", ambient.r, ambient.g, ambient.b);
    out += format("\n \"Diffuse\"     \"<%f %f %f>\"  ", s.diffuse.r, s.diffuse.g, s.diffuse.b);
    out += format("\n \"Specular\"    \"<%f %f %f>\"  ", 0.05f, 0.05f, 0.05f);
    out += "\n \"Alpha\"       \"<1.000000>\"  ";
    out += "\n \"SourceAlpha\" \"<GL_SRC_ALPHA>\"  \n \"DestAlpha\"   \"<GL_ONE_MINUS_SRC_ALPHA>\"  ";
    out += "\n \"AlphaCalc\"   \"<TEX_SOLID>\"  \n } \n\n";
    return out;
}

ObjectNode& place(SceneBuilder& b, const std::string& mesh, Vec3 position, int parent = kNoParent) {
    ObjectNode& n = b.objectNode(mesh, parent);
    n.position.keys = {{0, position}};
    n.rotation.keys = {{0, 0, {0, 0, 1}}};
    n.scale.keys = {{0, {1, 1, 1}}};
    return n;
}

// Turns the node `turns` times about z over the stage, in quarter turns.
void spin(ObjectNode& n, int turns) {
    const int steps = 4 * std::abs(turns);
    const float step = (turns < 0 ? -1.0f : 1.0f) * kPi / 2;
    n.rotation.keys = {{0, 0, {0, 0, 1}}};
    for (int i = 1; i <= steps; ++i) n.rotation.keys.push_back({kFrames * i / steps, step, {0, 0, 1}});
}

// `count` + 1 positions around a circle of `radius` at `height`, the last
// one back at the first.
Track<VectorKey> circle(float radius, float height, float startAngle, int count) {
    Track<VectorKey> t;
    for (int i = 0; i <= count; ++i) {
        float a = startAngle + 2 * kPi * i / count;
        t.keys.push_back({kFrames * i / count, {radius * std::cos(a), radius * std::sin(a), height}});
    }
    return t;
}

std::string line(const std::string& key, const std::string& value) {
    return "  \"" + key + "\" \"<" + value + ">\"\n";
}

std::string block(const std::string& className, const std::string& lines) {
    return "{\n" + line("classname", className) + lines + "}\n\n";
}

}  // namespace

void writeShadowStage(SampleFolder& folder) {
    SceneBuilder b;
    b.frames = kFrames;
    const std::vector<Surface> surfaces = {
        {"Floor", "", {0.78f, 0.74f, 0.66f}, 0.3f},
        {"Marble", "MARBLE.JPG"},
        {"Panel", "PANEL.BMP"},
        {"Bronze", "", {0.85f, 0.55f, 0.25f}, 0.25f},
        {"Slate", "", {0.35f, 0.38f, 0.45f}, 0.3f},
        {"Ring", "", {0.05f, 0.55f, 1.0f}, 1.0f},
    };
    std::string texinfo = texinfoBlock({"__DUMMY_DUMMY__", "", {0.5f, 0.5f, 0.5f}, 0.2f});
    for (const Surface& s : surfaces) {
        Material& m = b.material(s.name);
        m.diffuse = s.diffuse;
        m.ambient = {s.diffuse.r * s.glow, s.diffuse.g * s.glow, s.diffuse.b * s.glow};
        m.specular = {0.05f, 0.05f, 0.05f};
        m.textureMap = s.texture;
        texinfo += texinfoBlock(s);
    }

    samplemesh::grid(b, "Floor", "Floor", 900, 900, 36, 12);
    place(b, "Floor", {0, 0, 0});

    // Six pillars with caps in a ring around the sculpture.
    for (int i = 0; i < 6; ++i) {
        const std::string n = std::to_string(i + 1);
        const float a = 2 * kPi * i / 6;
        const float height = 110.0f + 25.0f * (i % 3);
        const Vec3 at{150 * std::cos(a), 150 * std::sin(a), height / 2};
        samplemesh::box(b, "Pillar" + n, i % 2 ? "Panel" : "Marble", {20, 20, height});
        samplemesh::box(b, "Cap" + n, "Slate", {30, 30, 8});
        ObjectNode& pillar = place(b, "Pillar" + n, at);
        place(b, "Cap" + n, {0, 0, height / 2 + 4}, pillar.id);
    }

    // The sculpture: an upright bronze ring turning about a marble ball held
    // high on a column over a plinth, inside a glowing ring let into the
    // floor.
    samplemesh::box(b, "Plinth", "Slate", {50, 50, 24});
    samplemesh::box(b, "Column", "Slate", {10, 10, kBallHeight - 40});
    samplemesh::sphere(b, "Ball", "Marble", 16, 24, 16);
    samplemesh::torus(b, "Sculpture", "Bronze", 34, 7, 48, 14);
    samplemesh::torus(b, "Halo", "Ring", 62, 2.5f, 64, 8);
    place(b, "Plinth", {0, 0, 12});
    place(b, "Column", {0, 0, 24 + (kBallHeight - 40) / 2});
    place(b, "Ball", {0, 0, kBallHeight});
    ObjectNode& turner = b.dummyNode("Turner");
    turner.position.keys = {{0, {0, 0, kBallHeight}}};
    turner.scale.keys = {{0, {1, 1, 1}}};
    spin(turner, 2);
    place(b, "Sculpture", {0, 0, 0}, turner.id).rotation.keys = {{0, kPi / 2, {1, 0, 0}}};
    place(b, "Halo", {0, 0, 1});

    // The spot circles once above the floor, its shadows sweeping round.
    Light& spot = b.spot("Spot01", {kLightRadius, 0, kLightHeight}, {0, 0, 20});
    spot.color = {0.8f, 0.72f, 0.6f};
    spot.hotspot = 50;
    spot.falloff = 60;
    LightNode& spotNode = b.spotNode("Spot01");
    spotNode.position = circle(kLightRadius, kLightHeight, 0, 8);
    spotNode.target.keys = {{0, {0, 0, 20}}};
    spotNode.color.keys = {{0, {0.8f, 0.72f, 0.6f}}};
    spotNode.hotspot.keys = {{0, 50}};
    spotNode.falloff.keys = {{0, 60}};
    // The spot lights a pool under it; a sun travelling with it lights the
    // rest from the same side, and a cool fill comes from the camera's side.
    b.omni("Sun", {kLightRadius, 0, kLightHeight}, {0.75f, 0.68f, 0.55f});
    LightNode& sun = b.omniNode("Sun");
    sun.position = circle(kLightRadius, kLightHeight, 0, 8);
    sun.color.keys = {{0, {0.75f, 0.68f, 0.55f}}};
    b.omni("Fill", {-200, -400, 300}, {0.2f, 0.25f, 0.4f});
    b.omniNode("Fill").position.keys = {{0, {-200, -400, 300}}};

    // The camera looks across the floor, drifting from side to side.
    Camera& camera = b.camera("Camera01", {-90, -460, 280}, {0, 0, 60});
    camera.fov = 52;
    camera.nearRange = 5;
    camera.farRange = 2000;
    CameraNode& cameraNode = b.cameraNode("Camera01");
    cameraNode.position.keys = {{0, {-90, -460, 280}}, {kFrames / 2, {110, -430, 240}}, {kFrames, {-90, -460, 280}}};
    cameraNode.target.keys = {{0, {0, 0, 60}}, {kFrames / 2, {0, 0, 50}}, {kFrames, {0, 0, 60}}};
    cameraNode.fov.keys = {{0, 52}};

    const std::vector<unsigned char> bytes = b.bytes();
    if (bytes.empty()) {
        folder.fail("scene SHADOWS has a node parent that does not exist or loops");
        return;
    }
    folder.write("DATA/SHADOWS.3DS", std::string(bytes.begin(), bytes.end()));
    folder.write("DATA/SHADOWS.TEX", texinfo);

    // The shadow stage darkens a surface to the sum of two window depths
    // from the spot: of what the spot sees first and of the surface itself.
    // The near plane lies at the ring's top, the far plane far beyond the
    // floor, so that the floor in the spot's view lies at depths from about
    // 0.51 on (twice that makes one: the lit floor keeps its colour) while
    // the ring, the ball and the caps lie between 0 and about 0.3: their
    // shadows darken the floor to about 0.5 to 0.85 of its colour. The
    // casters receive none, since their own depths add up to less than one.
    std::string casters;
    for (const char* name : {"Sculpture", "Ball", "Column"}) casters += block("NoShadowByName", line("name", name));
    for (int i = 1; i <= 6; ++i)
        for (const char* part : {"Pillar", "Cap"})
            casters += block("NoShadowByName", line("name", part + std::to_string(i)));
    folder.write("shadows.scr",
                 "// Scene script: SHADOWS\n" +
                     block("engine", line("filename", "DATA/SHADOWS.3DS") + line("cameraname", "Camera01") +
                                         line("shadowemiter", "Spot01") + line("frameloop", std::to_string(kFrames)) +
                                         line("shadowrender", "1") + line("clearback", "1") +
                                         line("clearcolor", "0.03 0.03 0.06")) +
                     block("ShadowParas", line("DepthSlopeScale", "0") + line("DepthSlopeBias", "0") +
                                              line("AlphaBias", "0") + line("EmiterNearPlane", "190") +
                                              line("EmiterFarPlane", "2000") + line("EmiterFOV", "70")) +
                     block("fog", line("near", "500") + line("far", "1300") + line("color", "0.03 0.03 0.06")) +
                     casters + block("NoShadowByName", line("name", "Halo")) +
                     block("NoLightByName", line("name", "Halo")));
    folder.write("shadows.lay", "{\n  \"MainLayer\" \"<shadows.scr>\"\n}\n");
}
