// Three-float vector shared by points, directions, scales and colours, with a
// few arithmetic helpers and the fast inverse square root the effects use.
#pragma once

#include <cstdint>
#include <cstring>

// Copied as raw float triples into vertex arrays and GL calls, so the layout
// is exactly x, y, z with no padding.
struct Vector3 {
    float x, y, z;
};
static_assert(sizeof(Vector3) == 3 * sizeof(float), "Vector3 must be three packed floats");

inline Vector3 operator+(const Vector3& a, const Vector3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vector3 operator-(const Vector3& a, const Vector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vector3 operator-(const Vector3& v) { return {-v.x, -v.y, -v.z}; }
inline Vector3 operator*(const Vector3& v, float s) { return {v.x * s, v.y * s, v.z * s}; }
inline Vector3 operator*(float s, const Vector3& v) { return v * s; }
inline Vector3& operator+=(Vector3& a, const Vector3& b) { return a = a + b; }
inline Vector3& operator-=(Vector3& a, const Vector3& b) { return a = a - b; }

inline float vecDot(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

inline Vector3 vecCross(const Vector3& a, const Vector3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Approximate 1/sqrt(x) for x >= 0, the one version every effect shares: the
// integer 0x5F3759DF minus half of x's bit pattern gives a first guess, one
// Newton step y * (1.5 - 0.5 * x * y * y) refines it (relative error below
// 0.2%). For x = 0 it returns a large finite number, so a zero vector scaled
// by it stays zero. Kept inline: the metaball field calls it per grid cell.
inline float fastInvSqrt(float x) {
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    bits = 0x5F3759DFu - (bits >> 1);
    float y;
    std::memcpy(&y, &bits, sizeof y);
    return y * (1.5f - 0.5f * x * y * y);
}

// v scaled to about unit length with fastInvSqrt; a zero vector stays zero.
inline Vector3 vecFastNormalize(const Vector3& v) { return v * fastInvSqrt(vecDot(v, v)); }
