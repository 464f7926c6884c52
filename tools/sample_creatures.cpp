// Sample creatures: the stage of the sample presentation with a tentacle
// creature and a walking figure whose model file is built here, frame by
// frame, with its scene, textures, material scripts and layout.
#include "tools/sample_creatures.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "tools/sample_images.h"
#include "tools/sample_meshes.h"
#include "tools/scene_builder.h"

namespace {

using modelwrite::Frame;
using modelwrite::Point;
using scenebuild::ObjectNode;
using scenebuild::Rgb;
using scenebuild::SceneBuilder;
using scenebuild::Vec3;

// Generates the assets of one looping stage and hands them to a SampleFolder. writeSampleCreatures
// paints two tiling textures from value noise, writes the material blocks, poses and serialises
// the walker's frames, then builds the 3DS scene and the script that ties the files together. The
// parts meet only through names: the script refers to file paths, the camera and the meshes "Body"
// and "Walker" by text, so a rename has to be made on both sides. Geometry helpers append to a
// shared Frame and index from its current size, which lets shapes be added in sequence.
constexpr float kPi = 3.14159265358979f;
// Length of the loop: the node keys, the camera keys and the script's frameloop are derived from
// it. It divides by 6, so the six-step tracks get keys exactly 75 frames apart.
constexpr int kStageFrames = 450;
// Used both for the number of poses in the model file and for the walker's frameloop in the
// script, which have to agree for the stride to close.
constexpr int kStrideFrames = 16;
// The figure walks one circle of this radius round the creature per stage.
constexpr float kWalkRadius = 84.0f;

// ---------------------------------------------------------------- figure

Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Point operator*(Point a, float s) { return {a.x * s, a.y * s, a.z * s}; }
Point cross(Point a, Point b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
// Needs a vector of nonzero length, since it divides by that length.
Point unit(Point a) { return a * (1.0f / std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z)); }

// The index the next pushed point will get. Shapes read it before pushing, so their faces stay
// right when the frame already holds other shapes.
std::uint32_t index(const Frame& frame) { return static_cast<std::uint32_t>(frame.points.size()); }

// An ellipsoid with one vertex at each pole and `segments` around, faces
// wound counter-clockwise seen from outside.
void ellipsoid(Frame& frame, Point centre, Point radii, int segments = 8, int rings = 5) {
    // Points go in as top pole, then rings 1 to rings - 1 from top to bottom, then bottom pole;
    // the lambda below relies on that order. The defaults give 2 + 4 * 8 = 34 points and 64
    // triangles.
    const std::uint32_t top = index(frame);
    frame.points.push_back(centre + Point{0, 0, radii.z});
    // Rings 0 and `rings` would collapse into the poles, so they are left out here and stand as
    // single points.
    for (int r = 1; r < rings; ++r) {
        const float phi = kPi * r / rings;
        for (int s = 0; s < segments; ++s) {
            const float theta = 2 * kPi * s / segments;
            frame.points.push_back(centre + Point{radii.x * std::sin(phi) * std::cos(theta),
                                                  radii.y * std::sin(phi) * std::sin(theta), radii.z * std::cos(phi)});
            frame.uvs.push_back({static_cast<float>(s) / segments, static_cast<float>(r) / rings});
        }
    }
    const std::uint32_t bottom = index(frame);
    frame.points.push_back(centre - Point{0, 0, radii.z});
    const std::uint32_t n = static_cast<std::uint32_t>(segments);
    // Maps a ring, counted from 1, and a segment to a point index. The modulo joins the last
    // segment to the first: with 8 segments, at(2, 8) is top + 1 + 8 + 0, the same point as at(2,
    // 0).
    auto at = [&](int ring, std::uint32_t s) { return top + 1 + static_cast<std::uint32_t>(ring - 1) * n + s % n; };
    for (std::uint32_t s = 0; s < n; ++s) {
        frame.faces.push_back({top, at(1, s), at(1, s + 1)});
        // Between neighbouring rings each segment is a quad cut into two triangles. The poles need
        // only one triangle per segment, so the loop stops one ring early.
        for (int r = 1; r < rings - 1; ++r) {
            frame.faces.push_back({at(r, s), at(r + 1, s + 1), at(r, s + 1)});
            frame.faces.push_back({at(r, s), at(r + 1, s), at(r + 1, s + 1)});
        }
        // The ring points are taken in the opposite order to the top cap, because this fan is seen
        // from below.
        frame.faces.push_back({bottom, at(rings - 1, s + 1), at(rings - 1, s)});
    }
}

void ball(Frame& frame, Point centre, float radius) { ellipsoid(frame, centre, {radius, radius, radius}); }

// An open tube from `a` (radius `ra`) to `b` (radius `rb`); the joints'
// balls close its ends.
void limb(Frame& frame, Point a, Point b, float ra, float rb, int sides = 8) {
    // The two ends must differ, or the axis has no direction to normalise.
    const Point axis = unit(b - a);
    // Crossing with a vector nearly parallel to the axis would give almost zero length, so the
    // helper switches from x to y once the axis leans strongly along x. Together e1, e2 and the
    // axis form a right-handed frame, which makes the faces below wind outward.
    const Point e1 = unit(cross(axis, std::fabs(axis.x) < 0.9f ? Point{1, 0, 0} : Point{0, 1, 0}));
    const Point e2 = cross(axis, e1);
    const std::uint32_t base = index(frame);
    for (int i = 0; i < sides; ++i) {
        const float angle = 2 * kPi * i / sides;
        const Point out = e1 * std::cos(angle) + e2 * std::sin(angle);
        // The two ends are interleaved: even offsets from base lie on a's ring, odd ones on b's.
        // The face loop's 2 * i and + 1 depend on this.
        frame.points.push_back(a + out * ra);
        frame.points.push_back(b + out * rb);
    }
    const std::uint32_t n = static_cast<std::uint32_t>(sides);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t a0 = base + 2 * i, b0 = a0 + 1;
        // Wraps the last side onto the first: with 8 sides, i = 7 takes a1 back to base.
        const std::uint32_t a1 = base + 2 * ((i + 1) % n), b1 = a1 + 1;
        frame.faces.push_back({a0, a1, b1});
        frame.faces.push_back({a0, b1, b0});
    }
}

