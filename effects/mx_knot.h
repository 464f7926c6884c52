// Torus knots: a tube swept along a (P, Q) torus knot or a circle, with an
// elliptical, twisting, lumpy cross-section whose radii and lumps follow the
// music, regenerated every active frame and drawn from vertex arrays.
#pragma once

#include "diag/misc.h"

// Curve kinds.
constexpr int kKnotCircle = 1;
constexpr int kKnotTorusKnot = 2;

// The counts the generator takes.
constexpr int kKnotMinSegments = 4;
constexpr int kKnotMaxSegments = 1000;
constexpr int kKnotMinSides = 3;
constexpr int kKnotMaxSides = 200;

// The ten animation parameters of a scene script's torus knot.
struct KnotAnimation {
    float radius1;
    float radius1Scale;
    float radius2;
    float radius2Scale;
    float twist;
    float twistFactor;
    float twistScale;
    float lumpFactor;
    float lumpScale;
    float rotDelta;
};

// The generator and its mesh. Created and destroyed with
// new (__LINE__, module) / delete; owns its four arrays. Every failure is
// fatal (module "mx_knot").
class KnotMesh : public Tracked {
public:
    KnotMesh() = default;
    ~KnotMesh();
    KnotMesh(const KnotMesh&) = delete;
    KnotMesh& operator=(const KnotMesh&) = delete;

    // Sets the radii, lump phase, twist and lump amount for frame `t` and
    // the smoothed music level `level`.
    void animate(const KnotAnimation& animation, float t, float level);
    // Checks the parameters (radii at least 0, segments 4..1000, sides
    // 3..200, else the fatal "Bad value !"), reallocates the arrays when the
    // counts changed and fills positions, texture coordinates, indices and
    // normals.
    void generate();
    // Draws the current mesh with one indexed call; before the first
    // generate the fatal "Generate first !".
    void draw() const;
    // True when P and Q are whole numbers: the tube then closes on itself.
    bool closed() const;

    // Mesh: four floats per vertex (x, y, z, 1), two texture coordinates,
    // normals of four floats (three used), three indices per triangle.
    float* positions = nullptr;
    float* texCoords = nullptr;
    float* normals = nullptr;
    unsigned int* indices = nullptr;
    int triangleCount = 0;
    int vertexCount = 0;

    // Parameters.
    float radius1 = 20.0f;  // size of the curve
    float radius2 = 7.0f;   // radius of the cross-section
    float lumpPhase = 0.0f;
    float twist = 25.0f;    // turns of the section per unit of curve parameter
    int segments = 120;     // rings along the curve
    int sides = 16;         // vertices around each ring
    int curveKind = kKnotTorusKnot;
    float p = 1.0f;
    float q = 4.0f;
    float e = 1.0f;         // ellipse factor of the section
    int lumps = 9;
    float lumpAmount = 0.666f;

private:
    void release();
    void fillTopology(int rings);
    void fillNormals();

    // The counts the indices and texture coordinates were filled for.
    int filledSides_ = 0;
    int filledSegments_ = 0;
    int filledRings_ = 0;
};
