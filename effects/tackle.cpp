// Tackles: a bundle of tentacles growing from one root point, each morphing
// linearly from its shape to a fresh random shape again and again, drawn as
// tapering tubes of square cross-section.
#include "effects/tackle.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

constexpr const char* kModule = "tackle";
constexpr float kTwoPi = 6.28318530717958647692f;
// Direction components below this count as zero when choosing a ring's frame.
constexpr float kAxisTolerance = 0.001f;

// A random value in -0.9998 .. 1.0 from a uniform integer in 0..32767.
float randomValue() {
    int r = std::rand() % 32768;
    return static_cast<float>(5000 - r % 10000) * 0.0002f;
}

// A morph time between half and one and a half times the mean `steps`.
float morphDuration(int steps) {
    float mean = static_cast<float>(steps);
    return randomValue() * (mean * 0.5f) + mean;
}

// A random tentacle shape of `count` points: a straight line from the root
// in a random direction with sideways sine waves of random phases.
void randomShape(const TackleParams& params, Vector3* shape, int count) {
    Vector3 direction;
    direction.x = randomValue();
    direction.y = randomValue();
    direction.z = randomValue();
    const Vector3 step = vecFastNormalize(direction) * (params.scale / static_cast<float>(count));
    const float startX = randomValue() * kTwoPi;
    const float deltaX = randomValue() * kTwoPi * params.angleWidth;
    const float startY = randomValue() * kTwoPi;
    const float deltaY = randomValue() * kTwoPi * params.angleWidth;
    const float startZ = randomValue() * kTwoPi;
    const float deltaZ = randomValue() * kTwoPi * params.angleWidth;
    shape[0] = {0.0f, 0.0f, 0.0f};
    for (int i = 1; i < count; ++i) {
        const float phase = static_cast<float>(i - 1);
        const Vector3 wave{std::sin(startX + phase * deltaX), std::sin(startY + phase * deltaY),
                           std::sin(startZ + phase * deltaZ)};
        shape[i] = step * static_cast<float>(i) + wave * params.wildness;
    }
}

void aimAt(Tentacle& tentacle, const Vector3* target) {
    const float time = tentacle.remaining;
    for (int i = 0; i < tentacle.pointCount; ++i) {
        const Vector3 way = target[i] - tentacle.points[i];
        tentacle.velocity[i] = {way.x / time, way.y / time, way.z / time};
    }
}

// The side axes U and V of the ring around the unit direction `d`. U is
// the cross product of `d`'s dominant coordinate axis with `d`, or a fixed
// axis when `d` runs along a coordinate axis; V = d x U. Neither is
// normalised, so the tube is narrower where it runs close to an axis.
void ringAxes(const Vector3& d, Vector3& u, Vector3& v) {
    const float ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
    const float largest = std::max(ax, std::max(ay, az));
    const int dominant = ax >= largest - kAxisTolerance ? 0 : ay >= largest - kAxisTolerance ? 1 : 2;
    const int small = (ax < kAxisTolerance) + (ay < kAxisTolerance) + (az < kAxisTolerance);
    if (small >= 2) {
        if (dominant == 0)
            u = {0.0f, 0.0f, d.x > 0.0f ? -1.0f : 1.0f};
        else if (dominant == 1)
            u = {0.0f, 0.0f, -1.0f};
        else
            u = {d.z, 0.0f, 0.0f};
    } else {
        Vector3 h{0.0f, 0.0f, 0.0f};
        (dominant == 0 ? h.x : dominant == 1 ? h.y : h.z) = 1.0f;
        u = vecCross(h, d);
    }
    v = vecCross(d, u);
}

void emitCorner(const TackleRing& ring, int corner) {
    const Vector3& p = ring.corners[corner];
    const Vector3& n = ring.normals[corner];
    const float toUnit = fastInvSqrt(vecDot(p, p));
    glNormal3f(n.x, n.y, n.z);
    glTexCoord2f(p.x * toUnit, p.y * toUnit);
    glVertex3f(p.x, p.y, p.z);
}

}  // namespace