// A direction in the walking plane: `angle` from straight down toward the
// front (+y), leaning `outward` along x.
Point swingDirection(float angle, float outward = 0) {
    // The outward lean is added before normalising, so the result keeps unit length and limbs keep
    // their lengths when they swing sideways.
    return unit({outward, std::sin(angle), -std::cos(angle)});
}

// Pose of one leg in radians. drop() is the height of the hip joint above the ankle, using the
// same 10 and 10.5 segment lengths as walkerFrame; change them in both places or the feet leave
// the ground.
struct Leg {
    float thigh;  // swing of the thigh from vertical
    float knee;   // bend of the shin behind the thigh
    float drop() const { return 10.0f * std::cos(thigh) + 10.5f * std::cos(thigh - knee); }
};

// The thigh swings as a sine, so cos(phase) is positive while it moves forward. The knee bends
// only in that half, from 0.1 up to 1.05 at phase 0, which lifts the foot as it passes; squaring
// makes the bend start and end smoothly.
Leg legAt(float phase) {
    const float forward = std::max(0.0f, std::cos(phase));
    return {0.48f * std::sin(phase), 0.1f + 0.95f * forward * forward};
}

// Builds one pose of the stride. Only positions depend on the phase; the number and order of
// shapes do not, so each pose has the same 722 points and 1220 triangles in the same order.
Frame walkerFrame(float phase) {
    Frame frame;
    // The legs run half a cycle apart. At phase 0 the bent leg drops about 15.2 and the straight
    // one 20.4, so the larger drop sets the hip at about 22.1 and the bent leg's foot hangs some
    // 5.2 above the ground.
    const Leg legs[2] = {legAt(phase), legAt(phase + kPi)};
    // The lower foot rests on the ground.
    const float hip = std::max(legs[0].drop(), legs[1].drop()) + 1.7f;
    for (int side = 0; side < 2; ++side) {
        const float x = side == 0 ? -3.3f : 3.3f;
        const Leg& leg = legs[side];
        const Point hipJoint{x, 0, hip};
        const Point knee = hipJoint + swingDirection(leg.thigh) * 10.0f;
        // The knee angle is subtracted so that the shin folds backward; the forearm further down
        // adds its elbow angle and folds forward.
        const Point ankle = knee + swingDirection(leg.thigh - leg.knee) * 10.5f;
        ball(frame, hipJoint, 2.7f);
        limb(frame, hipJoint, knee, 2.5f, 2.1f);
        ball(frame, knee, 2.2f);
        limb(frame, knee, ankle, 2.1f, 1.6f);
        // The foot's vertical radius of 1.7 is the amount added to the hip height, so the
        // supporting sole touches z = 0. The forward shift makes the toes reach further than the
        // heel.
        ellipsoid(frame, ankle + Point{0, 1.8f, 0}, {1.8f, 3.6f, 1.7f});

        // Arms swing against the leg of their side.
        const float armPhase = phase + (side == 0 ? kPi : 0.0f);
        const float arm = 0.42f * std::sin(armPhase);
        const float elbow = 0.35f + 0.3f * std::max(0.0f, std::sin(armPhase));
        const float out = side == 0 ? -0.12f : 0.12f;
        const Point shoulder{side == 0 ? -7.4f : 7.4f, 0, hip + 15.0f};
        const Point elbowJoint = shoulder + swingDirection(arm, out) * 8.5f;
        const Point hand = elbowJoint + swingDirection(arm + elbow, out) * 8.0f;
        ball(frame, shoulder, 2.5f);
        limb(frame, shoulder, elbowJoint, 2.0f, 1.7f);
        ball(frame, elbowJoint, 1.9f);
        limb(frame, elbowJoint, hand, 1.7f, 1.4f);
        ball(frame, hand, 2.0f);
    }
    // Torso, neck and head are placed relative to the hip, so they rise and fall with the step.
    ellipsoid(frame, {0, 0, hip + 0.5f}, {5.2f, 3.4f, 3.2f});
    limb(frame, {0, 0, hip + 1.5f}, {0, 0, hip + 14.0f}, 4.2f, 5.6f);
    ellipsoid(frame, {0, 0, hip + 14.5f}, {7.8f, 4.0f, 3.6f});
    limb(frame, {0, 0, hip + 17.0f}, {0, 0.2f, hip + 21.0f}, 1.7f, 1.6f);
    const Point head{0, 0.3f, hip + 24.5f};
    ellipsoid(frame, head, {4.0f, 4.2f, 4.6f}, 10, 6);
    // A visor shows which way the figure faces.
    ellipsoid(frame, head + Point{0, 2.7f, 0.8f}, {3.2f, 2.0f, 1.2f});
    return frame;
}

