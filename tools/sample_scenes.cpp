// Sample scenes: the .3ds scenes of the sample presentation with their
// texinfo files and scene scripts, described in code.
#include "tools/sample_scenes.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tools/sample_meshes.h"
#include "tools/scene_builder.h"

namespace {

using namespace scenebuild;

constexpr float kPi = 3.14159265358979f;

// A scene material: what the .3ds file holds, and the texinfo settings the
// player reads for it.
struct Look {
    std::string name;
    Rgb ambient{0.2f, 0.2f, 0.2f};
    Rgb diffuse{0.8f, 0.8f, 0.8f};
    Rgb specular{0.3f, 0.3f, 0.3f};
    // 0 is opaque. The texinfo file stores 1 - transparency, so 0.3 here becomes an Alpha of
    // 0.700000 there.
    float transparency = 0;
    std::string texture;  // file in DATA/, none when empty
    std::string envMap;   // file in DATA/, none when empty
    bool additive = false;
    // Held as a bare pointer, so assign string literals or text that outlives the look and its
    // copies in Scene.
    const char* alphaCalc = "TEX_SOLID";
    bool mipMap = true;
    bool envAdd = false;
    // Texture-matrix animation: moves by `scroll` and turns by `turn`
    // radians per unit of time x `frameFactor`.
    bool animated = false;
    Vec3 scroll;
    float turn = 0;
    // Written whatever `animated` says: the looks with .ANI pictures set it, two of them without
    // the matrix animation.
    float frameFactor = 0;
};

// Formats `pattern` with up to three floats; arguments it does not use are
// ignored.
std::string format(const char* pattern, float a, float b, float c) {
    char text[128];
    std::snprintf(text, sizeof text, pattern, a, b, c);
    return text;
}

// Pads the key to 12 columns to line up with the hand-spaced lines in texinfoBlock: "Ambient" has
// 7 letters and gets 5 spaces. Keys must not exceed 12 characters, since the unsigned subtraction
// would wrap to a huge count.
std::string colour(const char* key, const Rgb& c) {
    return "\n \"" + std::string(key) + "\"" + std::string(12 - std::string(key).size(), ' ') +
           format("\"<%f %f %f>\"  ", c.r, c.g, c.b);
}

// Same layout with a 15-column key field, shared with floatLine, whose "DeltaRotAngle" leaves 2
// spaces. 15 characters is the limit for a key here.
std::string vectorLine(const char* key, const Vec3& v) {
    return "\n \"" + std::string(key) + "\"" + std::string(15 - std::string(key).size(), ' ') +
           format("\"<%f %f %f>\"  ", v.x, v.y, v.z);
}

std::string floatLine(const char* key, float v) {
    return "\n \"" + std::string(key) + "\"" + std::string(15 - std::string(key).size(), ' ') +
           format("\"<%f>\"  ", v, 0, 0);
}

// One texinfo block, laid out as the player writes the blocks it adds.
std::string texinfoBlock(const Look& look) {
    std::string out = "\n\n { ";
    out += "\n \"MatName\"     \"<" + look.name + ">\"  ";
    if (!look.texture.empty()) {
        out += "\n \"BaseName\"    \"<DATA/" + look.texture + ">\"  ";
        out += "\n \"Textured\"    \"<1>\"  ";
    }
    if (!look.envMap.empty()) {
        out += "\n \"EnviName\"    \"<DATA/" + look.envMap + ">\"  ";
        out += "\n \"EnvMapped\"   \"<1>\"  ";
    }
    out += "\n \"Repeat\"      \"<1>\"  ";
    if (look.mipMap) out += "\n \"MipMap\"      \"<1>\"  ";
    if (look.animated) out += "\n \"Animated\"    \"<1>\"  ";
    if (look.envAdd) out += "\n \"EnvADD\"      \"<1>\"  ";
    out += colour("Ambient", look.ambient);
    out += colour("Diffuse", look.diffuse);
    out += colour("Specular", look.specular);
    out += format("\n \"Alpha\"       \"<%f>\"  ", 1.0f - look.transparency, 0, 0);
    out += "\n \"SourceAlpha\" \"<GL_SRC_ALPHA>\"  ";
    out += look.additive ? "\n \"DestAlpha\"   \"<GL_ONE_MINUS_SRC_COLOR>\"  "
                         : "\n \"DestAlpha\"   \"<GL_ONE_MINUS_SRC_ALPHA>\"  ";
    out += "\n \"AlphaCalc\"   \"<" + std::string(look.alphaCalc) + ">\"  ";
    out += "\n \"AnimType\"    \"<TEX_ANIM_LINEAR>\"  ";
    out += "\n";
    out += vectorLine("BaseRotAxis", {0, 0, 1});
    out += floatLine("BaseRotAngle", 0);
    out += vectorLine("DeltaRotAxis", {0, 0, 0});
    out += floatLine("DeltaRotAngle", look.turn);
    out += vectorLine("BaseScale", {1, 1, 1});
    out += vectorLine("DeltaScale", {0, 0, 0});
    out += vectorLine("BaseTrans", {0, 0, 0});
    out += vectorLine("DeltaTrans", look.scroll);
    out += floatLine("FrameFactor", look.frameFactor);
    out += "\n } \n\n";
    return out;
}

// A scene under construction: the builder plus the looks of its materials.
class Scene {
public:
    SceneBuilder builder;

