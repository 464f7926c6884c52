// 3DS loading tests: scenes written by the scene builder load with what was
// written; damaged files are rejected with a reason, never crash or hang.
#include <GL/gl.h>
#include <gtest/gtest.h>
#include <lib3ds/camera.h>
#include <lib3ds/chunk.h>
#include <lib3ds/file.h>
#include <lib3ds/light.h>
#include <lib3ds/material.h>
#include <lib3ds/mesh.h>
#include <lib3ds/node.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "app/settings.h"
#include "scene/engine.h"
#include "scene/load3ds.h"
#include "support/offscreen_driver.h"
#include "support/test_util.h"
#include "tools/scene_builder.h"

namespace {

using Bytes = std::vector<unsigned char>;
using namespace scenebuild;
// The builder's records, not the player's classes of the same names.
using scenebuild::CameraNode;
using scenebuild::Light;
using scenebuild::LightNode;
using scenebuild::Material;
using scenebuild::ObjectNode;

// ---------------------------------------------------------------- chunk editing

// Whether `count` bytes at `at` lie inside `b`; a failure of the test when not.
bool inside(const Bytes& b, long at, long count) {
    // The cast keeps the comparison signed, so a negative `at` is caught by the first test instead
    // of turning into a huge unsigned value. ADD_FAILURE records the failure but does not leave
    // the caller, which is why the accessors below still need a result for the false case.
    if (at >= 0 && at + count <= static_cast<long>(b.size())) return true;
    ADD_FAILURE() << "offset " << at << " outside the " << b.size() << " bytes";
    return false;
}

// Words are stored low byte first: the bytes 10 41 read as 0x4110. An offset outside the buffer
// fails the test and reads as 0.
unsigned getWord(const Bytes& b, long at) { return inside(b, at, 2) ? b[at] | (b[at + 1] << 8) : 0; }

// The top byte is cast before its shift because a plain int would be shifted into its sign bit for
// bytes of 0x80 and above.
std::uint32_t getDword(const Bytes& b, long at) {
    if (!inside(b, at, 4)) return 0;
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Keeps the low 16 bits of `value` and leaves the buffer untouched when the field does not fit.
// The chunk sizes around it do not change, so this suits edits in place.
void setWord(Bytes& b, long at, unsigned value) {
    if (!inside(b, at, 2)) return;
    b[at] = static_cast<unsigned char>(value & 0xff);
    b[at + 1] = static_cast<unsigned char>((value >> 8) & 0xff);
}

// Writes the lowest byte first, the order getDword reads.
void setDword(Bytes& b, long at, std::uint32_t value) {
    if (!inside(b, at, 4)) return;
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>((value >> (8 * i)) & 0xff);
}

// Builds a chunk as a two-byte id, a four-byte size and the data. The size counts the six header
// bytes too, so an empty chunk has size 6 and one with three floats has size 18. Child chunks are
// passed as part of `data`, already built.
Bytes chunk(unsigned id, const Bytes& data) {
    Bytes out(6);
    setWord(out, 0, id);
    setDword(out, 2, static_cast<std::uint32_t>(6 + data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// The terminating zero is part of the stored name: "RED" takes four bytes, which the offsets in
// the damage table count on.
Bytes nameBytes(const std::string& name) {
    Bytes out(name.begin(), name.end());
    out.push_back(0);
    return out;
}

// Where the child chunks of the container at `at` begin, or -1 for chunks
// the tests do not descend into.
long firstChild(const Bytes& b, long at) {
    // Containers differ in the fixed data that stands before their first child. A wrong skip here
    // would make eachChunk read data bytes as chunk headers.
    switch (getWord(b, at)) {
        case LIB3DS_M3DMAGIC:
        case LIB3DS_MDATA:
        case LIB3DS_KFDATA:
        case LIB3DS_N_TRI_OBJECT:
        case LIB3DS_MAT_ENTRY:
        case LIB3DS_MAT_AMBIENT:
        case LIB3DS_MAT_DIFFUSE:
        case LIB3DS_MAT_SPECULAR:
        case LIB3DS_MAT_TRANSPARENCY:
        case LIB3DS_MAT_TEXMAP:
        case LIB3DS_MAT_SPECMAP:
        case LIB3DS_OBJECT_NODE_TAG:
        case LIB3DS_CAMERA_NODE_TAG:
        case LIB3DS_TARGET_NODE_TAG:
        case LIB3DS_LIGHT_NODE_TAG:
        case LIB3DS_SPOTLIGHT_NODE_TAG:
        case LIB3DS_L_TARGET_NODE_TAG:
            return at + 6;
        case LIB3DS_NAMED_OBJECT:
            // The object's name and its zero come first. For "BOX" in a chunk at offset 100 the
            // children begin at 100 + 6 + 3 + 1 = 110.
            return at + 6 + static_cast<long>(std::strlen(reinterpret_cast<const char*>(&b[at + 6]))) + 1;
        case LIB3DS_N_CAMERA:
            // Eight floats come first: position, target, roll and lens.
            return at + 6 + 32;
        case LIB3DS_N_DIRECT_LIGHT:
            // Three floats of position come first.
            return at + 6 + 12;
        case LIB3DS_DL_SPOTLIGHT:
            // Five floats come first: the target point, the hotspot and the falloff.
            return at + 6 + 20;
        case LIB3DS_FACE_ARRAY:
            // A count word and eight bytes per face (three vertex indices and a flags word) come
            // first. With two faces the children start at at + 6 + 2 + 16. Material groups and
            // smoothing groups are found through this case.
            return at + 6 + 2 + 8L * getWord(b, at + 6);
        default:
            // The walk treats such a chunk as a leaf, whatever its data looks like.
            return -1;
    }
}

// A chunk and the chunks around it, outermost first.
struct ChunkRef {
    // Offset of the chunk's header in the buffer; -1 means that no chunk was found.
    long at = -1;
    // Header offsets of the enclosing chunks, root first. They are the chunks whose sizes must
    // change when this one grows or shrinks.
    std::vector<long> ancestors;

    bool found() const { return at >= 0; }
    // Offset just past the chunk, taken from the size field as it stands in `b` now. After an edit
    // that changes the size, the same reference gives the new end.
    long end(const Bytes& b) const { return found() ? at + getDword(b, at + 2) : -1; }
    // Skips the header without looking at found(), so the reference must be to a chunk that
    // exists.
    long data() const { return at + 6; }
};

// Calls `visit` for every chunk below the container at `at`, depth first.
void eachChunk(const Bytes& b, long at, std::vector<long>& path,
               const std::function<void(long, const std::vector<long>&)>& visit) {
    // A leaf returns before anything is pushed, so `path` comes back to the caller as it went in.
    const long first = firstChild(b, at);
    if (first < 0) return;
    path.push_back(at);
    const long end = at + static_cast<long>(getDword(b, at + 2));
    // The loop stops when fewer than six bytes are left for a header, and at a size below 6. A
    // size of 0 would otherwise leave `child` where it is and loop for ever.
    for (long child = first; child + 6 <= end && getDword(b, child + 2) >= 6; child += getDword(b, child + 2)) {
        // The container is visited before its own children, so visits come in order of file
        // offset. `path` holds the chunks around `child` but not `child` itself.
        visit(child, path);
        eachChunk(b, child, path, visit);
    }
    // Undoes the push above, so that the next sibling of this container sees the right ancestors.
    path.pop_back();
}

// The `nth` chunk with id `id` below the root, in file order.
ChunkRef find(const Bytes& b, unsigned id, int nth = 0) {
    // Stays at its default, not found, when the walk meets too few matches.
    ChunkRef ref;
    std::vector<long> path;
    eachChunk(b, 0, path, [&](long at, const std::vector<long>& ancestors) {
        // The order of the conditions matters: `nth` is counted down just for chunks with the
        // wanted id. With nth = 1 the first match compares 1 and leaves 0, and the second match
        // compares 0 and is taken. After that found() keeps later matches from replacing it.
        if (!ref.found() && getWord(b, at) == id && nth-- == 0) ref = {at, ancestors};
    });
    return ref;
}

// The first chunk with id `id` inside the chunk `parent`.
ChunkRef findIn(const Bytes& b, const ChunkRef& parent, unsigned id) {
    // Tries the matches in file order until one lies between the parent's start and end. It ends
    // because find() reports not found once the matches run out, and that result is returned as it
    // is. The match may lie at any depth below the parent.
    for (int nth = 0;; ++nth) {
        ChunkRef ref = find(b, id, nth);
        if (!ref.found() || (ref.at > parent.at && ref.at < parent.end(b))) return ref;
    }
}

// Replaces `erase` bytes at `at` by `insert` and fixes the sizes of the
// chunks at `owners`, which hold the edited stretch.
void splice(Bytes& b, const std::vector<long>& owners, long at, long erase, const Bytes& insert) {
    // An edit outside the buffer fails the test and changes neither sizes nor bytes.
    if (!inside(b, at, erase)) return;
    const long delta = static_cast<long>(insert.size()) - erase;
    // A negative delta works through unsigned wrap-around: for four bytes removed, 20 + 0xfffffffc
    // gives 16. The owners' headers stand before the edited stretch, so their offsets stay valid
    // after it.
    for (long owner : owners) setDword(b, owner + 2, getDword(b, owner + 2) + static_cast<std::uint32_t>(delta));
    // Offsets behind `at` that were taken before the call are off by `delta` afterwards; callers
    // look such chunks up again.
    b.erase(b.begin() + at, b.begin() + at + erase);
    b.insert(b.begin() + at, insert.begin(), insert.end());
}

// Needs a chunk that was found: find() visits chunks below the root, so there is then at least the
// root among the ancestors. The result carries the remaining ancestors and can itself be edited.
ChunkRef parentOf(const ChunkRef& ref) {
    return {ref.ancestors.back(), {ref.ancestors.begin(), ref.ancestors.end() - 1}};
}

// The owners for an edit inside a chunk's data, where the chunk's own size changes as well.
// Replacing the whole chunk uses its ancestors alone.
std::vector<long> withSelf(const ChunkRef& ref) {
    std::vector<long> owners = ref.ancestors;
    owners.push_back(ref.at);
    return owners;
}

// Grows (delta > 0, zero bytes) or shrinks the data of a chunk at its end.
void resizeData(Bytes& b, const ChunkRef& ref, long delta) {
    // Taken before the edit, since end() would follow the changed size. Counts stored in the data
    // stay as they are, so the result is a chunk that nests correctly but holds more or fewer
    // bytes than its count asks for.
    const long end = ref.end(b);
    if (delta >= 0)
        splice(b, withSelf(ref), end, 0, Bytes(delta, 0));
    else
        splice(b, withSelf(ref), end + delta, -delta, {});
}

void replaceChunk(Bytes& b, const ChunkRef& ref, const Bytes& replacement) {
    // Takes out header and data together, so `replacement` must bring its own header. An empty
    // replacement deletes the chunk.
    splice(b, ref.ancestors, ref.at, ref.end(b) - ref.at, replacement);
}

void appendChild(Bytes& b, const ChunkRef& parent, const Bytes& child) {
    // The new bytes go behind the parent's last byte and count towards its size and its ancestors'
    // sizes. `child` may be several chunks joined together.
    splice(b, withSelf(parent), parent.end(b), 0, child);
}

// The first keyframer node in the file.
ChunkRef firstNode(const Bytes& b) {
    const ChunkRef kfdata = find(b, LIB3DS_KFDATA);
    if (!kfdata.found()) return {};
    // Walks the direct children of KFDATA with the same guard against sizes below 6 as eachChunk.
    for (long at = kfdata.data(); at < kfdata.end(b) && getDword(b, at + 2) >= 6; at += getDword(b, at + 2)) {
        const unsigned tag = getWord(b, at);
        // The node tags form one range of ids. The keyframer header 0xB00A lies outside it and is
        // passed over.
        if (tag >= LIB3DS_AMBIENT_NODE_TAG && tag <= LIB3DS_SPOTLIGHT_NODE_TAG) return {at, withSelf(kfdata)};
    }
    return {};
}

// ---------------------------------------------------------------- scenes

// A small complete scene: one material, a textured two-face mesh with a
// material group, a camera, an omni light, an object node with tracks and a
// morph key, a camera node.
SceneBuilder smallScene() {
    // The damage table below depends on this scene's exact shape: four points, two faces, a
    // material name of three letters, and a morph track with one key. Changing any of these moves
    // its offsets or changes the numbers it expects in the log.
    SceneBuilder scene;
    scene.material("RED").diffuse = {1, 0, 0};
    Mesh& box = scene.mesh("BOX");
    box.points = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};
    box.uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    // Three point indices and a smoothing value per face. Both triangles share the diagonal from
    // point 0 to point 2.
    box.faces = {{0, 1, 2, 1}, {0, 2, 3, 1}};
    box.materialGroups = {{"RED", {0, 1}}};
    scene.camera("CAM", {0, -100, 20}, {0, 0, 0});
    scene.omni("SUN", {0, 0, 100}).attenuate = true;
    ObjectNode& node = scene.objectNode("BOX");
    node.position.keys = {{0, {0, 0, 0}}, {50, {10, 0, 0}}};
    // A rotation key holds the frame, the angle and the axis.
    node.rotation.keys = {{0, 0, {0, 0, 1}}, {50, 1.5f, {0, 0, 1}}};
    // The morph key names a mesh, so the track's data ends with that name's terminator, which one
    // of the damages overwrites.
    node.morph.keys = {{0, "BOX"}};
    CameraNode& camera = scene.cameraNode("CAM");
    camera.position.keys = {{0, {0, -100, 20}}};
    camera.target.keys = {{0, {0, 0, 0}}};
    return scene;
}

// Every kind of record the builder writes, with values to read back.
SceneBuilder richScene() {
    SceneBuilder scene;
    // Read back as file->frames.
    scene.frames = 240;
    Material& red = scene.material("RED");
    red.ambient = {0.2f, 0, 0};
    red.diffuse = {1, 0, 0};
    red.specular = {1, 1, 1};
    red.transparency = 0.25f;
    red.textureMap = "red.jpg";
    red.specularMap = "env.png";
    red.additive = true;
    scene.material("BLUE").diffuse = {0, 0, 1};

    Mesh& box = scene.mesh("BOX");
    box.points = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {5, 5, 10}};
    box.uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.5f, 0.5f}};
    // The fourth number is the smoothing value, a bit mask: 6 sets two bits at once, so a test can
    // tell a mask from a plain group number.
    box.faces = {{0, 1, 2, 1}, {0, 2, 3, 1}, {0, 1, 4, 2}, {2, 3, 4, 6}};
    // Together the groups cover all four faces, so each face gets a material name when the file is
    // read.
    box.materialGroups = {{"RED", {0, 1}}, {"BLUE", {2, 3}}};
    box.matrix = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {5, 6, 7}}};
    Mesh& tri = scene.mesh("TRI");
    tri.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    // No texture coordinates and no material group: the loaded mesh must have zero texels and an
    // empty material name on its face.
    tri.faces = {{0, 1, 2}};

    Light& sun = scene.omni("SUN", {0, 0, 100}, {1, 0.9f, 0.8f});
    sun.attenuate = true;
    sun.outerRange = 250;
    // Left without `attenuate`, as the counterpart to SUN.
    scene.omni("FILL", {0, 50, 0}, {0.5f, 1, 0});
    Light& spot = scene.spot("SPOT", {0, 0, 50}, {0, 0, 0});
    spot.hotspot = 120;
    spot.falloff = 130;

    Camera& cam = scene.camera("CAM", {0, -100, 20}, {0, 0, 5});
    cam.fov = 60;
    cam.roll = 5;
    cam.nearRange = 0.5f;
    cam.farRange = 2000;
    // Gives the angle through the lens length instead of setting it directly.
    scene.camera("WIDE", {100, 0, 0}, {0, 0, 0}).setLens(24);

    ObjectNode& group = scene.dummyNode("GROUP");
    group.position.keys = {{0, {1, 2, 3}}};
    ObjectNode& boxNode = scene.objectNode("BOX", group.id);
    boxNode.pivot = {5, 5, 0};
    boxNode.position.flags = kTrackLoop;
    // The five numbers after the value are tension, continuity, bias, ease to and ease from. The
    // reader reports a flag for the nonzero ones: the first key has tension alone, the second has
    // everything but tension.
    boxNode.position.keys = {{0, {0, 0, 0}, {0.5f, 0, 0, 0, 0}}, {100, {10, 20, 30}, {0, -0.25f, 0.75f, 0.5f, 1}}};
    boxNode.rotation.keys = {{0, 0, {0, 0, 1}}, {100, 3.0f, {0, 1, 0}}};
    boxNode.scale.flags = kTrackRepeat;
    boxNode.scale.keys = {{0, {1, 1, 1}}, {60, {2, 2, 2}}};
    // The second key has a nonzero fourth parameter, so it must come back with the ease-to flag
    // and no other.
    boxNode.morph.keys = {{0, "BOX"}, {40, "TRI", {0, 0, 0, 0.5f, 0}}};
    // Makes the hierarchy three levels deep: GROUP, BOX, TRI.
    scene.objectNode("TRI", boxNode.id);

    LightNode& sunNode = scene.omniNode("SUN");
    sunNode.position.keys = {{0, {0, 0, 100}}};
    sunNode.color.keys = {{0, {1, 0.9f, 0.8f}}, {30, {0, 0, 1}}};
    LightNode& spotNode = scene.spotNode("SPOT", group.id);
    spotNode.position.keys = {{0, {0, 0, 50}}};
    spotNode.hotspot.keys = {{0, 120}};
    spotNode.falloff.keys = {{0, 130}};
    // The first key is at frame 10, not 0, so the test sees whether the frame number survives.
    spotNode.roll.keys = {{10, 15}};
    // The spot's target is a node of its own in the file, so its parent is set separately from the
    // light's.
    spotNode.targetParent = group.id;
    spotNode.target.keys = {{0, {0, 0, 0}}, {20, {1, 1, 1}}};

    CameraNode& camNode = scene.cameraNode("CAM");
    camNode.position.keys = {{0, {0, -100, 20}}, {200, {0, -50, 20}}};
    camNode.fov.keys = {{0, 60}, {100, 30}};
    camNode.roll.keys = {{0, 5}};
    camNode.target.keys = {{0, {0, 0, 5}}};
    scene.cameraNode("WIDE");
    return scene;
}