// ---------------------------------------------------------------- pictures

float hash(int x, int y, int seed) {
    // Mixes the lattice coordinates into a repeatable value from 0 to 1 inclusive. The arithmetic
    // is unsigned because it is meant to wrap around, which would be undefined for signed
    // integers.
    std::uint32_t h = static_cast<std::uint32_t>(x) * 374761393u + static_cast<std::uint32_t>(y) * 668265263u +
                      static_cast<std::uint32_t>(seed) * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return static_cast<float>((h ^ (h >> 16)) & 0xffff) / 65535.0f;
}

// Value noise that tiles every `period` cells, summed over four octaves.
float noise(float x, float y, int period, int seed) {
    float sum = 0, amplitude = 0.5f;
    // The period doubles along with the coordinates, so each octave still repeats over the same
    // stretch of the picture. The amplitudes 0.5, 0.25, 0.125 and 0.0625 keep the sum at or below
    // 0.9375.
    for (int octave = 0; octave < 4; ++octave, x *= 2, y *= 2, period *= 2, amplitude *= 0.5f) {
        const int ix = static_cast<int>(std::floor(x)), iy = static_cast<int>(std::floor(y));
        // Wraps cells into 0 to period - 1; adding the period handles negative remainders. With
        // period 8, cell 8 reads cell 0, which closes the seam. The octave shifts the seed so that
        // layers don't repeat each other.
        auto at = [&](int gx, int gy) { return hash((gx % period + period) % period, (gy % period + period) % period, seed + octave); };
        // Smoothstep weights flatten the slope at cell borders, so no grid creases show.
        const float fx = (x - ix) * (x - ix) * (3 - 2 * (x - ix)), fy = (y - iy) * (y - iy) * (3 - 2 * (y - iy));
        const float top = at(ix, iy) + (at(ix + 1, iy) - at(ix, iy)) * fx;
        const float bottom = at(ix, iy + 1) + (at(ix + 1, iy + 1) - at(ix, iy + 1)) * fx;
        sum += (top + (bottom - top) * fy) * amplitude;
    }
    return sum;
}

