// Metaballs: one to eight balls in a music-driven choreography, their summed
// field sampled on a 32 x 32 x 32 grid and the surface where it equals 1
// extracted by marching cubes, with flat normals and spherical texture
// coordinates, drawn from vertex arrays.
#pragma once

#include "diag/misc.h"

// Grid cells per axis; grid index n lies at coordinate n - 16.
constexpr int kFieldSize = 32;
constexpr int kFieldCells = kFieldSize * kFieldSize * kFieldSize;
// Mesh capacity: vertices, and triangles of three vertices each.
constexpr int kMaxMetaVertices = 24000;
constexpr int kMaxMetaTriangles = kMaxMetaVertices / 3;

// The standard marching-cubes tables: for each cube index (bit n set when
// corner n lies below the iso level) the edges the surface crosses, and up
// to five triangles as edge numbers, ended by -1.
extern const int kCubeEdges[256];
extern const signed char kCubeTriangles[256][16];
// The two corners each edge joins.
extern const int kEdgeCorners[12][2];

// A ball: centre and strength. It adds w / d at distance d > |w| from its
// centre and w closer in, so alone its surface lies at distance w.
struct Metaball {
    float x, y, z, w;
};

// The smoothed left and right music levels every metaballs effect shares;
// each placement moves them halfway toward the current levels.
struct MetaballLevels {
    float left = 0.33f;
    float right = 0.33f;
};

// One metaballs effect's balls, field and mesh. Created and destroyed with
// new (__LINE__, module) / delete; owns its arrays, all allocated at
// creation. Every failure is fatal (module "metaball").
class MetaballField : public Tracked {
public:
    // Room for `ballCount` balls (above 16: the fatal "Too many balls !"),
    // an empty mesh marked dirty.
    explicit MetaballField(int ballCount);
    ~MetaballField();
    MetaballField(const MetaballField&) = delete;
    MetaballField& operator=(const MetaballField&) = delete;

    // Places the balls for frame `t` after moving `smoothed` halfway toward
    // the music levels `musicLeft` and `musicRight`. A ball count outside
    // 1..8 is the fatal "Bad value !".
    void placeBalls(float t, float musicLeft, float musicRight, MetaballLevels& smoothed);
    // Recomputes the whole grid from the balls and marks the mesh dirty.
    void evaluateField();
    // Extracts the surface at iso level 1 into the mesh arrays. More than
    // kMaxMetaVertices vertices is the fatal "Internal error !".
    void polygonise();
    // Flat normals of every triangle, with the SSE reciprocal square root
    // when `useSSE`, else the fast inverse square root.
    void computeNormals(bool useSSE);
    // Rebuilds the mesh when dirty (polygonise and normals), then draws it
    // as triangles; with `envMapped` both texture units get coordinates.
    void draw(int envMapped, bool useSSE);

    int ballCount = 0;
    Metaball* balls = nullptr;  // room for 16
    // Cell (x, y, z) at index (x * 32 + y) * 32 + z, 16-byte aligned.
    float* field = nullptr;
    int meshDirty = 1;  // 1 after the field changed, until the mesh is rebuilt
    // Mesh arrays, each 16-byte aligned and sized for kMaxMetaVertices.
    float* positions = nullptr;  // x, y, z, 1
    float* normals = nullptr;    // x, y, z, 0
    float* texCoords0 = nullptr; // (x, y) / |p|
    float* texCoords1 = nullptr; // (x, z) / |p|
    unsigned int* indices = nullptr;  // 0, 1, 2, ...
    int triangleCount = 0;
    int vertexCount = 0;

private:
    void appendVertex(float x, float y, float z);

    void* block_ = nullptr;  // the tracked block holding every array
};
