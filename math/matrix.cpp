// The engine's 3x4 affine matrices: node, mesh and effect transforms, their
// products, rotations from quaternions and angles, and the hand-over to GL.
#include "math/matrix.h"

#include "diag/misc.h"

#include <cmath>
#include <cstring>

namespace {

const Matrix kIdentity = {1.0f, 0.0f, 0.0f, 0.0f,
                          0.0f, 1.0f, 0.0f, 0.0f,
                          0.0f, 0.0f, 1.0f, 0.0f};

// Row/column views of a matrix for the operations that loop over elements;
// column 3 is w.
using Rows = float[3][4];
// Equal size is what lets the two memcpy helpers overlay the twelve floats in declaration order,
// so that rows[1][3] is yw; the loops below depend on that field order.
static_assert(sizeof(Rows) == sizeof(Matrix), "Matrix and its row view must match");

void toRows(const Matrix& m, Rows rows) { std::memcpy(rows, &m, sizeof(Matrix)); }
void fromRows(const Rows rows, Matrix& m) { std::memcpy(&m, rows, sizeof(Matrix)); }

}  // namespace

void matIdentity(Matrix& m) { m = kIdentity; }

void matCopy(const Matrix& src, Matrix& dst) { dst = src; }

void matMultiply(const Matrix& a, const Matrix& b, Matrix& out) {
    Rows ra, rb, product;
    // Both inputs are copied and the result is built in product, so out may be a or b.
    toRows(a, ra);
    toRows(b, rb);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c)
            product[r][c] = ra[r][0] * rb[0][c] + ra[r][1] * rb[1][c] + ra[r][2] * rb[2][c];
        // The implied fourth row of b is (0, 0, 0, 1), so a's translation enters column 3 alone,
        // with weight 1. Two pure translations with xw 5 and 2 give 1 * 2 + 5 = 7.
        product[r][3] += ra[r][3];
    }
    fromRows(product, out);
}

void matTransformPoint(const Matrix& m, const Vector3& v, Vector3& out) {
    // Without this copy, passing v as out would compute y from an already overwritten x.
    const Vector3 p = v;
    out.x = m.xx * p.x + m.xy * p.y + m.xz * p.z + m.xw;
    out.y = m.yx * p.x + m.yy * p.y + m.yz * p.z + m.yw;
    out.z = m.zx * p.x + m.zy * p.y + m.zz * p.z + m.zw;
}

void matTransformVector(const Matrix& m, const Vector3& v, Vector3& out) {
    const Vector3 p = v;
    out.x = m.xx * p.x + m.xy * p.y + m.xz * p.z;
    out.y = m.yx * p.x + m.yy * p.y + m.yz * p.z;
    out.z = m.zx * p.x + m.zy * p.y + m.zz * p.z;
}

void matTransposeRotation(const Matrix& src, Matrix& dst) {
    Rows s, d;
    toRows(src, s);
    for (int r = 0; r < 3; ++r) {
        // For orthonormal rows the transpose undoes the rotation, but the translation is not
        // inverted, so the result is not the inverse of the whole transform.
        for (int c = 0; c < 3; ++c) d[r][c] = s[c][r];
        d[r][3] = s[r][3];
    }
    fromRows(d, dst);
}

int matAxesInverse(const Matrix& src, Matrix& dst) {
    Rows s, d;
    toRows(src, s);
    for (int r = 0; r < 3; ++r) {
        const double x = s[r][0], y = s[r][1], z = s[r][2];
        const double lengthSquared = x * x + y * y + z * z;
        // Squares of floats cannot underflow in double, so this holds only when all three elements
        // are zero. The identity then replaces the translation as well.
        if (lengthSquared == 0.0) {
            dst = kIdentity;
            return 0;
        }
        // A row (2, 0, 0) has squared length 4 and becomes (0.5, 0, 0), so an offset of (4, 0, 0)
        // measures 2 along that axis.
        d[r][0] = static_cast<float>(x / lengthSquared);
        d[r][1] = static_cast<float>(y / lengthSquared);
        d[r][2] = static_cast<float>(z / lengthSquared);
        d[r][3] = s[r][3];
    }
    fromRows(d, dst);
    return 1;
}

