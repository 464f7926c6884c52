// Tackles: a bundle of tentacles growing from one root point, each morphing
// linearly from its shape to a fresh random shape again and again, drawn as
// tapering tubes of square cross-section.
#pragma once

#include "diag/misc.h"
#include "math/vector3.h"

// The effect's keys, as the scene-script reader has normalised them.
struct TackleParams {
    int segments;      // points per tentacle, 3..1024
    int tackles;       // number of tentacles, 1..1024
    float scale;       // length of a tentacle's straight part, never 0
    float wildness;    // amplitude of the sideways waves
    int steps;         // mean duration of one morph in frame units, at least 1
    float angleWidth;  // phase advance of the waves from one point to the next
    float ringSize;    // half-width of the tube at the root, above 0.001
};

// One tentacle: `pointCount` points from the root (point 0, the local
// origin) to the tip, moving by `velocity` per frame unit until `remaining`
// runs out. The arrays point into the blocks of the Tackle that owns it.
struct Tentacle {
    int pointCount;
    float remaining;
    Vector3* points;
    Vector3* velocity;
};

// The four corners of the tube around one point of a tentacle, with their
// normals (the unnormalised frame axes V, U, -V, -U).
struct TackleRing {
    Vector3 corners[4];
    Vector3 normals[4];
};

// Created with new (__LINE__, module) and destroyed with delete by the
// effect registry, which owns it. Random numbers come from the C library's
// rand, which nothing seeds, so every run repeats the same shapes.
class Tackle : public Tracked {
public:
    // Builds `params.tackles` tentacles, each with a random shape and a
    // random first target, then runs the warm-up: 4 x `steps` updates of one
    // frame unit, so the tentacles are already moving when first seen. The
    // warm-up moves at most kMaxWarmUpMoves points in all (well under a
    // millisecond), so that a huge "tcSteps" cannot stall loading, even in a
    // script of many tackles. Failing allocations are fatal.
    explicit Tackle(const TackleParams& params);
    ~Tackle();
    Tackle(const Tackle&) = delete;
    Tackle& operator=(const Tackle&) = delete;

    // Advances every tentacle by `dt` frame units. A tentacle whose morph
    // time is used up (or would be by this step) takes a new random target
    // instead and does not move in this step.
    void update(float dt);
    // Draws every tentacle as one run of quads in immediate mode, in the
    // effect's local space. Sets the current normal; touches no other state.
    void draw() const;

    static constexpr long long kMaxWarmUpMoves = 1LL << 20;

    TackleParams params;
    Tentacle* tentacles = nullptr;  // params.tackles entries

private:
    void retarget(Tentacle& tentacle);

    Vector3* pointBlock_ = nullptr;     // every tentacle's points, one after the other
    Vector3* velocityBlock_ = nullptr;  // and their velocities
    Vector3* target_ = nullptr;         // scratch shape for a new target
};

// The ring of the tube at point `k` (0 .. count - 1) of the tentacle
// `points`[0 .. count): its size shrinks from `ringSize` at the root by two
// thirds of it over the length, and the tip ring closes to the tip point.
TackleRing tackleRing(const Vector3* points, int count, int k, float ringSize);