// Purple-red skin with dark veins and pale warts.
Picture skinPicture() {
    Picture p(128, 128);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) {
            // The divisor and the period must multiply to the picture size, here 16 * 8 = 128, for
            // the texture to tile. The other noise calls keep to the same rule with 32 * 4, 8 * 16
            // and 4 * 32.
            const float n = noise(x / 16.0f, y / 16.0f, 8, 41);
            // Distance of the noise from its middle value. It is zero along thin contour lines,
            // and the factor 9 below ends the vein's influence at a distance of about 0.11.
            const float vein = std::fabs(noise(x / 32.0f, y / 32.0f, 4, 77) - 0.5f);
            // Only peaks above 0.62 make a wart, and the weight reaches 1 at 0.82.
            const float wart = std::max(0.0f, noise(x / 8.0f, y / 8.0f, 16, 5) - 0.62f) * 5.0f;
            Rgba c = mix({0.45f, 0.08f, 0.32f, 1}, {0.95f, 0.35f, 0.45f, 1}, n);
            c = mix({0.12f, 0.02f, 0.1f, 1}, c, std::min(1.0f, vein * 9.0f));
            p.at(x, y) = mix(c, {1.0f, 0.85f, 0.7f, 1}, std::min(1.0f, wart));
        }
    return p;
}

// Dark moss with lighter tufts.
Picture mossPicture() {
    Picture p(128, 128);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) {
            const float n = noise(x / 16.0f, y / 16.0f, 8, 9);
            // Tufts begin where the noise passes 0.55 and reach full weight near 0.88.
            const float tuft = std::max(0.0f, noise(x / 4.0f, y / 4.0f, 32, 13) - 0.55f) * 3.0f;
            p.at(x, y) = mix(mix({0.04f, 0.12f, 0.1f, 1}, {0.12f, 0.3f, 0.18f, 1}, n), {0.35f, 0.55f, 0.25f, 1},
                             std::min(1.0f, tuft));
        }
    return p;
}

// ---------------------------------------------------------------- materials

// A material: what the .3ds file holds, and the block the player reads for
// it (texinfo files and the effects' material scripts use the same blocks).
struct Look {
    // Goes between "<" and ">" in the block and also names the scene material, so the two outputs
    // refer to the same one.
    std::string name;
    std::string texture;  // file in DATA/, none when empty
    Rgb ambient{0.2f, 0.2f, 0.2f};
    Rgb diffuse{0.8f, 0.8f, 0.8f};
    Rgb specular{0.1f, 0.1f, 0.1f};
    float alpha = 1;
};

std::string triple(const Rgb& c) {
    char text[96];
    std::snprintf(text, sizeof text, "%f %f %f", c.r, c.g, c.b);
    return text;
}

std::string materialBlock(const Look& look) {
    // Values sit inside "<...>" within the quotes, the form that entry() also uses for the script.
    std::string out = "\n {\n \"MatName\"     \"<" + look.name + ">\"\n";
    if (!look.texture.empty())
        out += " \"BaseName\"    \"<DATA/" + look.texture + ">\"\n \"Textured\"    \"<1>\"\n";
    char alpha[32];
    std::snprintf(alpha, sizeof alpha, "%f", look.alpha);
    return out + " \"Repeat\"      \"<1>\"\n \"MipMap\"      \"<1>\"\n" +
           " \"Ambient\"     \"<" + triple(look.ambient) + ">\"\n" +
           " \"Diffuse\"     \"<" + triple(look.diffuse) + ">\"\n" +
           " \"Specular\"    \"<" + triple(look.specular) + ">\"\n" +
           " \"Alpha\"       \"<" + alpha + ">\"\n" +
           " \"SourceAlpha\" \"<GL_SRC_ALPHA>\"\n \"DestAlpha\"   \"<GL_ONE_MINUS_SRC_ALPHA>\"\n"
           " \"AlphaCalc\"   \"<TEX_SOLID>\"\n }\n";
}