// Loads from memory and returns null for a rejected file. The caller frees a loaded file with
// lib3ds_file_free.
Lib3dsFile* load(const Bytes& b) { return load3dsBuffer(b.data(), static_cast<long>(b.size()), "test.3ds"); }

// The log line a rejected file leaves; empty when the file loaded.
std::string rejection(const Bytes& b) {
    // Clears the log first, so that the text returned comes from this load and not from an earlier
    // one in the same test.
    std::remove("program.log");
    Lib3dsFile* file = load(b);
    if (file) {
        lib3ds_file_free(file);
        return "";
    }
    return qvtest::readFile("program.log");
}

// ---------------------------------------------------------------- loading what the builder wrote

class Load3dsTest : public ::testing::Test {
protected:
    // gtest builds a new fixture object for each test, so each one has a directory object of its
    // own.
    qvtest::ScopedTempDir dir_;
};

// Tolerance for material colours: one step of a channel with 8 bits, about 0.004.
constexpr float kByteStep = 1.0f / 255;

TEST_F(Load3dsTest, BuilderSceneLoadsWithEveryRecordItWrote) {
    // Goes through a file on disk; the test after this one loads the same scene from memory.
    ASSERT_TRUE(richScene().save("rich.3ds"));
    Lib3dsFile* file = load3dsFile("rich.3ds");
    ASSERT_NE(file, nullptr);

    Lib3dsMaterial* red = lib3ds_file_material_by_name(file, "RED");
    ASSERT_NE(red, nullptr);
    EXPECT_NEAR(red->ambient[0], 0.2f, kByteStep);
    EXPECT_NEAR(red->diffuse[0], 1, kByteStep);
    EXPECT_NEAR(red->diffuse[1], 0, kByteStep);
    EXPECT_NEAR(red->specular[2], 1, kByteStep);
    // The tolerance is one percent, the step of a percentage stored as a whole number.
    EXPECT_NEAR(red->transparency, 0.25f, 0.01f);
    EXPECT_STREQ(red->texture1_map.name, "red.jpg");
    EXPECT_STREQ(red->specular_map.name, "env.png");
    EXPECT_TRUE(red->additive);
    Lib3dsMaterial* blue = lib3ds_file_material_by_name(file, "BLUE");
    ASSERT_NE(blue, nullptr);
    // A material without a texture has an empty map name, not a null pointer.
    EXPECT_STREQ(blue->texture1_map.name, "");
    EXPECT_FALSE(blue->additive);

    Lib3dsMesh* box = lib3ds_file_mesh_by_name(file, "BOX");
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(box->points, 5u);
    EXPECT_FLOAT_EQ(box->pointL[4].pos[2], 10);
    ASSERT_EQ(box->texels, 5u);
    EXPECT_FLOAT_EQ(box->texelL[4][0], 0.5f);
    ASSERT_EQ(box->faces, 4u);
    // Face 3 was written as {2, 3, 4, 6}: three point indices and the smoothing value.
    EXPECT_EQ(box->faceL[3].points[0], 2);
    EXPECT_EQ(box->faceL[3].points[2], 4);
    EXPECT_EQ(box->faceL[3].smoothing, 6u);
    const char* faceMaterials[] = {"RED", "RED", "BLUE", "BLUE"};
    // The names come from the material groups: RED lists faces 0 and 1, BLUE lists 2 and 3.
    for (int i = 0; i < 4; ++i) EXPECT_STREQ(box->faceL[i].material, faceMaterials[i]) << "face " << i;
    // The fourth row of the matrix is the translation, written as (5, 6, 7).
    EXPECT_FLOAT_EQ(box->matrix[3][0], 5);
    EXPECT_FLOAT_EQ(box->matrix[3][2], 7);
    Lib3dsMesh* tri = lib3ds_file_mesh_by_name(file, "TRI");
    ASSERT_NE(tri, nullptr);
    EXPECT_EQ(tri->texels, 0u);
    EXPECT_STREQ(tri->faceL[0].material, "");

    Lib3dsLight* sun = lib3ds_file_light_by_name(file, "SUN");
    ASSERT_NE(sun, nullptr);
    EXPECT_FALSE(sun->spot_light);
    EXPECT_FLOAT_EQ(sun->position[2], 100);
    EXPECT_FLOAT_EQ(sun->color[1], 0.9f);
    // Compared exactly, since the value is a switch, 1 or 0. SUN was written with attenuation and
    // FILL without.
    EXPECT_EQ(sun->attenuation, 1.0f);
    EXPECT_FLOAT_EQ(sun->outer_range, 250);
    Lib3dsLight* fill = lib3ds_file_light_by_name(file, "FILL");
    ASSERT_NE(fill, nullptr);
    EXPECT_EQ(fill->attenuation, 0.0f);
    Lib3dsLight* spot = lib3ds_file_light_by_name(file, "SPOT");
    ASSERT_NE(spot, nullptr);
    EXPECT_TRUE(spot->spot_light);
    EXPECT_FLOAT_EQ(spot->spot[2], 0);
    EXPECT_FLOAT_EQ(spot->hot_spot, 120);
    EXPECT_FLOAT_EQ(spot->fall_off, 130);

    Lib3dsCamera* cam = lib3ds_file_camera_by_name(file, "CAM");
    ASSERT_NE(cam, nullptr);
    EXPECT_FLOAT_EQ(cam->position[1], -100);
    EXPECT_FLOAT_EQ(cam->target[2], 5);
    EXPECT_FLOAT_EQ(cam->roll, 5);
    EXPECT_FLOAT_EQ(cam->fov, 60);
    EXPECT_FLOAT_EQ(cam->near_range, 0.5f);
    EXPECT_FLOAT_EQ(cam->far_range, 2000);
    Lib3dsCamera* wide = lib3ds_file_camera_by_name(file, "WIDE");
    ASSERT_NE(wide, nullptr);
    EXPECT_FLOAT_EQ(wide->fov, 100);  // 2400 / 24 mm

    lib3ds_file_free(file);
}

