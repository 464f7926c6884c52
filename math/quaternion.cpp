// Quaternions (scalar first) for rotation keys: products, axis-angle
// construction, logarithm and exponential, spherical interpolation.
#include "math/quaternion.h"

#include "math/matrix.h"

#include <cmath>

namespace {

constexpr double kPi = 3.141592653589793;
constexpr float kHalfPi = 1.5707964f;

// Weights of the two ends for the dot product d: spherical ones (with `spin`
// extra half-turns of the quaternion) unless |d| is within 1e-6 of 1, where
// sin(theta) vanishes and the weights become linear.
void slerpWeights(double d, float t, float spin, double& ka, double& kb) {
    // A dot product that rounding pushed past 1 also takes the linear branch, which keeps acos
    // within its domain. That branch ignores spin.
    if (1.0 - std::fabs(d) >= 1e-6) {
        const double theta = std::acos(d);
        // With d = 0, t = 0.5 and no spin, theta is pi/2 and phi pi/4, so both weights are 0.7071.
        // A whole spin still ends on b's rotation: at t = 1 ka is 0 and kb is 1, or -1 when spin
        // is odd.
        const double phi = t * (theta + spin * kPi);
        const double sinTheta = std::sin(theta);
        ka = std::sin(theta - phi) / sinTheta;
        kb = std::sin(phi) / sinTheta;
    } else {
        ka = 1.0 - t;
        kb = t;
    }
}

// Floats just below 1 are about 6e-8 apart, so summing in single precision would blur the 1e-6
// test in slerpWeights.
double dot(const Quaternion& a, const Quaternion& b) {
    return static_cast<double>(a.w) * b.w + static_cast<double>(a.x) * b.x +
           static_cast<double>(a.y) * b.y + static_cast<double>(a.z) * b.z;
}

Quaternion blend(const Quaternion& a, double ka, const Quaternion& b, double kb) {
    return {static_cast<float>(ka * a.w + kb * b.w), static_cast<float>(ka * a.x + kb * b.x),
            static_cast<float>(ka * a.y + kb * b.y), static_cast<float>(ka * a.z + kb * b.z)};
}

}  // namespace

void quatMultiply(const Quaternion& a, const Quaternion& b, Quaternion& out) {
    // For unit inputs quatToMatrixNormalized keeps this factor order, while matFromQuaternion, its
    // transpose, yields b's matrix times a's.
    const Quaternion product = {
        a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z,
        a.w * b.x + b.w * a.x + a.y * b.z - b.y * a.z,
        a.w * b.y + b.w * a.y + b.x * a.z - a.x * b.z,
        a.w * b.z + b.w * a.z + a.x * b.y - b.x * a.y,
    };
    out = product;
}

Quaternion quatFromAxisAngle(const Vector3& axis, float angle) {
    // Half the angle, because the matrix entries are products of two components. A full turn gives
    // w = -1, not 1, though the rotation is the same.
    const float s = std::sin(angle * 0.5f);
    return {std::cos(angle * 0.5f), s * axis.x, s * axis.y, s * axis.z};
}

void quatLnDif(const Quaternion& a, const Quaternion& b, Quaternion& out) {
    const float n = a.w * a.w + a.x * a.x + a.y * a.y + a.z * a.z;
    // Dividing the conjugate by n inverts non-unit quaternions too; a zero a leads to a zero
    // result instead of a division by zero.
    const float inv = (n != 0.0f) ? 1.0f / n : 1.0f;
    const Quaternion inverse = {a.w * inv, -a.x * inv, -a.y * inv, -a.z * inv};
    Quaternion p;
    quatMultiply(inverse, b, p);
    const float length = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    const float d = a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z;
    // At d = 0 the difference is a half turn: atan(length / d) tends to pi/2.
    float phi = (d != 0.0f) ? std::atan(length / d) : kHalfPi;
    // From the identity to a quarter turn about z, length and d are both 0.7071, so out.z is
    // atan(1) = pi/4, half the rotation angle. Zero length means the same rotation, and phi is
    // already 0.
    if (length != 0.0f) phi /= length;
    out = {0.0f, phi * p.x, phi * p.y, phi * p.z};
}

void quatExp(const Quaternion& g, Quaternion& out) {
    const float theta = std::sqrt(g.x * g.x + g.y * g.y + g.z * g.z);
    // sin(theta) / theta tends to 1, so a zero g gives exactly (1, 0, 0, 0).
    const float k = (theta > 0.0f) ? std::sin(theta) / theta : 1.0f;
    out = {std::cos(theta), k * g.x, k * g.y, k * g.z};
}

void quatSlerpShortest(const Quaternion& a, const Quaternion& b, float t, float spin, Quaternion& out) {
    double d = dot(a, b);
    double sign = 1.0;
    if (d < 0.0) {
        d = -d;
        // q and -q are the same rotation. For d = -0.5 the flip shortens theta from 120 to 60
        // degrees; putting the sign on b's weight keeps a as the start, so the path ends at -b.
        sign = -1.0;
    }
    double ka, kb;
    slerpWeights(d, t, spin, ka, kb);
    out = blend(a, ka, b, sign * kb);
}

void quatSlerp(const Quaternion& a, const Quaternion& b, float t, float spin, Quaternion& out) {
    double ka, kb;
    slerpWeights(dot(a, b), t, spin, ka, kb);
    out = blend(a, ka, b, kb);
}

void quatToMatrixNormalized(const Quaternion& q, Matrix& dst) {
    const double n = static_cast<double>(q.w) * q.w + static_cast<double>(q.x) * q.x +
                     static_cast<double>(q.y) * q.y + static_cast<double>(q.z) * q.z;
    // Entries are quadratic in q, so 2 / n normalises without a square root: q = (2, 0, 0, 2) has
    // n = 8 and s = 0.25, giving xx = 0 and yx = 1.
    const float s = (n != 0.0) ? static_cast<float>(2.0 / n) : 1.0f;
    const float w = q.w, x = q.x, y = q.y, z = q.z;
    dst.xx = 1.0f - s * (y * y + z * z);
    dst.xy = s * (x * y - w * z);
    dst.xz = s * (x * z + w * y);
    dst.xw = 0.0f;
    dst.yx = s * (x * y + w * z);
    dst.yy = 1.0f - s * (x * x + z * z);
    dst.yz = s * (y * z - w * x);
    dst.yw = 0.0f;
    dst.zx = s * (x * z - w * y);
    dst.zy = s * (y * z + w * x);
    dst.zz = 1.0f - s * (x * x + y * y);
    dst.zw = 0.0f;
}