// An untextured look whose ambient colour is its diffuse colour times glow: Eye at 0.9 stays
// bright without direct light, while Stone at 0.5 turns darker.
Look plain(const std::string& name, Rgb diffuse, float glow, float alpha = 1) {
    Look l;
    l.name = name;
    l.diffuse = diffuse;
    l.ambient = {diffuse.r * glow, diffuse.g * glow, diffuse.b * glow};
    l.alpha = alpha;
    return l;
}

Look textured(const std::string& name, const std::string& texture) {
    Look l;
    l.name = name;
    l.texture = texture;
    return l;
}

// ---------------------------------------------------------------- scene

ObjectNode& place(SceneBuilder& scene, const std::string& mesh, Vec3 position, int parent = scenebuild::kNoParent) {
    // Gives position, rotation and scale one key each at frame 0, so the node holds still unless
    // the caller replaces a track through the returned reference.
    ObjectNode& node = scene.objectNode(mesh, parent);
    node.position.keys = {{0, position}};
    node.rotation.keys = {{0, 0, {0, 0, 1}}};
    node.scale.keys = {{0, {1, 1, 1}}};
    return node;
}

// `turns` whole turns about z over the stage, in quarter turns.
void turn(ObjectNode& node, int turns) {
    node.rotation.keys = {{0, 0, {0, 0, 1}}};
    // Each key's angle is a step from the key before, so four steps of pi / 2 make a turn. One key
    // of 2 pi would describe the starting orientation again. For one turn the keys fall on frames
    // 112, 225, 337 and 450; zero turns leave just the starting key.
    for (int i = 1; i <= 4 * turns; ++i) node.rotation.keys.push_back({kStageFrames * i / (4 * turns), kPi / 2, {0, 0, 1}});
}

// A flat disc facing up: the figure's shadow, and the mesh it walks with.
void disc(SceneBuilder& scene, const std::string& name, const std::string& material, float radius) {
    // A fan of 20 triangles around point 0. The rim is squeezed to 0.8 along y, and one material
    // group lists each face.
    scenebuild::Mesh& mesh = scene.mesh(name);
    mesh.points.push_back({0, 0, 0});
    const int sides = 20;
    for (int i = 0; i < sides; ++i)
        mesh.points.push_back({radius * std::cos(2 * kPi * i / sides), radius * 0.8f * std::sin(2 * kPi * i / sides), 0});
    for (int i = 0; i < sides; ++i)
        mesh.faces.push_back({0, static_cast<unsigned short>(1 + i), static_cast<unsigned short>(1 + (i + 1) % sides)});
    scenebuild::MaterialGroup group{material, {}};
    for (int i = 0; i < sides; ++i) group.faces.push_back(static_cast<unsigned short>(i));
    mesh.materialGroups = {group};
}