TEST_F(Load3dsTest, BuilderNodesLoadWithTracksAndHierarchy) {
    Lib3dsFile* file = load(richScene().bytes());
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->frames, 240);

    // dummy "GROUP" -> object BOX -> object TRI; the spot and its target hang
    // off the dummy as well.
    Lib3dsNode* group = lib3ds_file_node_by_name(file, "$$$DUMMY", LIB3DS_OBJECT_NODE);
    // A dummy node is stored under the name "$$$DUMMY", and its own name is kept as the instance
    // name. The lookup would not find "GROUP".
    ASSERT_NE(group, nullptr);
    EXPECT_STREQ(group->data.object.instance, "GROUP");
    EXPECT_EQ(group->parent, nullptr);
    Lib3dsNode* box = lib3ds_file_node_by_name(file, "BOX", LIB3DS_OBJECT_NODE);
    ASSERT_NE(box, nullptr);
    // Checks both forms of the link: the pointer lib3ds resolves and the id stored in the file.
    EXPECT_EQ(box->parent, group);
    EXPECT_EQ(box->parent_id, group->node_id);
    Lib3dsNode* tri = lib3ds_file_node_by_name(file, "TRI", LIB3DS_OBJECT_NODE);
    ASSERT_NE(tri, nullptr);
    EXPECT_EQ(tri->parent, box);

    const Lib3dsObjectData& data = box->data.object;
    EXPECT_FLOAT_EQ(data.pivot[0], 5);
    EXPECT_EQ(data.pos_track.flags, kTrackLoop);
    // Keys form a linked list in frame order. Two were written, so the second must be the last.
    const Lib3dsLin3Key* first = data.pos_track.keyL;
    ASSERT_NE(first, nullptr);
    const Lib3dsLin3Key* second = first->next;
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->next, nullptr);
    EXPECT_EQ(first->tcb.flags, LIB3DS_USE_TENSION);
    EXPECT_FLOAT_EQ(first->tcb.tens, 0.5f);
    EXPECT_EQ(second->tcb.frame, 100);
    // The parameters written were {0, -0.25, 0.75, 0.5, 1}: every one but the tension is nonzero
    // and has its flag.
    EXPECT_EQ(second->tcb.flags, LIB3DS_USE_CONTINUITY | LIB3DS_USE_BIAS | LIB3DS_USE_EASE_TO | LIB3DS_USE_EASE_FROM);
    EXPECT_FLOAT_EQ(second->tcb.cont, -0.25f);
    EXPECT_FLOAT_EQ(second->tcb.bias, 0.75f);
    EXPECT_FLOAT_EQ(second->tcb.ease_to, 0.5f);
    EXPECT_FLOAT_EQ(second->tcb.ease_from, 1);
    EXPECT_FLOAT_EQ(second->value[2], 30);
    // Guards against an empty track, so that the assertion below reports it instead of the test
    // reading through a null pointer.
    const Lib3dsQuatKey* turn = data.rot_track.keyL ? data.rot_track.keyL->next : nullptr;
    ASSERT_NE(turn, nullptr);
    EXPECT_EQ(turn->tcb.frame, 100);
    EXPECT_FLOAT_EQ(turn->angle, 3.0f);
    EXPECT_FLOAT_EQ(turn->axis[1], 1);
    EXPECT_EQ(data.scl_track.flags, kTrackRepeat);
    ASSERT_NE(data.scl_track.keyL, nullptr);
    ASSERT_NE(data.scl_track.keyL->next, nullptr);
    EXPECT_FLOAT_EQ(data.scl_track.keyL->next->value[0], 2);
    const Lib3dsMorphKey* morph = data.morph_track.keyL;
    ASSERT_NE(morph, nullptr);
    EXPECT_STREQ(morph->name, "BOX");
    ASSERT_NE(morph->next, nullptr);
    EXPECT_EQ(morph->next->tcb.frame, 40);
    EXPECT_EQ(morph->next->tcb.flags, LIB3DS_USE_EASE_TO);
    EXPECT_STREQ(morph->next->name, "TRI");

    Lib3dsNode* sun = lib3ds_file_node_by_name(file, "SUN", LIB3DS_LIGHT_NODE);
    ASSERT_NE(sun, nullptr);
    ASSERT_NE(sun->data.light.col_track.keyL, nullptr);
    ASSERT_NE(sun->data.light.col_track.keyL->next, nullptr);
    // The second colour key is pure blue, so its third component is 1.
    EXPECT_FLOAT_EQ(sun->data.light.col_track.keyL->next->value[2], 1);

    // lib3ds reads a spot light node as a light node and its target as a
    // "spot" node.
    Lib3dsNode* spot = lib3ds_file_node_by_name(file, "SPOT", LIB3DS_LIGHT_NODE);
    ASSERT_NE(spot, nullptr);
    EXPECT_EQ(spot->parent, group);
    ASSERT_NE(spot->data.light.hotspot_track.keyL, nullptr);
    EXPECT_FLOAT_EQ(spot->data.light.hotspot_track.keyL->value, 120);
    ASSERT_NE(spot->data.light.falloff_track.keyL, nullptr);
    EXPECT_FLOAT_EQ(spot->data.light.falloff_track.keyL->value, 130);
    ASSERT_NE(spot->data.light.roll_track.keyL, nullptr);
    EXPECT_EQ(spot->data.light.roll_track.keyL->tcb.frame, 10);
    Lib3dsNode* spotTarget = lib3ds_file_node_by_name(file, "SPOT", LIB3DS_SPOT_NODE);
    ASSERT_NE(spotTarget, nullptr);
    // This parent comes from targetParent, not from the light's own parent.
    EXPECT_EQ(spotTarget->parent, group);
    ASSERT_NE(spotTarget->data.spot.pos_track.keyL, nullptr);
    ASSERT_NE(spotTarget->data.spot.pos_track.keyL->next, nullptr);
    EXPECT_FLOAT_EQ(spotTarget->data.spot.pos_track.keyL->next->value[0], 1);

    Lib3dsNode* cam = lib3ds_file_node_by_name(file, "CAM", LIB3DS_CAMERA_NODE);
    ASSERT_NE(cam, nullptr);
    EXPECT_EQ(cam->parent, nullptr);
    ASSERT_NE(cam->data.camera.fov_track.keyL, nullptr);
    ASSERT_NE(cam->data.camera.fov_track.keyL->next, nullptr);
    EXPECT_FLOAT_EQ(cam->data.camera.fov_track.keyL->next->value, 30);
    ASSERT_NE(cam->data.camera.roll_track.keyL, nullptr);
    EXPECT_FLOAT_EQ(cam->data.camera.roll_track.keyL->value, 5);
    Lib3dsNode* camTarget = lib3ds_file_node_by_name(file, "CAM", LIB3DS_TARGET_NODE);
    ASSERT_NE(camTarget, nullptr);
    ASSERT_NE(camTarget->data.target.pos_track.keyL, nullptr);
    EXPECT_FLOAT_EQ(camTarget->data.target.pos_track.keyL->value[2], 5);
    // A camera node that was given no keys must still be written and found.
    EXPECT_NE(lib3ds_file_node_by_name(file, "WIDE", LIB3DS_CAMERA_NODE), nullptr);

    lib3ds_file_free(file);
}

