// Quaternions (scalar first) for rotation keys: products, axis-angle
// construction, logarithm and exponential, spherical interpolation.
#pragma once

#include "math/vector3.h"

struct Matrix;

// w, x, y, z in this order. Rotations are unit quaternions; one with w = 0
// also stands for the logarithm (a pure vector) of a unit quaternion.
struct Quaternion {
    float w, x, y, z;
};
static_assert(sizeof(Quaternion) == 4 * sizeof(float), "Quaternion must be four packed floats");

// In every operation below the output may be the same object as an input.

// out := a * b (Hamilton product).
void quatMultiply(const Quaternion& a, const Quaternion& b, Quaternion& out);

// (cos(angle/2), sin(angle/2) * axis). The axis is not normalised, so a
// non-unit axis gives a non-unit quaternion.
Quaternion quatFromAxisAngle(const Vector3& axis, float angle);

// out := log(a^-1 * b) as (0, phi * p.xyz) with p = a^-1 * b and
// phi = atan(|p.xyz| / dot(a, b)) / |p.xyz|. For a negative dot product the
// result is the logarithm of -p, the shorter way to the same rotation; a dot
// product of zero (a half turn) takes the limit, an angle of pi/2.
void quatLnDif(const Quaternion& a, const Quaternion& b, Quaternion& out);

// out := exp of the pure quaternion (0, g.x, g.y, g.z); g.w is ignored.
void quatExp(const Quaternion& g, Quaternion& out);

// Spherical interpolation from a (t = 0) to b (t = 1) along the shorter arc
// (b is negated when dot(a, b) < 0), adding `spin` extra half-turns of the
// quaternion (full turns of the rotation). Nearly equal inputs blend
// linearly. The result is not renormalised.
void quatSlerpShortest(const Quaternion& a, const Quaternion& b, float t, float spin, Quaternion& out);

// As quatSlerpShortest but without the arc test: a negative dot product takes
// the longer arc, and inputs with |dot| near 1 blend linearly (so q and -q
// at t = 0.5 give the zero quaternion).
void quatSlerp(const Quaternion& a, const Quaternion& b, float t, float spin, Quaternion& out);

// dst := the rotation matrix of q in the usual column-vector sense, with q
// scaled to unit length first (a zero quaternion gives the identity);
// translation zero.
void quatToMatrixNormalized(const Quaternion& q, Matrix& dst);