void matFromQuaternion(const Quaternion& q, Matrix& dst) {
    const float w = q.w, x = q.x, y = q.y, z = q.z;
    // A quarter turn about z (w = z = 0.7071) gives xx = 0, xy = 1, yx = -1, sending (1, 0, 0) to
    // (0, -1, 0).
    dst.xx = 1.0f - 2.0f * (y * y + z * z);
    dst.xy = 2.0f * (x * y + w * z);
    dst.xz = 2.0f * (x * z - w * y);
    dst.xw = 0.0f;
    dst.yx = 2.0f * (x * y - w * z);
    dst.yy = 1.0f - 2.0f * (x * x + z * z);
    dst.yz = 2.0f * (y * z + w * x);
    dst.yw = 0.0f;
    dst.zx = 2.0f * (x * z + w * y);
    dst.zy = 2.0f * (y * z - w * x);
    dst.zz = 1.0f - 2.0f * (x * x + y * y);
    dst.zw = 0.0f;
}

void matFromTRS(float tx, float ty, float tz, float angle, float ax, float ay, float az,
                float sx, float sy, float sz, Matrix& dst) {
    Matrix scale = kIdentity;
    scale.xx = sx;
    scale.yy = sy;
    scale.zz = sz;
    Matrix rotation;
    matFromQuaternion(quatFromAxisAngle({ax, ay, az}, angle), rotation);
    matMultiply(rotation, scale, dst);
    // Set after the product, so the translation is neither rotated nor scaled: with angle 0, sx =
    // 2 and tx = 5, the point (1, 0, 0) lands at x = 7.
    dst.xw = tx;
    dst.yw = ty;
    dst.zw = tz;
}

void matRotationZ(float angle, Matrix& dst) {
    const float c = std::cos(angle), s = std::sin(angle);
    dst = kIdentity;
    dst.xx = c;
    dst.xy = s;
    dst.yx = -s;
    dst.yy = c;
}

void matFromAngles(float a, float b, float c, Matrix& dst) {
    const float ca = std::cos(a), sa = std::sin(a);
    const float cb = std::cos(b), sb = std::sin(b);
    const float cc = std::cos(c), sc = std::sin(c);
    dst = kIdentity;
    // With b = c = 0 this reduces to matRotationZ(a). At b = pi/2 the entries depend only on a -
    // c, so the two angles can no longer be told apart.
    dst.xx = cc * ca + sc * sb * sa;
    dst.xy = cb * sa;
    dst.xz = sc * ca - cc * sb * sa;
    dst.yx = sc * sb * ca - cc * sa;
    dst.yy = cb * ca;
    dst.yz = -cc * sb * ca - sa * sc;
    dst.zx = -sc * cb;
    dst.zy = sb;
    dst.zz = cc * cb;
}

void matToMatrix4x4(const Matrix& m, Matrix4x4& g) {
    // Since the linear part is transposed, mat4TransformPoint turns the opposite way to
    // matTransformPoint, and the linear parts of a product a * b combine in reverse order after
    // conversion.
    g = {{m.xx, m.xy, m.xz, 0.0f,
          m.yx, m.yy, m.yz, 0.0f,
          m.zx, m.zy, m.zz, 0.0f,
          m.xw, m.yw, m.zw, 1.0f}};
}

void matPrint(const Matrix& m) {
    logMessage("\n\n");
    logMessage("xx: %9.3f xy: %9.3f xz: %9.3f xw: %9.3f\n", m.xx, m.xy, m.xz, m.xw);
    logMessage("yx: %9.3f yy: %9.3f yz: %9.3f yw: %9.3f\n", m.yx, m.yy, m.yz, m.yw);
    logMessage("zx: %9.3f zy: %9.3f zz: %9.3f zw: %9.3f\n", m.zx, m.zy, m.zz, m.zw);
}