TEST_F(Load3dsTest, BuilderOutputIsTheSameBytesEveryTime) {
    const Bytes first = richScene().bytes();
    ASSERT_FALSE(first.empty());
    // Compares two scenes built separately. The fuzz test further down relies on this: a case
    // number stands for the same damage only while the seed scenes have the same bytes.
    EXPECT_EQ(first, richScene().bytes());
    ASSERT_TRUE(richScene().save("again.3ds"));
    // save() must write exactly what bytes() returns.
    EXPECT_EQ(qvtest::readFile("again.3ds"), std::string(first.begin(), first.end()));
}

TEST_F(Load3dsTest, BuilderRefusesNodeParentsThatDoNotFormATree) {
    SceneBuilder unknownParent = smallScene();
    // No node in the scene has the id 77.
    unknownParent.dummyNode("LOST", 77);
    EXPECT_TRUE(unknownParent.bytes().empty());

    SceneBuilder loop = smallScene();
    ObjectNode& a = loop.dummyNode("A");
    ObjectNode& b = loop.dummyNode("B", a.id);
    // A is made first without a parent, B hangs below A, and then A is put below B, which closes
    // the loop. The reference `a` is used after B was added, so the builder's nodes must not move
    // when more are added.
    a.parent = b.id;
    // An empty result is how the builder refuses a scene; save() then returns false.
    EXPECT_TRUE(loop.bytes().empty());
    EXPECT_FALSE(loop.save("loop.3ds"));
}

// lib3ds reads the four bytes after an empty DL_ATTENUATE chunk as the
// light's attenuation; the loader sets it from the chunk's presence, matching
// lights by name and, for equal names, by file order.
TEST_F(Load3dsTest, AttenuationFollowsTheAttenuateChunk) {
    // The z positions 1, 2 and 3 tell the lights apart, as two of them share a name. Of those two
    // just the first has the attenuate chunk.
    SceneBuilder scene;
    scene.omni("A_OFF", {0, 0, 1});
    scene.omni("B_ON", {0, 0, 2}).attenuate = true;
    scene.omni("B_ON", {0, 0, 3});
    Bytes bytes = scene.bytes();
    // Move A_OFF behind the B_ON lights, so that file order and lib3ds's
    // sorted order differ.
    ChunkRef first = find(bytes, LIB3DS_NAMED_OBJECT);
    // Makes sure that the first named object is the light to be moved; the edits below would
    // otherwise move another one.
    ASSERT_STREQ(reinterpret_cast<const char*>(&bytes[first.data()]), "A_OFF");
    // Copied before the removal, which erases these bytes from the buffer.
    const Bytes moved(bytes.begin() + first.at, bytes.begin() + first.end(bytes));
    replaceChunk(bytes, first, {});
    // MDATA is looked up again because the removal changed its size.
    appendChild(bytes, find(bytes, LIB3DS_MDATA), moved);

    Lib3dsFile* file = load(bytes);
    ASSERT_NE(file, nullptr);
    std::vector<std::pair<float, float>> lights;  // z position, attenuation
    for (Lib3dsLight* light = file->lights; light; light = light->next)
        lights.push_back({light->position[2], light->attenuation});
    // In lib3ds's order A_OFF comes first, while in the file it now comes last. Matching by
    // position alone would give 1, 0, 0 here; matching by name first gives 0, 1, 0.
    const std::vector<std::pair<float, float>> expected = {{1, 0.0f}, {2, 1.0f}, {3, 0.0f}};
    EXPECT_EQ(lights, expected);
    lib3ds_file_free(file);
}

// An omni light's DL_ATTENUATE is its last chunk: at the very end of a file
// lib3ds would read past it.
TEST_F(Load3dsTest, AttenuateChunkAtTheEndOfTheFileIsRejected) {
    SceneBuilder scene;
    scene.omni("SUN", {0, 0, 1}).attenuate = true;
    Bytes bytes = scene.bytes();  // no nodes: no KFDATA
    const ChunkRef attenuate = find(bytes, LIB3DS_DL_ATTENUATE);
    // Confirms what the test rests on: nothing follows the attenuate chunk in the file.
    ASSERT_EQ(attenuate.end(bytes), static_cast<long>(bytes.size()));
    EXPECT_NE(rejection(bytes).find("past the end of the file (chunk 0x4625"), std::string::npos);
    // The root chunk's size is left alone, so the added bytes belong to no chunk and just give the
    // four-byte read something to land on.
    bytes.insert(bytes.end(), 4, 0);  // four bytes after the root chunk are enough
    EXPECT_EQ(rejection(bytes), "");
}

// ---------------------------------------------------------------- rejected files

// Every cut of a complete file is rejected. With the root chunk's size set
// to the cut length, only cuts between two top-level chunks still load.
TEST_F(Load3dsTest, EveryTruncationIsRejected) {
    const Bytes whole = smallScene().bytes();
    ASSERT_EQ(rejection(whole), "");
    std::vector<long> boundaries = {6};  // an empty root chunk loads too
    // Walks the top-level chunks, which begin right after the root's six-byte header, and records
    // where each one ends.
    for (long at = 6; at < static_cast<long>(whole.size()); at += getDword(whole, at + 2))
        boundaries.push_back(at + getDword(whole, at + 2));
    for (long length = 0; length < static_cast<long>(whole.size()); ++length) {
        Bytes cut(whole.begin(), whole.begin() + length);
        Lib3dsFile* file = load(cut);
        // The root chunk still states the full length here, so any shorter file must be rejected,
        // even a cut that falls exactly between two chunks.
        EXPECT_EQ(file, nullptr) << "cut at " << length;
        if (file) lib3ds_file_free(file);
        // The size field can be set once the whole six-byte header is there.
        if (length < 6) continue;
        setDword(cut, 2, static_cast<std::uint32_t>(length));
        file = load(cut);
        const bool boundary = std::find(boundaries.begin(), boundaries.end(), length) != boundaries.end();
        // Checks both directions: a cut inside a chunk is rejected although the root size is
        // right, and a cut between chunks is accepted.
        EXPECT_EQ(file != nullptr, boundary) << "cut at " << length << " with the root size fixed";
        if (file) lib3ds_file_free(file);
    }
}