void writeScene(SampleFolder& folder) {
    SceneBuilder scene;
    scene.frames = kStageFrames;
    std::vector<Look> looks = {
        textured("Moss", "MOSS.JPG"),
        textured("Skin", "SKIN.JPG"),
        plain("Stone", {0.2f, 0.19f, 0.23f}, 0.5f),
        plain("Eye", {1.0f, 0.95f, 0.55f}, 0.9f),
        plain("Pupil", {0.02f, 0.02f, 0.02f}, 0.0f),
        plain("Shade", {0.0f, 0.0f, 0.0f}, 0.0f, 0.55f),
    };
    // The same looks fill the scene's materials here and the texinfo file at the end, which keeps
    // the two in step.
    for (const Look& look : looks) {
        scenebuild::Material& m = scene.material(look.name);
        m.ambient = look.ambient;
        m.diffuse = look.diffuse;
        m.specular = look.specular;
        // The scene stores the complement of alpha: Shade at 0.55 becomes 0.45.
        m.transparency = 1 - look.alpha;
        m.textureMap = look.texture;
    }

    samplemesh::grid(scene, "Ground", "Moss", 900, 900, 36, 10);
    place(scene, "Ground", {0, 0, 0});
    samplemesh::sphere(scene, "Rock", "Stone", 34, 24, 12, [](const Vec3& d) {
        return 1.0f + 0.12f * std::sin(d.x * 7) * std::cos(d.y * 5);
    });
    place(scene, "Rock", {0, 0, -6}).scale.keys = {{0, {1.15f, 1.0f, 0.85f}}};

    // The creature bobs above its rock and looks round.
    samplemesh::sphere(scene, "Body", "Skin", 15, 24, 16);
    ObjectNode& body = place(scene, "Body", {0, 0, 58});
    // place() already set a key at frame 0 and the loop adds its own, so the old one has to go
    // first. Frames 0 and 450 both get height 58, which closes the loop.
    body.position.keys.clear();
    for (int i = 0; i <= 6; ++i)
        body.position.keys.push_back({kStageFrames * i / 6, {0, 0, 58.0f + (i % 2 ? 7.0f : 0.0f)}});
    // These angles are steps as well: 1.2 - 2.0 + 0.8 = 0, so the body ends the stage facing the
    // way it began.
    body.rotation.keys = {{0, 0, {0, 0, 1}}, {150, 1.2f, {0, 0, 1}}, {300, -2.0f, {0, 0, 1}}, {450, 0.8f, {0, 0, 1}}};
    for (int side = 0; side < 2; ++side) {
        const float x = side == 0 ? -6.0f : 6.0f;
        const std::string n = side == 0 ? "L" : "R";
        samplemesh::sphere(scene, "Eye" + n, "Eye", 4.4f, 12, 8);
        samplemesh::sphere(scene, "Pupil" + n, "Pupil", 2.1f, 10, 6);
        // Eyes and pupils are children of the body and are placed relative to its centre, so they
        // follow its bobbing and turning. A pupil sits about 3.7 in front of its eye's centre and,
        // with radius 2.1, sticks out of the 4.4 eyeball by about 1.4.
        place(scene, "Eye" + n, {x, -11.5f, 5}, body.id);
        place(scene, "Pupil" + n, {x * 1.05f, -15.2f, 5.3f}, body.id);
    }

    // The figure walks with its shadow round the creature.
    ObjectNode& track = scene.dummyNode("Track");
    track.position.keys = {{0, {0, 0, 0}}};
    track.scale.keys = {{0, {1, 1, 1}}};
    turn(track, 1);
    disc(scene, "Walker", "Shade", 9);
    // On the +x side of the pivot the circle's tangent runs along y, the axis the figure faces.
    // The height of 0.5 lifts the shadow off the ground plane.
    place(scene, "Walker", {kWalkRadius, 0, 0.5f}, track.id);

    scene.omni("Omni01", {-160, -220, 240}, {1.0f, 0.85f, 0.7f});
    scene.omniNode("Omni01").position.keys = {{0, {-160, -220, 240}}};
    scene.omni("Omni02", {220, 160, 90}, {0.25f, 0.55f, 0.7f});
    scene.omniNode("Omni02").position.keys = {{0, {220, 160, 90}}};
    scene.omni("Omni03", {200, -150, 60}, {0.4f, 0.32f, 0.5f});
    scene.omniNode("Omni03").position.keys = {{0, {200, -150, 60}}};

    scenebuild::Camera& camera = scene.camera("Camera01", {0, -235, 100}, {0, 0, 22});
    camera.fov = 55;
    camera.nearRange = 2;
    camera.farRange = 2000;
    scenebuild::CameraNode& cameraNode = scene.cameraNode("Camera01");
    // The camera sways up to about 25 degrees either side of its start and comes 30 closer and 20
    // lower on odd keys. The sine returns to zero at i = 6 and 6 is even, so the last key matches
    // the first.
    for (int i = 0; i <= 6; ++i) {
        const float a = -kPi / 2 + 0.5f * std::sin(2 * kPi * i / 6);
        const float distance = 235.0f - 30.0f * (i % 2);
        cameraNode.position.keys.push_back(
            {kStageFrames * i / 6, {distance * std::cos(a), distance * std::sin(a), 100.0f - 20.0f * (i % 2)}});
    }
    cameraNode.target.keys = {{0, {0, 0, 22}}};
    cameraNode.fov.keys = {{0, 55}};
    cameraNode.roll.keys = {{0, 0}};

    std::vector<unsigned char> bytes = scene.bytes();
    // An empty result means the node tree could not be written. The failure is reported and
    // neither scene file is produced.
    if (bytes.empty()) {
        folder.fail("scene CREATURE has a node parent that does not exist or loops");
        return;
    }
    // Built from a range because the data is binary and may contain zero bytes.
    folder.write("DATA/CREATURE.3DS", std::string(bytes.begin(), bytes.end()));
    Look fallback = plain("__DUMMY_DUMMY__", {0.5f, 0.5f, 0.5f}, 0.2f);
    fallback.ambient = {0.1f, 0.1f, 0.1f};
    fallback.specular = {0.7f, 0.7f, 0.7f};
    std::string texinfo = materialBlock(fallback);
    for (const Look& look : looks) texinfo += materialBlock(look);
    folder.write("DATA/CREATURE.TEX", texinfo);
}