    // Registers a look in both outputs: a copy for the texinfo file and a material in the builder.
    // alphaCalc, mipMap, envAdd and the matrix animation are passed on through the texinfo block
    // alone. Two calls with one name would write two blocks.
    void look(const Look& l) {
        looks_.push_back(l);
        Material& m = builder.material(l.name);
        m.ambient = l.ambient;
        m.diffuse = l.diffuse;
        m.specular = l.specular;
        m.transparency = l.transparency;
        m.textureMap = l.texture;
        m.specularMap = l.envMap;
        m.additive = l.additive;
    }

    // Writes "DATA/<name>.3DS" and its texinfo file "DATA/<name>.TEX".
    void save(SampleFolder& folder, const std::string& name) const {
        // An empty result is the builder's failure signal, checked before any write so that
        // neither file is written for a broken scene.
        std::vector<unsigned char> bytes = builder.bytes();
        if (bytes.empty()) {
            folder.fail("scene " + name + " has a node parent that does not exist or loops");
            return;
        }
        // The iterator-pair constructor keeps zero bytes, which binary data may contain; building
        // from a C string would stop at the first.
        folder.write("DATA/" + name + ".3DS", std::string(bytes.begin(), bytes.end()));
        Look fallback;
        fallback.name = "__DUMMY_DUMMY__";
        fallback.ambient = {0.1f, 0.1f, 0.1f};
        fallback.diffuse = {0.5f, 0.5f, 0.5f};
        fallback.specular = {0.7f, 0.7f, 0.7f};
        std::string texinfo = texinfoBlock(fallback);
        for (const Look& l : looks_) texinfo += texinfoBlock(l);
        folder.write("DATA/" + name + ".TEX", texinfo);
    }

private:
    std::vector<Look> looks_;
};

// Untextured look whose ambient is `glow` times the diffuse: the default 0.2 turns the Moon's
// {0.7, 0.75, 0.9} into {0.14, 0.15, 0.18}, while 1 makes ambient equal to diffuse, as for the lit
// meter boxes.
Look plain(const std::string& name, Rgb diffuse, float glow = 0.2f) {
    Look l;
    l.name = name;
    l.diffuse = diffuse;
    l.ambient = {diffuse.r * glow, diffuse.g * glow, diffuse.b * glow};
    // The player lights with a broad highlight: a little specular goes far.
    l.specular = {0.05f, 0.05f, 0.05f};
    return l;
}

Look textured(const std::string& name, const std::string& texture) {
    Look l;
    l.name = name;
    l.texture = texture;
    return l;
}

// ---------------------------------------------------------------- keys

// A node standing at `position`, unturned and unscaled.
ObjectNode& place(Scene& s, const std::string& mesh, Vec3 position, int parent = kNoParent) {
    // One key at frame 0 per track is the rest state. Callers overwrite single tracks through the
    // returned reference, as spin() does with the rotation, so place first and animate after. With
    // a parent, the position counts from the parent's origin.
    ObjectNode& n = s.builder.objectNode(mesh, parent);
    n.position.keys = {{0, position}};
    n.rotation.keys = {{0, 0, {0, 0, 1}}};
    n.scale.keys = {{0, {1, 1, 1}}};
    return n;
}

ObjectNode& dummy(Scene& s, const std::string& instance, Vec3 position, int parent = kNoParent) {
    ObjectNode& n = s.builder.dummyNode(instance, parent);
    n.position.keys = {{0, position}};
    n.rotation.keys = {{0, 0, {0, 0, 1}}};
    n.scale.keys = {{0, {1, 1, 1}}};
    return n;
}

// Turns the node `turns` times about `axis` over `frames`, in quarter turns.
void spin(ObjectNode& n, Vec3 axis, int frames, int turns) {
    // Replaces the rest rotation. Each later key holds the turn since the key before it, not a
    // total: 400 frames and 2 turns give 8 keys at 50, 100 and so on to 400, of pi/2 each. A
    // negative count flips the sign, and 0 leaves the single rest key.
    n.rotation.keys = {{0, 0, axis}};
    // Quarter steps stay well below half a turn, beyond which interpolating between two
    // orientations could go the shorter way round, in the wrong direction.
    int steps = 4 * (turns < 0 ? -turns : turns);
    float step = (turns < 0 ? -1.0f : 1.0f) * kPi / 2;
    // Multiplying before dividing lands the last key exactly on `frames`; keys in between round
    // down, as in 340 * 1 / 16 = 21.
    for (int i = 1; i <= steps; ++i) n.rotation.keys.push_back({frames * i / steps, step, axis});
}

// Positions at evenly spaced frames over `frames`.
Track<VectorKey> path(int frames, const std::vector<Vec3>& points) {
    // Needs two or more points, because the divisor is size() - 1; a still object passes its point
    // twice. values() and colours() follow the same rule. 340 frames and 4 points give keys at 0,
    // 113, 226 and 340. An empty list gives an empty track.
    Track<VectorKey> t;
    for (size_t i = 0; i < points.size(); ++i)
        t.keys.push_back({static_cast<int>(frames * i / (points.size() - 1)), points[i]});
    return t;
}

Track<ScalarKey> values(int frames, const std::vector<float>& list) {
    Track<ScalarKey> t;
    for (size_t i = 0; i < list.size(); ++i)
        t.keys.push_back({static_cast<int>(frames * i / (list.size() - 1)), list[i]});
    return t;
}

Track<VectorKey> colours(int frames, const std::vector<Rgb>& list) {
    Track<VectorKey> t;
    for (size_t i = 0; i < list.size(); ++i)
        t.keys.push_back({static_cast<int>(frames * i / (list.size() - 1)), {list[i].r, list[i].g, list[i].b}});
    return t;
}

void omni(Scene& s, const std::string& name, Vec3 position, const std::vector<Rgb>& colourKeys, int frames) {
    // The light takes the first colour and its node the whole list, the two being linked by name.
    // A steady light still needs its colour twice for colours().
    s.builder.omni(name, position, colourKeys.front());
    LightNode& n = s.builder.omniNode(name);
    n.position.keys = {{0, position}};
    n.color = colours(frames, colourKeys);
}

void spot(Scene& s, const std::string& name, const std::vector<Vec3>& positions, const std::vector<Vec3>& targets,
          const std::vector<Rgb>& colourKeys, float hotspot, int frames) {
    // Start values go into the light, the motion into its node. Positions, targets and colours are
    // spread over `frames` separately, so the lists may differ in length as long as each has two
    // or more entries.
    Light& l = s.builder.spot(name, positions.front(), targets.front());
    l.color = colourKeys.front();
    l.hotspot = hotspot;
    l.falloff = hotspot + 10;
    LightNode& n = s.builder.spotNode(name);
    n.position = path(frames, positions);
    n.target = path(frames, targets);
    n.color = colours(frames, colourKeys);
    n.hotspot.keys = {{0, hotspot}};
    n.falloff.keys = {{0, hotspot + 10}};
    n.roll.keys = {{0, 0}};
}

void camera(Scene& s, const std::string& name, const std::vector<Vec3>& eyes, const std::vector<Vec3>& targets,
            const std::vector<float>& fovs, const std::vector<float>& rolls, int frames) {
    // Split as in spot(): first entries make the static camera, and the four lists are timed
    // independently.
    Camera& c = s.builder.camera(name, eyes.front(), targets.front());
    c.fov = fovs.front();
    c.roll = rolls.front();
    c.nearRange = 2;
    c.farRange = 2000;
    CameraNode& n = s.builder.cameraNode(name);
    n.position = path(frames, eyes);
    n.target = path(frames, targets);
    n.fov = values(frames, fovs);
    n.roll = values(frames, rolls);
}

// ---------------------------------------------------------------- scripts

using Settings = std::vector<std::pair<std::string, std::string>>;

// One script block; the closing brace stands on a line of its own.
std::string block(const std::string& className, const Settings& settings) {
    std::string out = "{\n  \"classname\" \"<" + className + ">\"\n";
    for (const auto& s : settings) out += "  \"" + s.first + "\" \"<" + s.second + ">\"\n";
    return out + "}\n\n";
}

// A rule or event block for `name` active over the [begin, end) ranges.
std::string ruled(const std::string& className, const std::string& name,
                  const std::vector<std::pair<int, int>>& ranges = {}) {
    // Ranges become separate settings numbered from 0: {140, 200} is written as FrameRange_0 with
    // "140 200 0". With no ranges the block holds just the name.
    Settings settings = {{"name", name}};
    for (size_t i = 0; i < ranges.size(); ++i)
        settings.push_back({"FrameRange_" + std::to_string(i),
                            std::to_string(ranges[i].first) + " " + std::to_string(ranges[i].second) + " 0"});
    return block(className, settings);
}

std::string engine(const std::string& scene, int frameLoop, const char* clearColour) {
    // The camera name is fixed, so a scene needs a camera called Camera01; Camera02 comes in
    // through CameraEvent rules.
    Settings settings = {{"filename", "DATA/" + scene + ".3DS"}, {"cameraname", "Camera01"},
                         {"frameloop", std::to_string(frameLoop)}};
    // Null leaves out both clear settings together.
    if (clearColour) {
        settings.push_back({"clearback", "1"});
        settings.push_back({"clearcolor", clearColour});
    }
    return "// Scene script: " + scene + "\n" + block("engine", settings);
}

std::string fog(float nearRange, float farRange, const char* colourText) {
    return block("fog", {{"near", format("%g", nearRange, 0, 0)},
                         {"far", format("%g", farRange, 0, 0)},
                         {"color", colourText}});
}

// ---------------------------------------------------------------- the scenes

Look chrome(const std::string& name, const std::string& base) {
    Look l = textured(name, base);
    l.envMap = "CHROME.GIF";
    return l;
}

// Opening scene: a chrome ring turning around a marble core under the
// title, in a starry dome.
void introScene(SampleFolder& folder) {
    // Feeds the builder, the tracks and the script's frameloop alike. The camera, spot and title
    // paths end on their first values and the spins are whole turns, so these motions carry on
    // without a jump when the scene loops.
    const int frames = 400;
    Scene s;
    s.builder.frames = frames;
    Look sky = textured("Sky", "SKY.JPG");
    sky.animated = true;
    sky.scroll = {1, 0, 0};
    sky.frameFactor = 0.0008f;
    s.look(sky);
    s.look(chrome("Chrome", "MARBLE.JPG"));
    s.look(textured("Marble", "MARBLE.JPG"));
    Look title = textured("Title", "TITLE.PNG");
    title.alphaCalc = "TEX_STENCIL";
    title.mipMap = false;
    s.look(title);
    Look neon = plain("Neon", {1.0f, 0.45f, 0.1f}, 1.0f);
    neon.additive = true;
    neon.transparency = 0.3f;
    s.look(neon);

    samplemesh::cylinder(s.builder, "Dome", "Sky", 400, 600, 32, true, 3);
    samplemesh::torus(s.builder, "Ring", "Chrome", 40, 7, 48, 16);
    samplemesh::torus(s.builder, "Halo", "Neon", 62, 1.5f, 64, 6);
    samplemesh::sphere(s.builder, "Core", "Marble", 20, 24, 16);
    samplemesh::quad(s.builder, "Title", "Title", 140, 35);

    place(s, "Dome", {0, 0, 0});
    // Turner adds its two turns about z to its children's own spins: the ring tumbles three times
    // about x while being carried round. The core has no parent and keeps just its own turn.
    ObjectNode& turner = dummy(s, "Turner", {0, 0, 0});
    spin(turner, {0, 0, 1}, frames, 2);
    spin(place(s, "Ring", {0, 0, 0}, turner.id), {1, 0, 0}, frames, 3);
    spin(place(s, "Halo", {0, 0, 0}, turner.id), {0, 1, 0}, frames, -1);
    spin(place(s, "Core", {0, 0, 0}), {0, 0, 1}, frames, -1);
    place(s, "Title", {0, -30, 58}).position = path(frames, {{0, -30, 58}, {0, -30, 62}, {0, -30, 58}});

    omni(s, "Omni01", {-100, -150, 120}, {{0.3f, 0.5f, 1.0f}, {0.9f, 0.3f, 1.0f}, {1.0f, 0.6f, 0.3f}, {0.3f, 0.5f, 1.0f}},
         frames);
    omni(s, "Omni02", {150, -50, -40}, {{0.4f, 0.2f, 0.1f}, {0.1f, 0.3f, 0.5f}}, frames);
    spot(s, "Spot01", {{0, -80, 150}, {60, -80, 150}, {-60, -80, 150}, {0, -80, 150}}, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
         {{1, 1, 0.9f}, {1, 0.8f, 0.5f}, {0.6f, 0.9f, 1}, {1, 1, 0.9f}}, 35, frames);
    camera(s, "Camera01", {{0, -320, 60}, {-60, -200, 30}, {40, -150, 10}, {0, -170, 20}, {0, -320, 60}},
           {{0, 0, 20}, {0, 0, 15}, {0, 0, 10}, {0, 0, 15}, {0, 0, 20}}, {60, 52, 45, 50, 60}, {0, 10, -8, 4, 0},
           frames);
    s.save(folder, "INTRO");

    // Rules use the names given to place(), not material names: the dome is "Dome" here although
    // its material is "Sky".
    folder.write("intro.scr", engine("INTRO", frames, "0.02 0.01 0.06") + fog(250, 700, "0.06 0.02 0.12") +
                                  ruled("NoLightByName", "Dome") + ruled("NoLightByName", "Title"));
}

// First part: an avenue of panelled pillars crowned with turning glass caps
// under sweeping spot lights, and a little orrery of dummies turning above it.
void cityScene(SampleFolder& folder) {
    const int frames = 340;
    Scene s;
    s.builder.frames = frames;
    s.look(textured("Floor", "FLOOR.BMP"));
    s.look(textured("Panel", "PANEL.BMP"));
    s.look(textured("Marble", "MARBLE.JPG"));
    // The caps take their opacity from the picture's brightness: clear
    // cells between bright rims.
    Look glass = textured("Glass", "GLASS.PNG");
    glass.alphaCalc = "TEX_CLRBLEND1";
    glass.mipMap = false;
    s.look(glass);
    s.look(chrome("Chrome", "MARBLE.JPG"));
    s.look(textured("Sun", "MARBLE.JPG"));
    s.look(plain("Moon", {0.7f, 0.75f, 0.9f}));
    Look glow = textured("Glow", "GLOW.JPG");
    glow.additive = true;
    s.look(glow);
    Look beacon = plain("Beacon", {1.0f, 0.1f, 0.1f}, 1.0f);
    beacon.additive = true;
    s.look(beacon);

    samplemesh::grid(s.builder, "Floor", "Floor", 600, 600, 48, 12);
    place(s, "Floor", {0, 0, 0});
    for (int i = 0; i < 8; ++i) {
        std::string n = std::to_string(i + 1);
        float x = i % 2 ? 55.0f : -55.0f;
        float y = -150.0f + (i / 2) * 90.0f;
        float height = 60.0f + 25.0f * (i % 3);
        samplemesh::box(s.builder, "Pillar" + n, i % 4 < 2 ? "Panel" : "Marble", {16, 16, height});
        samplemesh::box(s.builder, "Cap" + n, "Glass", {20, 20, 20});
        ObjectNode& pillar = place(s, "Pillar" + n, {x, y, height / 2});
        // Each cap sits on its pillar's top, turning about the pillar's axis.
        ObjectNode& cap = place(s, "Cap" + n, {0, 0, height / 2 + 10}, pillar.id);
        spin(cap, {0.0f, 0.0f, 1.0f}, frames, i % 2 ? 2 : -2);
    }
    samplemesh::sphere(s.builder, "Sun", "Sun", 16, 24, 16);
    samplemesh::sphere(s.builder, "Planet", "Chrome", 9, 20, 12);
    samplemesh::sphere(s.builder, "Moon", "Moon", 3.5f, 12, 8);
    samplemesh::torus(s.builder, "Track", "Chrome", 50, 0.8f, 64, 4);
    samplemesh::box(s.builder, "Beacon", "Beacon", {6, 6, 6});
    ObjectNode& orbit = dummy(s, "Orbit", {0, 120, 70});
    spin(orbit, {0, 0, 1}, frames, 1);
    place(s, "Sun", {0, 0, 0}, orbit.id);
    place(s, "Track", {0, 0, 0}, orbit.id);
    ObjectNode& planetOrbit = dummy(s, "PlanetOrbit", {50, 0, 0}, orbit.id);
    spin(planetOrbit, {0, 0, 1}, frames, 4);
    spin(place(s, "Planet", {0, 0, 0}, planetOrbit.id), {0, 0, 1}, frames, 6);
    place(s, "Moon", {18, 0, 0}, planetOrbit.id);
    place(s, "Beacon", {0, 0, 100}, orbit.id);

    // Glowing lamps ride along with the two spot lights.
    const std::vector<Vec3> spotPath1 = {{-120, -200, 160}, {-120, -100, 160}, {-120, 0, 160}, {-120, 150, 160}};
    const std::vector<Vec3> spotPath2 = {{120, 150, 160}, {120, 50, 160}, {120, -50, 160}, {120, -200, 160}};
    samplemesh::sphere(s.builder, "Lamp1", "Glow", 7, 16, 10);
    samplemesh::sphere(s.builder, "Lamp2", "Glow", 7, 16, 10);
    place(s, "Lamp1", spotPath1.front()).position = path(frames, spotPath1);
    place(s, "Lamp2", spotPath2.front()).position = path(frames, spotPath2);
    spot(s, "Spot01", spotPath1,
         {{40, -200, 0}, {-40, -90, 0}, {40, 0, 0}, {-20, 150, 0}},
         {{0.2f, 0.9f, 1.0f}, {0.9f, 0.2f, 1.0f}, {0.2f, 1.0f, 0.4f}, {0.2f, 0.9f, 1.0f}}, 14, frames);
    spot(s, "Spot02", spotPath2,
         {{-30, 120, 0}, {40, 20, 0}, {-40, -60, 0}, {30, -180, 0}},
         {{1.0f, 0.8f, 0.2f}, {1.0f, 0.3f, 0.2f}, {1.0f, 0.9f, 0.5f}, {1.0f, 0.8f, 0.2f}}, 14, frames);
    omni(s, "Omni01", {50, -200, 200}, {{0.35f, 0.35f, 0.6f}, {0.45f, 0.3f, 0.55f}, {0.35f, 0.35f, 0.6f}}, frames);
    omni(s, "Strobe", {0, -100, 300}, {{1, 1, 1}, {1, 1, 1}}, frames);
    camera(s, "Camera01", {{0, -320, 90}, {-20, -230, 60}, {15, -120, 40}, {0, -40, 45}, {0, -320, 90}},
           {{0, 0, 40}, {0, 40, 40}, {0, 100, 55}, {0, 160, 70}, {0, 0, 40}}, {55, 55, 50, 55, 55}, {0, -14, 10, 0, 0},
           frames);
    camera(s, "Camera02", {{200, 20, 220}, {120, 250, 200}}, {{0, 120, 70}, {0, 120, 70}}, {50, 40}, {0, 0}, frames);
    s.save(folder, "CITY");

    folder.write("city.scr", engine("CITY", frames, "0.06 0.07 0.2") + fog(200, 650, "0.06 0.07 0.2") +
                                 ruled("NoLightByName", "Sun") + ruled("NoLightByName", "Lamp1") +
                                 ruled("NoLightByName", "Lamp2") +
                                 ruled("HideByName", "Beacon", {{10, 20}, {30, 40}, {50, 60}, {70, 80}, {90, 100}, {110, 120}, {130, 140}, {150, 160}}) +
                                 ruled("DisableLight", "Strobe", {{0, 60}, {64, 100}, {104, 340}}) +
                                 ruled("CameraEvent", "Camera02", {{140, 200}}));
}

// The shape the layer scene's blob takes at each morph key.
float starShape(const Vec3& d) { return 0.8f + 0.35f * std::pow(std::fabs(d.x * d.y * d.z) * 5.2f, 0.5f); }
// For a unit direction the result lies between 0.7 and 1.0: the sine makes bands along z and the
// cosine four lobes around the z axis.
float waveShape(const Vec3& d) { return 0.85f + 0.15f * std::sin(d.z * 9.0f) * std::cos(std::atan2(d.y, d.x) * 4); }

// Layer of the second part: a morphing blob before an animated plasma wall.
void morphScene(SampleFolder& folder) {
    const int frames = 240;
    Scene s;
    s.builder.frames = frames;
    Look plasma = textured("Plasma", "PLASMA.ANI");
    plasma.frameFactor = 0.1f;
    plasma.mipMap = false;
    s.look(plasma);
    Look shiny = chrome("Blob", "MARBLE.JPG");
    shiny.envAdd = true;
    s.look(shiny);

    samplemesh::quad(s.builder, "Wall", "Plasma", 300, 300);
    place(s, "Wall", {0, 80, 0});
    // All four spheres use the same 32 by 20 division, since morphing pairs up vertices by index
    // and needs equal counts. What differs is the shape function; Blob and ShapeRound get an empty
    // one.
    for (const char* name : {"Blob", "ShapeRound", "ShapeStar", "ShapeWave"}) {
        std::string n = name;
        samplemesh::Shape shape = n == "ShapeStar" ? samplemesh::Shape(starShape)
                                  : n == "ShapeWave" ? samplemesh::Shape(waveShape)
                                                     : samplemesh::Shape();
        samplemesh::sphere(s.builder, n, "Blob", 40, 32, 20, shape);
    }
    ObjectNode& blob = place(s, "Blob", {0, 0, 0});
    spin(blob, {0.2f, 0.1f, 1.0f}, frames, 2);
    // The names refer to the meshes built in the loop above. The last key repeats the first, so
    // the blob is back at its starting shape when the scene loops.
    blob.morph.keys = {{0, "ShapeRound"}, {60, "ShapeStar"}, {120, "ShapeWave"}, {180, "ShapeStar"}, {240, "ShapeRound"}};
    // The morph targets are parked at y 400, behind the wall at 80 as seen from the camera near y
    // -160; the HideByName rules in the script cover them too.
    for (const char* name : {"ShapeRound", "ShapeStar", "ShapeWave"}) place(s, name, {0, 400, 0});

    omni(s, "Omni01", {-100, -100, 100}, {{1.0f, 0.4f, 0.2f}, {0.3f, 0.6f, 1.0f}, {1.0f, 0.4f, 0.2f}}, frames);
    omni(s, "Omni02", {100, -60, -50}, {{0.2f, 0.3f, 0.8f}, {0.8f, 0.2f, 0.5f}, {0.2f, 0.3f, 0.8f}}, frames);
    camera(s, "Camera01", {{0, -160, 20}, {20, -150, 0}, {0, -160, 20}}, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, {50, 50, 50},
           {0, 0, 0}, frames);
    s.save(folder, "MORPH");

    folder.write("morph.scr", engine("MORPH", frames, "0 0 0") + ruled("HideByName", "ShapeRound") +
                                  ruled("HideByName", "ShapeStar") + ruled("HideByName", "ShapeWave") +
                                  ruled("NoLightByName", "Wall"));
}

// Second part: a gallery with a big screen that shows the morph layer,
// the camera zooming in on it.
void galleryScene(SampleFolder& folder) {
    const int frames = 200;
    Scene s;
    s.builder.frames = frames;
    // The morph layer is drawn into the material of this name, so renaming it here would break
    // that link.
    Look screen = textured("Screen", "SCREEN.BMP");
    screen.mipMap = false;
    s.look(screen);
    s.look(textured("Marble", "MARBLE.JPG"));
    s.look(textured("Panel", "PANEL.BMP"));
    s.look(chrome("Chrome", "PANEL.BMP"));
    Look glass = textured("Glass", "GLASS.PNG");
    glass.transparency = 0.5f;
    s.look(glass);

    samplemesh::grid(s.builder, "Floor", "Marble", 500, 500, 20, 6);
    samplemesh::quad(s.builder, "Screen", "Screen", 160, 120);
    // Stands out 8 units past the screen on each side. Placed at y 44 and 6 thick, its front lies
    // at 41, so the screen at 40 is just ahead of it and the two do not share a plane.
    samplemesh::box(s.builder, "Frame", "Chrome", {176, 6, 136});
    samplemesh::box(s.builder, "BackWall", "Panel", {500, 10, 260});
    place(s, "Floor", {0, 0, 0});
    place(s, "BackWall", {0, 60, 130});
    place(s, "Frame", {0, 44, 100});
    place(s, "Screen", {0, 40, 100});
    for (int i = 0; i < 4; ++i) {
        std::string n = std::to_string(i + 1);
        samplemesh::cylinder(s.builder, "Column" + n, "Glass", 10, 200, 16, false, 1);
        samplemesh::sphere(s.builder, "Lamp" + n, "Chrome", 8, 16, 10);
        // The left pair stands at -130 and -170, the right pair at 130 and 170; i % 2 sets the
        // outer ones 30 nearer to the camera.
        float x = i < 2 ? -130.0f - 40 * i : 130.0f + 40 * (i - 2);
        place(s, "Column" + n, {x, -20.0f - 30 * (i % 2), 100});
        spin(place(s, "Lamp" + n, {x, -20.0f - 30 * (i % 2), 210}), {0, 0, 1}, frames, 2);
    }
    spot(s, "Spot01", {{-120, -150, 220}, {-60, -150, 220}}, {{0, 40, 100}, {0, 40, 100}},
         {{1.0f, 0.9f, 0.7f}, {0.7f, 0.8f, 1.0f}}, 45, frames);
    spot(s, "Spot02", {{140, -120, 30}, {100, -120, 60}}, {{0, 40, 0}, {0, 40, 200}},
         {{0.2f, 0.4f, 1.0f}, {1.0f, 0.3f, 0.6f}}, 35, frames);
    omni(s, "Omni01", {0, -200, 150}, {{0.5f, 0.45f, 0.4f}, {0.4f, 0.45f, 0.55f}}, frames);
    // Moving in and narrowing the field of view from 75 to 40 both enlarge the screen. The last
    // eye is level with the screen's centre at z 100 and has no roll, so the view ends straight
    // on.
    camera(s, "Camera01", {{-150, -330, 60}, {-40, -260, 90}, {0, -200, 100}}, {{0, 40, 100}, {0, 40, 100}, {0, 40, 100}},
           {75, 55, 40}, {-6, 3, 0}, frames);
    s.save(folder, "GALLERY");

    folder.write("gallery.scr", engine("GALLERY", frames, "0.02 0.02 0.03") + fog(300, 900, "0.02 0.02 0.03"));
}


// Names of the track indicators, in playlist order.
const char* const kSpheres[12] = {"Sphere02", "Sphere04", "Sphere06", "Sphere07", "Sphere10", "Sphere12",
                                  "Sphere14", "Sphere15", "Sphere18", "Sphere20", "Sphere22", "Sphere23"};

// The music player: a chrome crystal on a stage, circled by twelve sockets
// in which the sphere of the playing track glows.
void playerScene(SampleFolder& folder) {
    const int frames = 600;
    Scene s;
    s.builder.frames = frames;
    s.look(textured("Sky", "SKY.JPG"));
    Look stage = textured("Stage", "PLASMA.ANI");
    stage.animated = true;
    stage.turn = 1;
    stage.frameFactor = 0.05f;
    s.look(stage);
    Look crystal = chrome("Crystal", "PLASMA.ANI");
    crystal.frameFactor = 0.05f;
    crystal.envAdd = true;
    s.look(crystal);
    Look socket = chrome("Chrome", "PANEL.BMP");
    socket.envAdd = true;
    s.look(socket);
    s.look(textured("Deck", "FLOOR.BMP"));
    Look label = textured("Label", "PLAYER.PNG");
    label.alphaCalc = "TEX_STENCIL";
    label.mipMap = false;
    s.look(label);
    s.look(plain("Lamp", {1.0f, 0.85f, 0.3f}, 1.0f));
    Look halo = plain("Halo", {0.2f, 0.7f, 1.0f}, 1.0f);
    halo.additive = true;
    halo.transparency = 0.3f;
    s.look(halo);

    samplemesh::cylinder(s.builder, "Dome", "Sky", 500, 800, 32, true, 3);
    samplemesh::cylinder(s.builder, "Stage", "Stage", 130, 10, 48, false, 4);
    samplemesh::sphere(s.builder, "Crystal", "Crystal", 28, 32, 20, starShape);
    samplemesh::torus(s.builder, "Halo", "Halo", 46, 1.5f, 64, 6);
    samplemesh::quad(s.builder, "Label", "Label", 140, 35);
    place(s, "Dome", {0, 0, 100});
    place(s, "Stage", {0, 0, -5});
    samplemesh::grid(s.builder, "Deck", "Deck", 700, 700, 28, 14);
    place(s, "Deck", {0, 0, -10});
    spin(place(s, "Crystal", {0, 0, 50}), {0.1f, 0.2f, 1.0f}, frames, 3);
    spin(place(s, "Halo", {0, 0, 50}), {1, 0.3f, 0}, frames, -2);
    ObjectNode& carousel = dummy(s, "Carousel", {0, 0, 20});
    spin(carousel, {0, 0, 1}, frames, -1);
    for (int i = 0; i < 12; ++i) {
        float a = 2 * kPi * i / 12;
        Vec3 at{150 * std::cos(a), 150 * std::sin(a), 0};
        std::string socket = "Socket" + std::to_string(i + 1);
        samplemesh::torus(s.builder, socket, "Chrome", 11, 2.5f, 20, 8);
        samplemesh::sphere(s.builder, kSpheres[i], "Lamp", 13, 16, 10);
        place(s, socket, at, carousel.id);
        place(s, kSpheres[i], {at.x, at.y, at.z + 45}, carousel.id);
    }
    // The sign floats low enough over the crystal to stay below the
    // scroller along the top of the screen from every camera.
    ObjectNode& sign = place(s, "Label", {0, 0, 112});
    sign.position = path(frames, {{0, 0, 112}, {0, 0, 118}, {0, 0, 112}, {0, 0, 118}, {0, 0, 112}});

    omni(s, "Omni01", {-150, -200, 200}, {{0.9f, 0.5f, 0.3f}, {0.5f, 0.3f, 0.9f}, {0.3f, 0.8f, 0.9f}, {0.9f, 0.5f, 0.3f}},
         frames);
    omni(s, "Omni02", {200, 100, 50}, {{0.2f, 0.2f, 0.5f}, {0.4f, 0.2f, 0.3f}, {0.2f, 0.2f, 0.5f}}, frames);
    spot(s, "Spot01", {{0, -60, 260}, {60, 0, 260}, {0, 60, 260}, {-60, 0, 260}, {0, -60, 260}},
         {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
         {{1, 1, 1}, {1, 0.7f, 0.4f}, {0.5f, 1, 0.8f}, {1, 0.5f, 0.9f}, {1, 1, 1}}, 40, frames);
    std::vector<Vec3> orbit;
    for (int i = 0; i <= 8; ++i) {
        float a = -kPi / 2 + kPi * 0.5f * std::sin(2 * kPi * i / 8);
        orbit.push_back({330 * std::cos(a), 330 * std::sin(a), 150.0f + 30 * std::cos(2 * kPi * i / 8)});
    }
    camera(s, "Camera01", orbit, std::vector<Vec3>(9, Vec3{0, 0, 30}), std::vector<float>(9, 48.0f),
           {0, 3, 0, -3, 0, 3, 0, -3, 0}, frames);
    camera(s, "Camera02", {{-110, -280, 110}, {110, -270, 130}}, {{0, 0, 20}, {0, 0, 20}}, {66, 58}, {-5, 5}, frames);
    s.save(folder, "PLAYER");

    folder.write("player.scr", engine("PLAYER", frames, "0 0 0.05") + fog(400, 1200, "0 0 0.05") +
                                   ruled("NoLightByName", "Dome") + ruled("NoLightByName", "Label") +
                                   ruled("CameraEvent", "Camera02", {{60, 160}, {350, 450}}));
}

// Left meter boxes from the lowest level up, then the right meter's.
const char* const kLeftMeter[13] = {"Box02", "Box07", "Box08", "Box09", "Box10", "Box11", "Box12",
                                    "Box13", "Box14", "Box15", "Box16", "Box17", "Box18"};
// Not in numeric order: the index is the level, so Box25 is the lowest and Box19 the seventh.
// Entry i shares its column and colour with kLeftMeter[i], and the loop in panelScene walks both
// arrays together.
const char* const kRightMeter[13] = {"Box25", "Box20", "Box21", "Box22", "Box23", "Box24", "Box19",
                                     "Box26", "Box27", "Box28", "Box29", "Box30", "Box31"};

// The player panel along the bottom of the screen, drawn over the scene:
// a previous-track button at the left, the two level meters, a next-track
// button at the right. The camera sees x and z from -100 to 100 over the
// whole screen (z up), so the panel's corners match the click regions.
void panelScene(SampleFolder& folder) {
    const int frames = 100;
    Scene s;
    s.builder.frames = frames;
    Look plate = plain("Plate", {0.05f, 0.07f, 0.16f}, 1.0f);
    plate.transparency = 0.3f;
    s.look(plate);
    s.look(plain("Slot", {0.12f, 0.14f, 0.2f}, 0.6f));
    s.look(plain("Green", {0.2f, 1.0f, 0.3f}, 1.0f));
    s.look(plain("Yellow", {1.0f, 0.9f, 0.2f}, 1.0f));
    s.look(plain("Red", {1.0f, 0.2f, 0.15f}, 1.0f));
    s.look(plain("Button", {0.35f, 0.45f, 0.65f}, 0.7f));
    s.look(plain("ButtonLit", {0.5f, 1.0f, 1.0f}, 1.0f));

    // Slightly wider than the 200 units in view, so its ends stay off screen although it stands 4
    // behind the plane the camera distance is worked out for.
    samplemesh::quad(s.builder, "Plate", "Plate", 204, 42);
    place(s, "Plate", {0, 4, -80});
    for (int i = 0; i < 13; ++i) {
        const char* lit = i < 8 ? "Green" : i < 11 ? "Yellow" : "Red";
        // Columns run from -48 to 48 in steps of 8, which leaves a gap of 1 between boxes 7 wide.
        float x = -48.0f + 8.0f * i;
        for (int row = 0; row < 2; ++row) {
            float z = row == 0 ? -72.0f : -86.0f;
            std::string slot = std::string(row == 0 ? "SlotL" : "SlotR") + std::to_string(i + 1);
            const char* box = row == 0 ? kLeftMeter[i] : kRightMeter[i];
            samplemesh::box(s.builder, slot, "Slot", {7, 2, 8});
            samplemesh::box(s.builder, box, lit, {7, 2, 8});
            // Depth makes the meter work: the camera looks from negative y, so a lit box at -1
            // covers the dark slot at 2, and hiding the box uncovers the slot. The plate at 4 lies
            // behind both.
            place(s, slot, {x, 2, z});
            place(s, box, {x, -1, z});
        }
    }
    samplemesh::arrow(s.builder, "Previous", "Button", 24, true);
    samplemesh::arrow(s.builder, "Box01", "ButtonLit", 24, true);
    samplemesh::arrow(s.builder, "Next", "Button", 24, false);
    samplemesh::arrow(s.builder, "Box06", "ButtonLit", 24, false);
    // The buttons are layered the same way: the lit arrows Box01 and Box06 match the plain ones in
    // size and direction and stand 2 in front of them.
    place(s, "Previous", {-78, 1, -79});
    place(s, "Box01", {-78, -1, -79});
    place(s, "Next", {78, 1, -79});
    place(s, "Box06", {78, -1, -79});

    // 22.5 is half of the 45 degree field of view given below: at this distance, about 241.4, the
    // view reaches 100 to each side on the plane y = 0. Change the angle in both places or the
    // panel no longer lines up with the click regions.
    const float distance = 100.0f / std::tan(22.5f * kPi / 180.0f);
    camera(s, "Camera01", {{0, -distance, 0}, {0, -distance, 0}}, {{0, 0, 0}, {0, 0, 0}}, {45, 45}, {0, 0}, frames);
    s.save(folder, "PANEL");

    // No "clearback": the panel draws over the frame.
    folder.write("panel.scr", engine("PANEL", frames, nullptr));
}

}  // namespace

// Each call builds its own Scene and shares just the folder with the others, so a scene that fails
// in save() does not stop the rest.
void writeSampleScenes(SampleFolder& folder) {
    introScene(folder);
    cityScene(folder);
    morphScene(folder);
    galleryScene(folder);
    playerScene(folder);
    panelScene(folder);
}