// One way to damage the small scene and the reason the loader must give for it.
struct Damage {
    const char* what;
    // Edits a fresh copy of the scene in place, so the entries do not affect each other.
    std::function<void(Bytes&)> apply;
    const char* logged;  // text the log line holds, chunk id first
};

// The numbers expected in the log follow from the record sizes. A point count of 65535 needs 2 +
// 65535 * 12 = 786422 data bytes, 65535 faces need 2 + 65535 * 8 = 524282, and 5 texture
// coordinates need 2 + 5 * 8 = 42.
std::vector<Damage> damages() {
    // The node's id is the first word of its NODE_ID chunk, the value other nodes name as their
    // parent.
    auto nodeId = [](const Bytes& b, const ChunkRef& node) {
        return getWord(b, findIn(b, node, LIB3DS_NODE_ID).data());
    };
    auto setParent = [](Bytes& b, const ChunkRef& node, unsigned parent) {
        const ChunkRef header = findIn(b, node, LIB3DS_NODE_HDR);
        // The header holds the node's name with its zero, two flag words and then the parent id,
        // so the parent stands four bytes behind the name.
        const long nameEnd = header.data() + static_cast<long>(std::strlen(reinterpret_cast<char*>(&b[header.data()]))) + 1;
        setWord(b, nameEnd + 4, parent);
    };
    // Lambdas that use nodeId and setParent capture them by copy, because they run after this
    // function has returned. In the entries for tracks, data offset 10 is the key count and 14 is
    // the first key, with its parameter bits 4 bytes further on. In the face array, 2 + 8 + 4
    // skips the count, face 0 and two indices of face 1.
    return {
        {"root chunk is not M3DMAGIC", [](Bytes& b) { setWord(b, 0, LIB3DS_MDATA); }, "chunk 0x3D3D at offset 0"},
        {"root chunk longer than the file", [](Bytes& b) { b.pop_back(); }, "chunk 0x4D4D at offset 0"},
        {"zero-size chunk in MDATA",
         [](Bytes& b) { setDword(b, find(b, LIB3DS_MESH_VERSION).at + 2, 0); }, "chunk size 0 below 6 (chunk 0x3D3E"},
        {"zero-size chunk in a node",
         [](Bytes& b) { setDword(b, find(b, LIB3DS_NODE_HDR).at + 2, 0); }, "chunk size 0 below 6 (chunk 0xB010"},
        {"five-byte chunk in a face array",
         [](Bytes& b) { setDword(b, find(b, LIB3DS_SMOOTH_GROUP).at + 2, 5); }, "below 6 (chunk 0x4150"},
        {"last chunk longer than its parent",
         [](Bytes& b) {
             const ChunkRef kfdata = find(b, LIB3DS_KFDATA);
             // Grows KFDATA alone and not the root, so KFDATA ends one byte behind its parent
             // while the file keeps its length.
             setDword(b, kfdata.at + 2, getDword(b, kfdata.at + 2) + 1);
         },
         "runs past its parent's end (chunk 0xB000"},
        {"bytes after the last child chunk",
         [](Bytes& b) { resizeData(b, find(b, LIB3DS_N_TRI_OBJECT), 5); }, "after the last child chunk (chunk 0x4100"},
        {"point count beyond the data", [](Bytes& b) { setWord(b, find(b, LIB3DS_POINT_ARRAY).data(), 0xffff); },
         "count of 65535 needs 786422 (chunk 0x4110"},
        {"face count beyond the data", [](Bytes& b) { setWord(b, find(b, LIB3DS_FACE_ARRAY).data(), 0xffff); },
         "65535 faces need 524282 (chunk 0x4120"},
        {"face vertex index at the point count",
         [](Bytes& b) { setWord(b, find(b, LIB3DS_FACE_ARRAY).data() + 2 + 8 + 4, 4); },
         "face 1 uses point 4, not below the point count 4 (chunk 0x4120"},
        {"material-group face index at the face count",
         [](Bytes& b) {
             const ChunkRef group = find(b, LIB3DS_MSH_MAT_GROUP);
             // The group's data ends with its face indices, so this replaces the last one. With
             // two faces, 2 is the first index out of range.
             setWord(b, group.end(b) - 2, 2);
         },
         "face index 2 not below the face count 2 (chunk 0x4130"},
        {"material-group count beyond its data",
         [](Bytes& b) {
             const ChunkRef group = find(b, LIB3DS_MSH_MAT_GROUP);
             setWord(b, group.data() + 4, 3);  // after "RED\0"
         },
         "(chunk 0x4130"},
        {"smoothing groups for fewer faces", [](Bytes& b) { resizeData(b, find(b, LIB3DS_SMOOTH_GROUP), -4); },
         "4 data bytes where 2 faces need 8 (chunk 0x4150"},
        {"texture-coordinate count beyond the data",
         [](Bytes& b) { setWord(b, find(b, LIB3DS_TEX_VERTS).data(), 5); }, "count of 5 needs 42 (chunk 0x4140"},
        {"texture coordinates for fewer points",
         [](Bytes& b) {
             // Lowers the count and takes out one eight-byte pair, so the chunk agrees with itself
             // and what is left to reject is the mismatch with the four points.
             const ChunkRef uvs = find(b, LIB3DS_TEX_VERTS);
             setWord(b, uvs.data(), 3);
             resizeData(b, uvs, -8);
         },
         "3 texture coordinates for 4 points (chunk 0x4140"},
        {"short camera ranges", [](Bytes& b) { resizeData(b, find(b, LIB3DS_CAM_RANGES), -1); },
         "7 data bytes, lib3ds reads 8 (chunk 0x4720"},
        {"material name without terminator",
         [](Bytes& b) {
             const ChunkRef name = find(b, LIB3DS_MAT_NAME);
             // The terminator is the name chunk's last byte; the sizes stay right.
             b[name.end(b) - 1] = 'X';
         },
         "not terminated inside its chunk (chunk 0xA000"},
        {"material name of 64 characters",
         [](Bytes& b) { replaceChunk(b, find(b, LIB3DS_MAT_NAME), chunk(LIB3DS_MAT_NAME, nameBytes(std::string(64, 'M')))); },
         "name of 64 characters, at most 63 (chunk 0xA000"},
        {"keyframer scene name of 13 characters",
         [](Bytes& b) {
             // The keyframer header is a word, the scene name and a dword. The chunk is built anew
             // with correct sizes, so the name's length is its one defect.
             Bytes header = {0, 0};
             const Bytes name = nameBytes(std::string(13, 'K'));
             header.insert(header.end(), name.begin(), name.end());
             header.insert(header.end(), 4, 0);
             replaceChunk(b, find(b, LIB3DS_KFHDR), chunk(LIB3DS_KFHDR, header));
         },
         "at most 12 (chunk 0xB00A"},
        {"huge key count", [](Bytes& b) { setDword(b, find(b, LIB3DS_POS_TRACK_TAG).data() + 10, 0x7fffffff); },
         "runs past the chunk's end (chunk 0xB020"},
        {"negative key count", [](Bytes& b) { setDword(b, find(b, LIB3DS_POS_TRACK_TAG).data() + 10, 0xffffffff); },
         "negative key count -1 (chunk 0xB020"},
        {"morph key count beyond the keys",
         [](Bytes& b) { setDword(b, find(b, LIB3DS_MORPH_TRACK_TAG).data() + 10, 2); },
         "(chunk 0xB026"},
        {"key parameter bits beyond the data",
         [](Bytes& b) { setWord(b, find(b, LIB3DS_ROT_TRACK_TAG).data() + 14 + 4, 0x1f); },
         "(chunk 0xB021"},
        {"morph key name without terminator",
         [](Bytes& b) {
             const ChunkRef morph = find(b, LIB3DS_MORPH_TRACK_TAG);
             // The last key's name ends the track, so its last byte is the terminator.
             b[morph.end(b) - 1] = 'X';
         },
         "not terminated inside its chunk (chunk 0xB026"},
        {"second morph track in a node",
         [](Bytes& b) {
             const ChunkRef morph = find(b, LIB3DS_MORPH_TRACK_TAG);
             // A copy of its own, because appending to `b` may move the bytes it would be read
             // from.
             const Bytes copy(b.begin() + morph.at, b.begin() + morph.end(b));
             appendChild(b, parentOf(morph), copy);
         },
         "second morph track in one node (chunk 0xB026"},
        {"node that is its own parent",
         [=](Bytes& b) {
             const ChunkRef node = find(b, LIB3DS_OBJECT_NODE_TAG);
             setParent(b, node, nodeId(b, node));
         },
         "is its own ancestor (chunk 0xB002"},
        {"two nodes that are each other's parent",
         [=](Bytes& b) {
             const ChunkRef object = find(b, LIB3DS_OBJECT_NODE_TAG);
             const ChunkRef camera = find(b, LIB3DS_CAMERA_NODE_TAG);
             // These edits overwrite words in place and move nothing, so both references stay
             // valid. The loop can be noticed at either node, so the expected text stops before
             // the last digit of the chunk id.
             setParent(b, object, nodeId(b, camera));
             setParent(b, camera, nodeId(b, object));
         },
         "is its own ancestor (chunk 0xB00"},
        {"two nodes with one id",
         [=](Bytes& b) {
             const ChunkRef object = find(b, LIB3DS_OBJECT_NODE_TAG);
             const ChunkRef camera = find(b, LIB3DS_CAMERA_NODE_TAG);
             // The camera node takes the object node's id, which leaves parent lookups by id
             // ambiguous.
             setWord(b, findIn(b, camera, LIB3DS_NODE_ID).data(), nodeId(b, object));
         },
         "also used by the node at offset"},
        // Without NODE_ID and NODE_HDR lib3ds numbers the first node 0 and
        // leaves its parent id 0.
        {"first node without id and header",
         [](Bytes& b) {
             const ChunkRef node = firstNode(b);
             // Just the two ids are overwritten. The sizes stay, so the node's other chunks are
             // still reached.
             setWord(b, findIn(b, node, LIB3DS_NODE_ID).at, 0xb0ff);
             setWord(b, findIn(b, node, LIB3DS_NODE_HDR).at, 0xb0ff);
         },
         "node 0 is its own ancestor"},
        // lib3ds stops reading a chunk's children at a chunk id of 0, here
        // before the node's header.
        {"node id chunk turned into a null chunk",
         [](Bytes& b) { setWord(b, findIn(b, firstNode(b), LIB3DS_NODE_ID).at, LIB3DS_NULL_CHUNK); },
         "node 0 is its own ancestor"},
        {"gradient with four colours",
         [](Bytes& b) {
             // One float, then the colours. Each colour chunk is 6 + 12 bytes, so the data comes
             // to 4 + 4 * 18 = 76 bytes.
             Bytes gradient(4, 0);
             for (int i = 0; i < 4; ++i) {
                 const Bytes color = chunk(LIB3DS_COLOR_F, Bytes(12, 0));
                 gradient.insert(gradient.end(), color.begin(), color.end());
             }
             appendChild(b, find(b, LIB3DS_MDATA), chunk(LIB3DS_V_GRADIENT, gradient));
         },
         "more than 3 gradient colours"},
    };
}