TackleRing tackleRing(const Vector3* points, int count, int k, float ringSize) {
    TackleRing ring;
    const Vector3& centre = points[k];
    const bool tip = k == count - 1;
    Vector3 u{0.0f, 0.0f, 0.0f}, v{0.0f, 0.0f, 0.0f};
    if (!tip) {
        // Ring 0 faces back along its first segment; inner rings bisect
        // their two segments.
        const Vector3 d = k == 0 ? points[0] - points[1] : (points[k - 1] - points[k]) + (points[k] - points[k + 1]);
        ringAxes(vecFastNormalize(d), u, v);
    }
    const float size = ringSize - static_cast<float>(k) * (2.0f / 3.0f * ringSize / static_cast<float>(count));
    const Vector3 axes[4] = {v, u, -v, -u};
    for (int c = 0; c < 4; ++c) {
        ring.corners[c] = centre + axes[c] * size;
        ring.normals[c] = axes[c];
    }
    return ring;
}

Tackle::Tackle(const TackleParams& parameters) : params(parameters) {
    const int count = params.segments;
    const int pointTotal = params.tackles * count;
    tentacles = trackedArray<Tentacle>(params.tackles, __LINE__, kModule);
    pointBlock_ = trackedArray<Vector3>(pointTotal, __LINE__, kModule);
    velocityBlock_ = trackedArray<Vector3>(pointTotal, __LINE__, kModule);
    target_ = trackedArray<Vector3>(count, __LINE__, kModule);
    if (!tentacles || !pointBlock_ || !velocityBlock_ || !target_) fatalError(__LINE__, kModule, "Null pointer !");

    for (int t = 0; t < params.tackles; ++t) {
        Tentacle& tentacle = tentacles[t];
        tentacle.pointCount = count;
        tentacle.points = pointBlock_ + static_cast<long>(t) * count;
        tentacle.velocity = velocityBlock_ + static_cast<long>(t) * count;
        tentacle.remaining = morphDuration(params.steps);
        randomShape(params, tentacle.points, count);
        randomShape(params, target_, count);
        aimAt(tentacle, target_);
    }

    const long long warmUp = std::min(4LL * params.steps, kMaxWarmUpMoves / pointTotal);
    for (long long i = 0; i < warmUp; ++i) update(1.0f);
}

Tackle::~Tackle() {
    trackedFree(target_, __LINE__, kModule);
    trackedFree(velocityBlock_, __LINE__, kModule);
    trackedFree(pointBlock_, __LINE__, kModule);
    trackedFree(tentacles, __LINE__, kModule);
}

void Tackle::retarget(Tentacle& tentacle) {
    tentacle.remaining = morphDuration(params.steps);
    randomShape(params, target_, tentacle.pointCount);
    aimAt(tentacle, target_);
}

void Tackle::update(float dt) {
    for (int t = 0; t < params.tackles; ++t) {
        Tentacle& tentacle = tentacles[t];
        const float left = tentacle.remaining - dt;
        if (tentacle.remaining <= 0.0f || left <= 0.0f) {
            retarget(tentacle);
            continue;
        }
        tentacle.remaining = left;
        for (int i = 0; i < tentacle.pointCount; ++i) tentacle.points[i] += tentacle.velocity[i] * dt;
    }
}

void Tackle::draw() const {
    glNormal3f(1.0f, 0.0f, 0.0f);
    for (int t = 0; t < params.tackles; ++t) {
        const Tentacle& tentacle = tentacles[t];
        glBegin(GL_QUADS);
        TackleRing previous = tackleRing(tentacle.points, tentacle.pointCount, 0, params.ringSize);
        for (int k = 1; k < tentacle.pointCount; ++k) {
            const TackleRing next = tackleRing(tentacle.points, tentacle.pointCount, k, params.ringSize);
            // Wound counter-clockwise seen from outside the tube, so that
            // culling back faces keeps the outer walls.
            for (int side = 0; side < 4; ++side) {
                const int following = (side + 1) % 4;
                emitCorner(previous, side);
                emitCorner(previous, following);
                emitCorner(next, following);
                emitCorner(next, side);
            }
            previous = next;
        }
        glEnd();
    }
}
