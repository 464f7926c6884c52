// Scene builder: describes a 3DS scene in code (materials, meshes, lights,
// cameras, keyframer nodes) and writes it as a .3ds file through lib3ds.
#pragma once

#include <array>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace scenebuild {

struct Vec3 {
    float x = 0, y = 0, z = 0;
};

struct Rgb {
    float r = 0, g = 0, b = 0;
};

struct Uv {
    float u = 0, v = 0;
};

// Spline parameters of a key. A parameter is written, with its bit in the
// key's flag word, only when it is not zero.
struct KeyParams {
    float tension = 0, continuity = 0, bias = 0, easeTo = 0, easeFrom = 0;
};

struct VectorKey {
    VectorKey() = default;
    VectorKey(int frame, Vec3 value, KeyParams params = {}) : frame(frame), value(value), params(params) {}
    int frame = 0;
    Vec3 value;
    KeyParams params;
};

struct ScalarKey {
    ScalarKey() = default;
    ScalarKey(int frame, float value, KeyParams params = {}) : frame(frame), value(value), params(params) {}
    int frame = 0;
    float value = 0;
    KeyParams params;
};

// A rotation key holds the rotation since the previous key, as 3DS stores
// it: `angle` radians about `axis`.
struct RotationKey {
    RotationKey() = default;
    RotationKey(int frame, float angle, Vec3 axis, KeyParams params = {})
        : frame(frame), angle(angle), axis(axis), params(params) {}
    int frame = 0;
    float angle = 0;
    Vec3 axis{0, 0, 1};
    KeyParams params;
};

// A morph key names the mesh whose shape the object takes at `frame`.
struct MorphKey {
    MorphKey() = default;
    MorphKey(int frame, std::string mesh, KeyParams params = {})
        : frame(frame), mesh(std::move(mesh)), params(params) {}
    int frame = 0;
    std::string mesh;
    KeyParams params;
};

// Values of the low two bits of a track's flag word.
constexpr unsigned kTrackRepeat = 2;
constexpr unsigned kTrackLoop = 3;

template <typename Key>
struct Track {
    unsigned flags = 0;
    std::vector<Key> keys;
};

// Colours are stored as bytes (steps of 1/255) and the transparency as a
// whole percent.
struct Material {
    std::string name;
    Rgb ambient{0.2f, 0.2f, 0.2f};
    Rgb diffuse{0.8f, 0.8f, 0.8f};
    Rgb specular{1, 1, 1};
    float transparency = 0;   // 0 opaque .. 1 clear
    std::string textureMap;   // MAT_TEXMAP file name; none when empty
    std::string specularMap;  // MAT_SPECMAP file name; none when empty
    bool additive = false;
};

// Point indices are written as given, also when they are out of range.
struct Face {
    Face() = default;
    Face(unsigned short a, unsigned short b, unsigned short c, unsigned smoothing = 0)
        : a(a), b(b), c(c), smoothing(smoothing) {}
    unsigned short a = 0, b = 0, c = 0;
    unsigned smoothing = 0;  // smoothing group bits
};

// The faces that use one material. A face listed in several groups belongs
// to the last; indices beyond the face list are left out. lib3ds writes one
// MSH_MAT_GROUP per material name, in the order of each name's first face.
struct MaterialGroup {
    std::string material;
    std::vector<unsigned short> faces;
};

struct Mesh {
    std::string name;
    std::vector<Vec3> points;
    std::vector<Uv> uvs;  // TEX_VERTS, one per point; none when empty
    std::vector<Face> faces;
    std::vector<MaterialGroup> materialGroups;
    // MESH_MATRIX rows: X axis, Y axis, Z axis, origin.
    std::array<Vec3, 4> matrix{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}}};
};

// An omni light, or a spot light when `spot` is set. Angles in degrees.
struct Light {
    std::string name;
    Vec3 position;
    Rgb color{1, 1, 1};
    bool attenuate = false;  // DL_ATTENUATE
    float outerRange = 1000;
    float innerRange = 10;
    bool spot = false;
    Vec3 target;
    float hotspot = 30;
    float falloff = 40;
};

// 3DS stores the lens in millimetres; lib3ds writes 2400 / fov and reads
// fov = 2400 / lens. Angles in degrees.
struct Camera {
    std::string name;
    Vec3 position;
    Vec3 target;
    float roll = 0;
    float fov = 45;
    float nearRange = 0;
    float farRange = 1000;

    void setLens(float millimetres) { fov = 2400.0f / millimetres; }
};

// Node ids: every node, and every camera or spot target, gets the next id in
// creation order, starting at 0. A parent is given by its id.
constexpr int kNoParent = 65535;

// An object node drives the mesh of its name; a dummy is named "$$$DUMMY"
// and told apart by its instance name.
struct ObjectNode {
    int id = 0;
    int parent = kNoParent;
    std::string name;
    std::string instance;
    Vec3 pivot;
    Track<VectorKey> position;
    Track<RotationKey> rotation;
    Track<VectorKey> scale;
    Track<MorphKey> morph;
};

// An omni light node (LIGHT_NODE_TAG), or with `spot` set a spot node
// (SPOTLIGHT_NODE_TAG) with its target node (L_TARGET_NODE_TAG).
struct LightNode {
    int id = 0;
    int parent = kNoParent;
    std::string name;
    Track<VectorKey> position;
    Track<VectorKey> color;
    bool spot = false;
    Track<ScalarKey> hotspot;
    Track<ScalarKey> falloff;
    Track<ScalarKey> roll;
    int targetId = 0;
    int targetParent = kNoParent;
    Track<VectorKey> target;
};

// A camera node (CAMERA_NODE_TAG) with its target node (TARGET_NODE_TAG).
struct CameraNode {
    int id = 0;
    int parent = kNoParent;
    std::string name;
    Track<VectorKey> position;
    Track<ScalarKey> fov;
    Track<ScalarKey> roll;
    int targetId = 0;
    int targetParent = kNoParent;
    Track<VectorKey> target;
};

// Collects a scene and writes it. The references returned by the adders
// stay valid for the builder's lifetime. Output is the same bytes for the
// same description.
class SceneBuilder {
public:
    Material& material(const std::string& name);
    Mesh& mesh(const std::string& name);
    Light& omni(const std::string& name, Vec3 position, Rgb color = {1, 1, 1});
    Light& spot(const std::string& name, Vec3 position, Vec3 target);
    Camera& camera(const std::string& name, Vec3 position, Vec3 target);

    ObjectNode& objectNode(const std::string& mesh, int parent = kNoParent);
    ObjectNode& dummyNode(const std::string& instance, int parent = kNoParent);
    LightNode& omniNode(const std::string& light, int parent = kNoParent);
    LightNode& spotNode(const std::string& light, int parent = kNoParent);
    CameraNode& cameraNode(const std::string& camera, int parent = kNoParent);

    int frames = 100;  // animation length in the keyframer header

    // The .3ds file. Empty when a node names a parent id that no node has or
    // the parent links loop (lib3ds would recurse for ever building them).
    std::vector<unsigned char> bytes() const;
    // Writes bytes() to `path`; false when they are empty or the file cannot
    // be written.
    bool save(const std::string& path) const;

private:
    int nextId_ = 0;
    std::deque<Material> materials_;
    std::deque<Mesh> meshes_;
    std::deque<Light> lights_;
    std::deque<Camera> cameras_;
    std::deque<ObjectNode> objectNodes_;
    std::deque<LightNode> lightNodes_;
    std::deque<CameraNode> cameraNodes_;
};

}  // namespace scenebuild