TEST_F(Load3dsTest, DamagedFilesAreRejectedWithTheReason) {
    const Bytes good = smallScene().bytes();
    // The undamaged scene must load, or the rejections below would prove nothing about the damage.
    ASSERT_EQ(rejection(good), "");
    for (const Damage& damage : damages()) {
        Bytes bytes = good;
        damage.apply(bytes);
        const std::string log = rejection(bytes);
        // A substring match, since the offsets in the log line depend on the scene's layout.
        EXPECT_NE(log.find(damage.logged), std::string::npos) << damage.what << ": " << log;
        EXPECT_NE(log.find("\n DEBUG: 3ds loader: "), std::string::npos) << damage.what;
    }
}

// ---------------------------------------------------------------- chunks lib3ds reads besides the builder's

Bytes floats(std::initializer_list<float> values) {
    Bytes out;
    for (float value : values) {
        std::uint32_t bits;
        // memcpy is the defined way to get at a float's bits. They are then written low byte first
        // whatever the machine's own order: 1.0f becomes 00 00 80 3f.
        std::memcpy(&bits, &value, sizeof bits);
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>((bits >> (8 * i)) & 0xff));
    }
    return out;
}

// Puts the parts end to end without a header, for the contents of a chunk or for several sibling
// chunks.
Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// smallScene plus a spot light and one chunk of every other kind lib3ds reads.
Bytes extrasScene() {
    SceneBuilder scene = smallScene();
    // Provides the DL_SPOTLIGHT chunk that the spot's extra chunks are appended to below.
    scene.spot("SPOT", {0, 0, 50}, {0, 0, 0});
    Bytes b = scene.bytes();
    const Bytes color = chunk(LIB3DS_COLOR_F, floats({0.1f, 0.2f, 0.3f}));
    const Bytes linear = chunk(LIB3DS_LIN_COLOR_F, floats({0.4f, 0.5f, 0.6f}));
    const Bytes view3 = chunk(LIB3DS_VIEWPORT_DATA_3, Bytes(49, 0));
    // Where a chunk has both fixed data and children, the fixed data comes first. The gradient
    // holds three colours of each kind, and the viewport layout holds two view chunks, which the
    // test counts.
    const Bytes mdataExtras = join({
        chunk(LIB3DS_O_CONSTS, floats({0, 0, 1})),
        chunk(LIB3DS_SHADOW_MAP_SIZE, {0, 2}),
        chunk(LIB3DS_LO_SHADOW_BIAS, floats({1})),
        chunk(LIB3DS_AMBIENT_LIGHT, color),
        chunk(LIB3DS_BIT_MAP, nameBytes("back.jpg")),
        chunk(LIB3DS_SOLID_BGND, linear),
        chunk(LIB3DS_V_GRADIENT, join({floats({0.5f}), color, color, color, linear, linear, linear})),
        chunk(LIB3DS_FOG, join({floats({1, 0, 100, 1}), linear, chunk(LIB3DS_FOG_BGND, {})})),
        chunk(LIB3DS_LAYER_FOG, join({floats({0, 10, 0.5f}), Bytes(4, 0), color})),
        chunk(LIB3DS_DISTANCE_CUE, join({floats({1, 0, 100, 1}), chunk(LIB3DS_DCUE_BGND, {})})),
        chunk(LIB3DS_VIEWPORT_LAYOUT, join({Bytes(14, 0), chunk(LIB3DS_VIEWPORT_SIZE, Bytes(8, 0)), view3, view3})),
        chunk(LIB3DS_DEFAULT_VIEW, chunk(LIB3DS_VIEW_USER, Bytes(28, 0))),
    });
    // Each append looks its parent up anew, since earlier appends have moved the offsets behind
    // them.
    appendChild(b, find(b, LIB3DS_MDATA), mdataExtras);
    // The flag array is a count of 4 followed by the words 1 to 4, one for each point of the box.
    appendChild(b, find(b, LIB3DS_N_TRI_OBJECT),
                join({chunk(LIB3DS_POINT_FLAG_ARRAY, {4, 0, 1, 0, 2, 0, 3, 0, 4, 0}),
                      chunk(LIB3DS_MESH_TEXTURE_INFO, Bytes(84, 0)), chunk(LIB3DS_MESH_COLOR, {7})}));
    Bytes boxes;
    // Six names, one after the other; the last is the bottom side, and "U" keeps it apart from the
    // back side's "B".
    for (const char* side : {"F", "B", "L", "R", "T", "U"}) {
        const Bytes name = nameBytes(side);
        boxes.insert(boxes.end(), name.begin(), name.end());
    }
    appendChild(b, find(b, LIB3DS_FACE_ARRAY), chunk(LIB3DS_MSH_BOXMAP, boxes));
    appendChild(b, find(b, LIB3DS_N_DIRECT_LIGHT), chunk(LIB3DS_DL_EXCLUDE, nameBytes("BOX")));
    appendChild(b, find(b, LIB3DS_DL_SPOTLIGHT),
                join({chunk(LIB3DS_DL_SPOT_ROLL, floats({10})), chunk(LIB3DS_DL_LOCAL_SHADOW2, Bytes(10, 0)),
                      chunk(LIB3DS_DL_SPOT_PROJECTOR, nameBytes("proj.gif")), chunk(LIB3DS_DL_RAY_BIAS, floats({1}))}));
    appendChild(b, find(b, LIB3DS_MAT_ENTRY), chunk(LIB3DS_MAT_ACUBIC, Bytes(12, 0)));
    // A track of one key: 14 bytes of header with the key count at offset 10, then the frame
    // number 5 as a dword and a word of parameter bits. A hide key has no value after that.
    Bytes hide(14, 0);
    setDword(hide, 10, 1);
    hide.insert(hide.end(), {5, 0, 0, 0, 0, 0});
    appendChild(b, find(b, LIB3DS_OBJECT_NODE_TAG),
                join({chunk(LIB3DS_BOUNDBOX, Bytes(24, 0)), chunk(LIB3DS_MORPH_SMOOTH, floats({2})),
                      chunk(LIB3DS_HIDE_TRACK_TAG, hide)}));
    return b;
}

