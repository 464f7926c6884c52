// Sky box: six textured faces of a cube around the viewer and an optional
// drifting cloud layer, drawn before a scene with the camera's rotation only.
#pragma once

#include "diag/misc.h"
#include "math/vector3.h"

class Material;

constexpr int kSkyFaceCount = 6;

// The cloud layer: a sphere of radius 100 around the viewer, 16 segments
// about the z axis (the first at +y) by 8 stacks from the +z pole to the -z
// pole, on a grid whose seam column and pole rows are repeated. The
// triangles face the viewer; the pole rows add no empty triangles.
constexpr int kCloudSegments = 16;
constexpr int kCloudStacks = 8;
constexpr int kCloudVertexCount = (kCloudStacks + 1) * (kCloudSegments + 1);
constexpr int kCloudTriangleCount = 2 * kCloudSegments * (kCloudStacks - 1);

struct CloudSphere {
    Vector3 vertices[kCloudVertexCount];     // row by row from the +z pole
    float texCoords[kCloudVertexCount][2];   // (x, y) / |v| of each vertex
    unsigned short triangles[kCloudTriangleCount][3];
};

// The one cloud sphere of the program, built at its first use (the first
// cloud draw) and kept until the process ends.
const CloudSphere& cloudSphere();

// One scene script's sky box. Created with new (__LINE__, module) while the
// scene script is read; owns its seven materials and releases them when
// deleted. A material that cannot be allocated is the fatal "Null pointer !"
// (module "skybox"); a picture that cannot be loaded is the material's fatal
// texture error.
class SkyBox : public Tracked {
public:
    // `faces` are the pictures of "Stex0" to "Stex5" (solid, clamped to their
    // edge texels so that the cube shows no seams), `clouds` the cloud
    // picture (repeated, alpha from brightness, drawn additively), or null or
    // empty for a sky without clouds. Every picture is preloaded.
    SkyBox(const char* const faces[kSkyFaceCount], const char* clouds);
    ~SkyBox();
    SkyBox(const SkyBox&) = delete;
    SkyBox& operator=(const SkyBox&) = delete;

    // The scene time `t` (frames) becomes the cloud angle (degrees) and the
    // time the materials are bound at.
    void setTime(float t);

    // Draws the faces in the order "Stex0", "Stex2", "Stex1", "Stex3",
    // "Stex4", "Stex5", then the clouds, without depth testing, from the
    // origin looking along `viewDirection` (any length; a zero vector is left
    // zero) with `up`, through a fixed 45 degree, 1.33 aspect projection.
    // With `resetState` 1 the driver's default state is applied first.
    // Replaces the projection and modelview matrices; leaves depth testing
    // off and, after clouds, the texture matrix selected and set to the
    // cloud drift.
    void draw(const Vector3& viewDirection, const Vector3& up, int resetState);

    Material* faces[kSkyFaceCount] = {};  // in key order, "Stex0" first
    Material* clouds = nullptr;           // null: no cloud layer
    float cloudAngle = 0.0f;              // degrees
    float materialTime = 0.0f;            // frames
};
