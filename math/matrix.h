// The engine's 3x4 affine matrices: node, mesh and effect transforms, their
// products, rotations from quaternions and angles, and the hand-over to GL.
#pragma once

#include "math/matrix4x4.h"
#include "math/quaternion.h"
#include "math/vector3.h"

// Three rows of four floats, stored row by row; columns x, y, z are the
// linear part and column w the translation, with an implied fourth row
// (0, 0, 0, 1). A point maps as a column vector:
//   x' = xx*x + xy*y + xz*z + xw, and likewise for y' and z'.
// Records of this layout are copied as raw arrays of twelve floats.
struct Matrix {
    float xx, xy, xz, xw;
    float yx, yy, yz, yw;
    float zx, zy, zz, zw;
};
static_assert(sizeof(Matrix) == 12 * sizeof(float), "Matrix must be 12 packed floats");

// In every operation below the output may be the same object as an input.

// m := identity.
void matIdentity(Matrix& m);

void matCopy(const Matrix& src, Matrix& dst);

// out := a * b; b applies to a point first.
void matMultiply(const Matrix& a, const Matrix& b, Matrix& out);

// out := m * v including the translation.
void matTransformPoint(const Matrix& m, const Vector3& v, Vector3& out);

// out := the linear part of m applied to v (no translation).
void matTransformVector(const Matrix& m, const Vector3& v, Vector3& out);

// dst's linear part := transpose of src's linear part; the translation is
// copied unchanged.
void matTransposeRotation(const Matrix& src, Matrix& dst);

// Divides the x, y, z elements of every row by that row's squared length
// (computed in double precision) and keeps the w column. For rows that are
// mutually orthogonal axis vectors, matTransformVector with the result maps
// (p - translation) to p's coordinates along those axes. A row of length
// zero makes dst the identity and the result 0; otherwise the result is 1.
int matAxesInverse(const Matrix& src, Matrix& dst);

// dst := rotation matrix of q without normalising q, zero translation. It is
// the rotation by the negative angle in the column-vector sense (the
// transpose of quatToMatrixNormalized for unit q).
void matFromQuaternion(const Quaternion& q, Matrix& dst);

// dst := scale by (sx, sy, sz), then the matFromQuaternion rotation of
// quatFromAxisAngle((ax, ay, az), angle), then translation (tx, ty, tz). The
// axis is not normalised, so a non-unit axis scales as well.
void matFromTRS(float tx, float ty, float tz, float angle, float ax, float ay, float az,
                float sx, float sy, float sz, Matrix& dst);

// dst := identity with xx = cos, xy = sin, yx = -sin, yy = cos: the rotation
// about z by -angle in the column-vector sense.
void matRotationZ(float angle, Matrix& dst);

// dst := Rz(-a) * Rx(b) * Ry(c) with the usual column-vector rotations,
// zero translation.
void matFromAngles(float a, float b, float c, Matrix& dst);

// g := m as a GL matrix: the linear part enters transposed (g[0..2] = xx, xy,
// xz, ...), the translation goes to g[12..14] and the fourth row is
// (0, 0, 0, 1).
void matToMatrix4x4(const Matrix& m, Matrix4x4& g);

// Writes a blank line and the three rows of m to the log.
void matPrint(const Matrix& m);