// What a loaded file holds of its meshes and its object node's tracks, as
// text, so that two loads can be compared.
std::string contents(Lib3dsFile* file) {
    std::string text;
    // snprintf cuts a longer line off instead of writing past the buffer.
    char line[256];
    for (const Lib3dsMesh* mesh = file->meshes; mesh; mesh = mesh->next) {
        text += mesh->name;
        for (Lib3dsDword i = 0; i < mesh->points; ++i) {
            std::snprintf(line, sizeof line, " p%g,%g,%g", mesh->pointL[i].pos[0], mesh->pointL[i].pos[1],
                          mesh->pointL[i].pos[2]);
            text += line;
        }
        // The flag count is printed through its entries, so extra or missing flags show up as a
        // difference.
        for (Lib3dsDword i = 0; i < mesh->flags; ++i) text += " f" + std::to_string(mesh->flagL[i]);
        for (Lib3dsDword i = 0; i < mesh->texels; ++i) {
            std::snprintf(line, sizeof line, " t%g,%g", mesh->texelL[i][0], mesh->texelL[i][1]);
            text += line;
        }
        for (Lib3dsDword i = 0; i < mesh->faces; ++i) {
            const Lib3dsFace& face = mesh->faceL[i];
            std::snprintf(line, sizeof line, " F%u,%u,%u,%s,%u", face.points[0], face.points[1], face.points[2],
                          face.material, static_cast<unsigned>(face.smoothing));
            text += line;
        }
        text += "\n";
    }
    const Lib3dsNode* node = lib3ds_file_node_by_name(file, "BOX", LIB3DS_OBJECT_NODE);
    // Without the node the text still differs from that of a complete load, so the comparison
    // fails instead of crashing.
    if (!node) return text + "no node";
    const Lib3dsObjectData& object = node->data.object;
    // Position, rotation and morph keys are the three tracks that the padding test lengthens.
    for (const Lib3dsLin3Key* key = object.pos_track.keyL; key; key = key->next) {
        std::snprintf(line, sizeof line, " P%d:%g,%g,%g", key->tcb.frame, key->value[0], key->value[1], key->value[2]);
        text += line;
    }
    for (const Lib3dsQuatKey* key = object.rot_track.keyL; key; key = key->next) {
        std::snprintf(line, sizeof line, " R%d:%g", key->tcb.frame, key->angle);
        text += line;
    }
    for (const Lib3dsMorphKey* key = object.morph_track.keyL; key; key = key->next)
        text += " M" + std::to_string(key->tcb.frame) + ":" + key->name;
    return text;
}

// Some modellers write array chunks longer than their count needs. lib3ds
// reads the count's entries and goes on at the chunk's end, so such files
// load with the same contents as exact ones. The padding would read as a
// huge point-array chunk if anything took it for the next chunk.
TEST_F(Load3dsTest, ArrayChunksWithBytesAfterTheirEntriesLoadLikeExactOnes) {
    // Uses the extended scene because the small one has no point flag array.
    const Bytes exact = extrasScene();
    Lib3dsFile* reference = load(exact);
    ASSERT_NE(reference, nullptr);
    const std::string expected = contents(reference);
    lib3ds_file_free(reference);
    // Read as a chunk header, this is id 0x4110 with size 0x7fffffff, plus one byte more.
    const Bytes padding = {0x10, 0x41, 0xff, 0xff, 0xff, 0x7f, 0x33};
    for (unsigned id : {LIB3DS_POINT_ARRAY, LIB3DS_POINT_FLAG_ARRAY, LIB3DS_TEX_VERTS, LIB3DS_SMOOTH_GROUP,
                        LIB3DS_MSH_MAT_GROUP, LIB3DS_POS_TRACK_TAG, LIB3DS_ROT_TRACK_TAG, LIB3DS_MORPH_TRACK_TAG}) {
        // A single byte is too short for a chunk header; the full padding is long enough to be
        // taken for one.
        for (size_t extra : {size_t{1}, padding.size()}) {
            Bytes padded = exact;
            const ChunkRef array = find(padded, id);
            ASSERT_TRUE(array.found()) << std::hex << id;
            // The sizes of the array and its ancestors are raised, but the count inside stays, so
            // the bytes lie behind the last entry and still inside the chunk.
            splice(padded, withSelf(array), array.end(padded), 0, Bytes(padding.begin(), padding.begin() + extra));
            EXPECT_EQ(rejection(padded), "") << "chunk 0x" << std::hex << id << " with " << extra << " bytes more";
            Lib3dsFile* file = load(padded);
            // The rejection has been reported by the line above; there is nothing to compare.
            if (!file) continue;
            EXPECT_EQ(contents(file), expected) << "chunk 0x" << std::hex << id << " with " << extra << " bytes more";
            lib3ds_file_free(file);
        }
    }
}

// The scene renders the same picture from a file whose point, texture and
// face arrays carry bytes after their entries.
TEST_F(Load3dsTest, PaddedArraysRenderLikeExactOnes) {
    settings = Settings();
    // Lives until the end of the test, so both renderings use the same 64 by 64 surface.
    qvtest::OffscreenDriver driver(64, 64);
    const auto render = [](const Bytes& bytes) {
        qvtest::makeDirs("DATA");
        // Both calls write the same path, so the two scenes differ in the file's bytes and not in
        // its name.
        qvtest::writeFile("DATA/SCENE.3DS", std::string(bytes.begin(), bytes.end()));
        PLAYER_3DS* scene = new (__LINE__, "test") PLAYER_3DS("DATA/SCENE.3DS");
        scene->updateScene(0.0f);
        scene->selectCamera("CAM");
        // Black with full alpha: a cleared pixel has three zero bytes and one nonzero byte, which
        // the check for an empty picture counts on.
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        scene->renderScene();
        std::vector<unsigned char> pixels(64 * 64 * 4);
        // Reads the back buffer, since nothing in this function swaps it to the front.
        glReadBuffer(GL_BACK);
        glReadPixels(0, 0, 64, 64, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        delete scene;
        return pixels;
    };
    const Bytes exact = smallScene().bytes();
    const std::vector<unsigned char> expected = render(exact);
    // A blank picture has 64 * 64 * 3 = 12288 zero bytes out of 16384. Any other number means that
    // something was drawn; without this check two blank pictures would pass as equal.
    EXPECT_NE(std::count(expected.begin(), expected.end(), 0), static_cast<long>(expected.size() - 64 * 64))
        << "the scene shows something";
    Bytes padded = exact;
    for (unsigned id : {LIB3DS_POINT_ARRAY, LIB3DS_TEX_VERTS, LIB3DS_SMOOTH_GROUP, LIB3DS_MSH_MAT_GROUP}) {
        // Found again on each pass, because the previous padding moved the chunks behind it.
        const ChunkRef array = find(padded, id);
        ASSERT_TRUE(array.found());
        resizeData(padded, array, 5);
    }
    EXPECT_TRUE(render(padded) == expected);
}

TEST_F(Load3dsTest, EveryOtherChunkKindLib3dsReadsIsAccepted) {
    Lib3dsFile* file = load(extrasScene());
    ASSERT_NE(file, nullptr);
    EXPECT_FLOAT_EQ(file->background.gradient.percent, 0.5f);
    // The fog's four floats were 1, 0, 100, 1, and the third is the far plane.
    EXPECT_FLOAT_EQ(file->atmosphere.fog.far_plane, 100);
    EXPECT_EQ(file->viewport.layout.views, 2u);
    EXPECT_STREQ(file->background.bitmap.name, "back.jpg");
    Lib3dsLight* spot = lib3ds_file_light_by_name(file, "SPOT");
    ASSERT_NE(spot, nullptr);
    EXPECT_STREQ(spot->projector, "proj.gif");
    Lib3dsMesh* box = lib3ds_file_mesh_by_name(file, "BOX");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->flags, 4u);
    // The sixth name of the box map, which shows that all six were read in order.
    EXPECT_STREQ(box->box_map.bottom, "U");
    Lib3dsNode* node = lib3ds_file_node_by_name(file, "BOX", LIB3DS_OBJECT_NODE);
    ASSERT_NE(node, nullptr);
    ASSERT_NE(node->data.object.hide_track.keyL, nullptr);
    // The hide key was written by hand with frame 5.
    EXPECT_EQ(node->data.object.hide_track.keyL->tcb.frame, 5);
    lib3ds_file_free(file);
}

// ---------------------------------------------------------------- limits

TEST_F(Load3dsTest, NodeHierarchiesDeeperThanTheLimitAreRejected) {
    // Tests both sides of the limit: the deepest hierarchy allowed, and one level more.
    for (int depth : {kMax3dsNodeDepth, kMax3dsNodeDepth + 1}) {
        SceneBuilder scene;
        int parent = kNoParent;
        // Each new node becomes the parent of the next, so the number of nodes is also the depth.
        for (int i = 0; i < depth; ++i) parent = scene.dummyNode("D" + std::to_string(i), parent).id;
        const std::string log = rejection(scene.bytes());
        if (depth == kMax3dsNodeDepth)
            EXPECT_EQ(log, "");
        else
            EXPECT_NE(log.find("is more than 256 levels deep"), std::string::npos) << log;
    }
}

// lib3ds inserts keys one by one into a sorted list: n keys cost n * n / 2.
TEST_F(Load3dsTest, TracksWithTooManyKeysAreRejected) {
    SceneBuilder scene = smallScene();
    ObjectNode& node = scene.dummyNode("BUSY");
    // Frame 16384 is included, which makes 16385 keys, the number the log must name.
    for (int frame = 0; frame <= 16384; ++frame) node.position.keys.push_back({frame, {0, 0, 0}});
    EXPECT_NE(rejection(scene.bytes()).find("too many keys: 16385 in this track (chunk 0xB020"), std::string::npos);
}

// lib3ds skips chunks it does not know without looking inside; so does the
// loader, whatever their nesting.
TEST_F(Load3dsTest, DeeplyNestedChunksLib3dsSkipsAreNotWalked) {
    // Deep enough that a walk using one call per level would need 100000 nested calls.
    const long levels = 100000;
    Bytes nested(6 * levels);
    for (long level = 0; level < levels; ++level) {
        setWord(nested, 6 * level, 0x7777);
        // Each chunk holds all those after it: the outermost has size 600000, the innermost is a
        // bare header of size 6.
        setDword(nested, 6 * level + 2, static_cast<std::uint32_t>(6 * (levels - level)));
    }
    Bytes bytes = smallScene().bytes();
    appendChild(bytes, find(bytes, LIB3DS_N_TRI_OBJECT), nested);
    EXPECT_EQ(rejection(bytes), "");
}

