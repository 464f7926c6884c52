// Particle systems: a fixed number of camera-facing quads emitted from a
// point, moved by one of four behaviours, faded over their life, re-emitted
// when they die and drawn with one indexed call.
#pragma once

#include "diag/misc.h"
#include "math/vector3.h"

class Material;

// The parameter block of a particle system, in the order the system copies
// it. The scene-script reader has normalised it: colour in 0..1, lifetime
// and size at least 0.001, gravity of unit length, system type 0..3.
struct ParticleParams {
    Vector3 origin;    // emission point, world space
    Vector3 velocity;  // base emission direction
    Vector3 noise;     // per-axis jitter amplitude
    Vector3 color;
    float lifetime;    // frames
    float speed;       // length of the emission velocity
    float size;        // half the edge of a quad
    Vector3 gravity;   // unit direction of the acceleration (types 1 and 3)
    float force;       // magnitude of that acceleration
    int systemType;    // see ParticleSystem
    Vector3 planePoints[3];  // "bplane0" .. "bplane2": the visibility plane of type 3
};

// One particle, ten floats.
struct Particle {
    Vector3 position;
    Vector3 velocity;
    Vector3 acceleration;
    float life;  // remaining, in frames
};
static_assert(sizeof(Particle) == 10 * sizeof(float), "Particle must be ten packed floats");

// A random value in -0.9999..1.0 from the C library's rand, which nothing
// seeds, so every run repeats the same sequence.
float particleRandom();

// System types:
//   0 fountain: each particle slows to rest exactly when its life ends;
//   1 gravity: constant acceleration `force` along `gravity`;
//   2 bursts: every particle at once in random directions, the next burst
//     when the last one has died;
//   3 gravity twice as strong, drawn only on the front side of the plane
//     through the three plane points.
// Created and destroyed with new (__LINE__, module) / delete. Owns its
// material and every array, all allocated at creation and reused.
class ParticleSystem : public Tracked {
public:
    // Copies `params`, creates the material from the material script
    // `materialScript` (a missing file keeps a fresh material's defaults)
    // and preloads it, allocates the arrays for `count` particles, marks
    // every particle dead and runs one update of a frame so that the first
    // frame already shows particles. A null block or path, or a count below
    // 1, is the fatal "Bad value !"; a count whose arrays cannot be
    // addressed is the fatal "Out Of Memory !".
    ParticleSystem(const ParticleParams* params, const char* materialScript, int count);
    ~ParticleSystem();
    ParticleSystem(const ParticleSystem&) = delete;
    ParticleSystem& operator=(const ParticleSystem&) = delete;

    // Advances every particle by `dt` frames. A system type outside 0..3 is
    // the fatal "Unsupported particle system !".
    void update(float dt);
    // Marks every particle dead so that the next update starts afresh;
    // nothing when a reset is already pending.
    void reset();
    // Fills the vertex arrays with the quads of the visible particles,
    // spanned by the camera axes `right` and `up` (unit vectors).
    void buildQuads(const Vector3& right, const Vector3& up);
    // Builds the quads from the current modelview matrix's camera axes and
    // draws them with one indexed call. With `applyMaterial` 1 the material
    // is bound at `materialTime` first; with `keepDepthTest` 0 depth testing
    // is switched off (and left off). Draws nothing when no particle shows.
    void draw(int keepDepthTest, int applyMaterial);

    ParticleParams params;
    int count = 0;
    Particle* particles = nullptr;
    Material* material = nullptr;
    int resetPending = 0;      // 1: every particle is re-emitted at the next burst
    float materialTime = 0.0f; // set by the registry after each update
    int keepDepthTest = 1;
    int applyMaterial = 1;

    // Draw arrays, four vertices and two triangles per particle. Normals,
    // texture coordinates and indices never change and are filled once.
    float* positions = nullptr;  // x, y, z, 1
    float* colors = nullptr;     // r, g, b, 1
    float* normals = nullptr;    // (0, 0, 1), stride 16 bytes
    float* texCoords = nullptr;  // u, v
    unsigned int* indices = nullptr;
    int verticesUsed = 0;
    int trianglesUsed = 0;

private:
    void emit(Particle& p) const;
    void burst();
};