std::string entry(const std::string& name, const std::string& value) {
    return "  \"" + name + "\" \"<" + value + ">\"\n";
}

void writeScript(SampleFolder& folder) {
    std::string script = "// Scene script: the tentacle creature and the walker\n";
    script += "{\n" + entry("classname", "engine") + entry("filename", "DATA/CREATURE.3DS") +
              entry("cameraname", "Camera01") + entry("frameloop", std::to_string(kStageFrames)) +
              entry("clearback", "1") + entry("clearcolor", "0.03 0.05 0.08") + "}\n\n";
    script += "{\n" + entry("classname", "fog") + entry("near", "260") + entry("far", "720") +
              entry("color", "0.03 0.05 0.08") + "}\n\n";
    script += "{\n" + entry("classname", "NoLightByName") + entry("name", "EyeL") + "}\n\n";
    script += "{\n" + entry("classname", "NoLightByName") + entry("name", "EyeR") + "}\n\n";
    // The tentacles grow from the creature's body and turn with it.
    script += "{\n" + entry("classname", "Tackle") + entry("filename", "DATA/TENTACLE.MAT") + entry("segments", "24") +
              entry("tackles", "14") + entry("tcScale", "62") + entry("tcWildness", "9") + entry("tcSteps", "45") +
              entry("tcAngleWid", "0.12") + entry("tcRingSize", "4.4") + entry("emitername", "Body") + "}\n\n";
    // One stride of sixteen model frames every 32 frames, walking with the
    // shadow disc round the creature.
    script += "{\n" + entry("classname", "AnimChar") + entry("filename", "DATA/WALKER.MAT") +
              entry("modelname", "DATA/WALKER.MDL") + entry("framescale", "0.5") +
              entry("frameloop", std::to_string(kStrideFrames)) + entry("emitername", "Walker") + "}\n";
    folder.write("creature.scr", script);
    folder.write("creature.lay", "{\n  \"MainLayer\" \"<creature.scr>\"\n}\n");
}

}  // namespace

std::vector<Frame> walkerFrames(int count) {
    std::vector<Frame> frames;
    for (int i = 0; i < count; ++i) frames.push_back(walkerFrame(2 * kPi * i / count));
    return frames;
}

void writeSampleCreatures(SampleFolder& folder) {
    folder.write("DATA/SKIN.JPG", jpegBytes(skinPicture(), 90));
    folder.write("DATA/MOSS.JPG", jpegBytes(mossPicture(), 88));
    Look tentacle = textured("Tentacle", "SKIN.JPG");
    tentacle.specular = {0.4f, 0.3f, 0.35f};
    folder.write("DATA/TENTACLE.MAT", materialBlock(tentacle));
    Look walker = plain("Walker", {1.0f, 0.62f, 0.2f}, 0.35f);
    walker.specular = {0.6f, 0.5f, 0.4f};
    folder.write("DATA/WALKER.MAT", materialBlock(walker));
    folder.write("DATA/WALKER.MDL", modelwrite::modelBytes(walkerFrames(kStrideFrames)));
    writeScene(folder);
    writeScript(folder);
}