// ---------------------------------------------------------------- files

TEST_F(Load3dsTest, FilesAreFoundLikeOtherDataFilesAndLimitedInSize) {
    ASSERT_TRUE(smallScene().save("scene.3ds"));
    // Saved in lower case and opened in upper case: the name's case must not matter.
    Lib3dsFile* file = load3dsFile("SCENE.3DS");
    EXPECT_NE(file, nullptr);
    if (file) lib3ds_file_free(file);

    // The log is cleared once, so afterwards it holds the messages of all three failed loads.
    std::remove("program.log");
    EXPECT_EQ(load3dsFile("missing.3ds"), nullptr);
    qvtest::writeFile("empty.3ds", "");
    EXPECT_EQ(load3dsFile("empty.3ds"), nullptr);
    FILE* big = std::fopen("big.3ds", "wb");
    ASSERT_NE(big, nullptr);
    // Extends the file to one byte above the limit, 64 * 1024 * 1024 + 1 = 67108865, without
    // writing that much data.
    ASSERT_EQ(ftruncate(fileno(big), kMax3dsFileSize + 1), 0);
    std::fclose(big);
    EXPECT_EQ(load3dsFile("big.3ds"), nullptr);
    const std::string log = qvtest::readFile("program.log");
    EXPECT_NE(log.find("\n DEBUG: 3ds loader: cannot open missing.3ds"), std::string::npos) << log;
    EXPECT_NE(log.find("empty.3ds has 0 bytes"), std::string::npos) << log;
    EXPECT_NE(log.find("big.3ds has 67108865 bytes"), std::string::npos) << log;
}

// ---------------------------------------------------------------- fuzzing

// Offsets of the root chunk and of every chunk below it that the tests can
// descend to.
std::vector<long> chunkOffsets(const Bytes& b) {
    // The root is added by hand because eachChunk visits just the chunks below it.
    std::vector<long> offsets = {0};
    std::vector<long> path;
    eachChunk(b, 0, path, [&](long at, const std::vector<long>&) { offsets.push_back(at); });
    return offsets;
}

// Deterministic damage: cuts, bit flips, chunk sizes, counts and ids set to
// boundary or random values.
class Mutator {
public:
    // mt19937 gives the same sequence for the same seed on every platform, so a case number is
    // enough to repeat its damage.
    explicit Mutator(unsigned seed) : random_(seed) {}

    Bytes mutate(const Bytes& seed, const std::vector<long>& chunks) {
        Bytes b = seed;
        // One to three edits. The loop ends early when a cut leaves nothing, since below() cannot
        // take a bound of 0.
        for (int edits = 1 + below(3); edits > 0 && !b.empty(); --edits) {
            // The offset comes from the undamaged scene. After a cut it may lie outside `b`, so
            // the cases that use it check first.
            const long at = chunks[below(static_cast<long>(chunks.size()))];
            switch (below(5)) {
                case 0:
                    // Strictly shorter than before, and possibly empty.
                    b.resize(below(static_cast<long>(b.size())));
                    break;
                case 1:
                    // One to four single bits anywhere in the file, in headers and data alike.
                    for (int flips = 1 + below(4); flips > 0; --flips) b[below(static_cast<long>(b.size()))] ^= 1 << below(8);
                    break;
                case 2:
                    if (at + 6 <= static_cast<long>(b.size())) setDword(b, at + 2, size(getDword(b, at + 2)));
                    break;
                case 3: {
                    // Starts 0 to 15 bytes behind the header, where counts, names and track
                    // headers stand.
                    const long field = at + 6 + below(16);
                    if (field + 4 <= static_cast<long>(b.size())) {
                        const std::uint32_t value = size(getDword(b, field));
                        // Half of the edits change a word and half a dword, because the format
                        // keeps counts in both widths.
                        if (below(2)) setWord(b, field, value & 0xffff); else setDword(b, field, value);
                    }
                    break;
                }
                default:
                    // Gives the chunk the id of another one from the seed scene, so a known kind
                    // of chunk turns up with data or in a place that does not suit it.
                    if (at + 2 <= static_cast<long>(b.size())) setWord(b, at, getWord(seed, chunks[below(static_cast<long>(chunks.size()))]));
                    break;
            }
        }
        return b;
    }

private:
    // `bound` must be above 0; the result runs from 0 to bound - 1.
    long below(long bound) { return static_cast<long>(random_() % static_cast<unsigned long>(bound)); }

    std::uint32_t size(std::uint32_t old) {
        // Values around the limits that matter: below and at the header size, just off the old
        // value by one byte or one header, and the largest 16-bit and 32-bit numbers. The
        // arithmetic is unsigned, so an old value of 0 wraps to 0xffffffff, which is a useful size
        // too.
        const std::uint32_t choices[] = {0, 1, 5, 6, old - 1, old + 1, old - 6, old + 6, old * 2, old / 2,
                                         0xffff, 0x7fffffff, 0xffffffff, static_cast<std::uint32_t>(random_())};
        return choices[below(sizeof choices / sizeof choices[0])];
    }

    std::mt19937 random_;
};

// What a loaded file must hold whatever its bytes were.
void expectUsable(const Lib3dsFile* file) {
    for (const Lib3dsMesh* mesh = file->meshes; mesh; mesh = mesh->next) {
        // An ASSERT leaves just this function; the caller has to ask HasFatalFailure() to learn of
        // it.
        ASSERT_TRUE(mesh->texels == 0 || mesh->texels == mesh->points) << mesh->name;
        for (Lib3dsDword i = 0; i < mesh->faces; ++i)
            for (Lib3dsWord point : mesh->faceL[i].points) ASSERT_LT(point, mesh->points) << mesh->name;
    }
    // The depth is carried along with each node on an explicit stack, so a deep tree does not use
    // up the call stack of the test.
    std::vector<std::pair<const Lib3dsNode*, int>> stack;
    // The file's own list holds the top-level nodes, which count as depth 1, the way the loader's
    // limit counts.
    for (const Lib3dsNode* node = file->nodes; node; node = node->next) stack.push_back({node, 1});
    while (!stack.empty()) {
        const auto [node, depth] = stack.back();
        stack.pop_back();
        // Also ends the walk if the children formed a loop, since the depth would keep growing.
        ASSERT_LE(depth, kMax3dsNodeDepth);
        for (const Lib3dsNode* child = node->childs; child; child = child->next) {
            ASSERT_EQ(child->parent, node);
            stack.push_back({child, depth + 1});
        }
    }
}

// Written by the test and read in the signal handler, which is what this type is for.
volatile std::sig_atomic_t fuzzCase = 0;

// Runs on SIGALRM while a load is still going on, so it keeps to calls allowed in a signal
// handler: write and _exit, and no stream or allocating string functions.
void reportHang(int) {
    char message[64] = "3ds fuzz case ";
    size_t length = std::strlen(message);
    char digits[16];
    int count = 0;
    // Takes the digits lowest first, and the loop below copies them in reverse. The test for count
    // == 0 makes case 0 print one digit instead of none.
    for (long value = fuzzCase; count == 0 || value > 0; value /= 10) digits[count++] = static_cast<char>('0' + value % 10);
    while (count > 0) message[length++] = digits[--count];
    const char tail[] = " hung\n";
    // Leaves out the terminator, since write is given the length.
    std::memcpy(message + length, tail, sizeof tail - 1);
    length += sizeof tail - 1;
    (void)!write(2, message, length);
    // The load cannot be resumed in a useful way, so the whole test process ends with a failure
    // code, without running destructors or exit handlers.
    _exit(1);
}

TEST_F(Load3dsTest, MutatedScenesLoadOrAreRejected) {
    const Bytes seeds[] = {smallScene().bytes(), richScene().bytes(), extrasScene()};
    std::signal(SIGALRM, reportHang);
    int loaded = 0;
    int rejected = 0;
    const int casesPerSeed = 15000;
    for (int s = 0; s < 3; ++s) {
        // Taken once from the undamaged seed; the mutator picks its targets from this list.
        const std::vector<long> chunks = chunkOffsets(seeds[s]);
        for (int i = 0; i < casesPerSeed; ++i) {
            // Numbers run on across the seeds and also seed the mutator: case 31000 is the third
            // scene with i = 1000, and can be run again alone.
            fuzzCase = s * casesPerSeed + i;
            Mutator mutator(static_cast<unsigned>(fuzzCase));
            const Bytes bytes = mutator.mutate(seeds[s], chunks);
            // Ten seconds for one load. The alarm is cancelled right after it, so the checks below
            // are not timed.
            alarm(10);
            Lib3dsFile* file = load(bytes);
            alarm(0);
            if (!file) {
                ++rejected;
                continue;
            }
            ++loaded;
            expectUsable(file);
            lib3ds_file_free(file);
            // Stops at the first unusable file and names its case. The file has been freed by
            // then.
            if (HasFatalFailure()) {
                ADD_FAILURE() << "case " << fuzzCase;
                return;
            }
        }
    }
    // Restores the default action, so a later alarm would not be reported as a fuzz case.
    std::signal(SIGALRM, SIG_DFL);
    // Both outcomes occur, so the mutations neither always break nor never
    // touch what the loader checks.
    EXPECT_GT(loaded, 100);
    EXPECT_GT(rejected, 100);
}

}  // namespace
