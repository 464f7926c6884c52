// 4x4 matrices in OpenGL's column-major order, for matrices handed to GL,
// the shadow-map projections and the animated character models.
#pragma once

#include "math/vector3.h"

// Element (row r, column c) sits at m[4 * c + r]; m[12..14] hold the
// translation. Passed to GL as a raw array of 16 floats.
struct Matrix4x4 {
    float m[16];

    float& operator[](int i) { return m[i]; }
    const float& operator[](int i) const { return m[i]; }
};
static_assert(sizeof(Matrix4x4) == 16 * sizeof(float), "Matrix4x4 must be 16 packed floats");

// In every operation below the output may be the same object as an input.

// out := a * b in the column-major sense (b applies to a point first).
void mat4Multiply(const Matrix4x4& a, const Matrix4x4& b, Matrix4x4& out);

// out := g * (v, 1), dropping the fourth row (no perspective division).
void mat4TransformPoint(const Matrix4x4& g, const Vector3& v, Vector3& out);

// out := inverse of g, computed in double precision by Gauss-Jordan
// elimination with full pivoting; a singular g (a pivot product of exactly
// zero) gives the identity.
void mat4Inverse(const Matrix4x4& g, Matrix4x4& out);
