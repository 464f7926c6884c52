// Animated character models: meshes animated by whole-frame replacement,
// read from model files, one frame shown at a time.
//
// Model file (little-endian): the magic 0x00723948 ('H', '9', 'r', 0), the
// frame count F (32-bit unsigned, at least 1), then F frame blocks, each:
// vertex count V and face count T (32-bit unsigned), V x (x, y, z) and
// V x (u, v) as 32-bit floats, T x three 32-bit vertex indices below V.
#pragma once

#include <cstddef>
#include <cstdint>

#include "diag/misc.h"
#include "math/vector3.h"

constexpr std::uint32_t kAnimModelMagic = 0x00723948;
// Largest model file read, in bytes.
constexpr long kMaxAnimModelSize = 64L << 20;

// One frame, ready to draw: the arrays lie in the model's block.
struct AnimFrame {
    int vertexCount;
    int faceCount;
    float* positions;       // x, y, z, 1 per vertex
    float* normals;         // x, y, z, 0 per vertex (unit length, or zero)
    float* texCoords;       // u, v per vertex
    std::uint32_t* faces;   // three vertex indices per triangle, each below vertexCount
};

// A loaded model. Created by loadAnimModel or parseAnimModel, owned by the
// caller and destroyed with delete.
class AnimModel : public Tracked {
public:
    AnimModel() = default;
    ~AnimModel();
    AnimModel(const AnimModel&) = delete;
    AnimModel& operator=(const AnimModel&) = delete;

    // currentFrame := |trunc(x)| modulo frameCount; a value that is not
    // finite selects frame 0.
    void setFrame(float x);
    // Draws the current frame from client arrays: positions, texture
    // coordinates and normals, one indexed draw of its triangles, the arrays
    // locked when the compiled-vertex-array entry points exist. Leaves the
    // three client arrays disabled. An empty frame draws nothing.
    void draw() const;

    int frameCount = 0;
    AnimFrame* frames = nullptr;
    int currentFrame = 0;
    // Box over every vertex of every frame (1e8 and -1e8 while empty).
    Vector3 boundsMin{1e8f, 1e8f, 1e8f};
    Vector3 boundsMax{-1e8f, -1e8f, -1e8f};

private:
    friend AnimModel* parseAnimModel(const unsigned char* data, std::size_t size);
    void* block_ = nullptr;  // the frame records and all their arrays
};

// Reads the model file `path` whole and parses it. Logs the loading steps
// ("\n PROGRAM: -- Loading model file [path] ", ...). Fatal (module
// "anichmdl"): a file that cannot be opened "Cannot open !", one that cannot
// be read or is larger than kMaxAnimModelSize "Read error !", and every
// error of parseAnimModel.
AnimModel* loadAnimModel(const char* path);

// Parses model file bytes `data`[0..size). Every count is checked against
// the bytes left before anything is allocated, so the memory taken is at most
// a few times `size`. Fatal: data that end early (anywhere, also inside a
// count) or more than kMaxAnimModelSize bytes "Read error !", a wrong magic
// "Format error !", no frames "No frames !", a face index not below its
// frame's vertex count "Faces out of range, model is fucked!". Frames are
// checked in file order, each completely before the next, so the first
// fault in the file decides the message.
AnimModel* parseAnimModel(const unsigned char* data, std::size_t size);
