// 4x4 matrices in OpenGL's column-major order, for matrices handed to GL,
// the shadow-map projections and the animated character models.
#include "math/matrix4x4.h"

#include <cmath>
#include <utility>

namespace {

const Matrix4x4 kIdentity4x4 = {{1.0f, 0.0f, 0.0f, 0.0f,
                                 0.0f, 1.0f, 0.0f, 0.0f,
                                 0.0f, 0.0f, 1.0f, 0.0f,
                                 0.0f, 0.0f, 0.0f, 1.0f}};

// Gauss-Jordan inversion in place with full pivoting. Returns false, leaving
// `a` part-way eliminated, when the product of the pivots becomes zero.
bool invertInPlace(double a[4][4]) {
    int pivotRow[4];
    int pivotColumn[4];
    double pivotProduct = 1.0;
    for (int i = 0; i < 4; ++i) {
        // Largest magnitude in the lower-right block, scanned row by row from
        // (i, i); only a strictly larger value replaces the current choice.
        int row = i;
        int column = i;
        double largest = std::fabs(a[i][i]);
        for (int r = i; r < 4; ++r)
            for (int c = i; c < 4; ++c)
                if (std::fabs(a[r][c]) > largest) {
                    largest = std::fabs(a[r][c]);
                    row = r;
                    column = c;
                }
        pivotRow[i] = row;
        pivotColumn[i] = column;
        pivotProduct *= a[row][column];
        if (pivotProduct == 0.0) return false;

        if (row != i)
            for (int c = 0; c < 4; ++c) std::swap(a[i][c], a[row][c]);
        if (column != i)
            for (int r = 0; r < 4; ++r) std::swap(a[r][i], a[r][column]);

        const double pivot = a[i][i];
        for (int r = 0; r < 4; ++r)
            if (r != i) a[r][i] = -a[r][i] / pivot;
        for (int r = 0; r < 4; ++r) {
            if (r == i) continue;
            for (int c = 0; c < 4; ++c)
                if (c != i) a[r][c] += a[r][i] * a[i][c];
        }
        for (int c = 0; c < 4; ++c)
            if (c != i) a[i][c] /= pivot;
        a[i][i] = 1.0 / pivot;
    }
    // A row interchange of the input is a column interchange of the inverse
    // and vice versa; undo them last to first.
    for (int i = 3; i >= 0; --i) {
        if (pivotRow[i] != i)
            for (int r = 0; r < 4; ++r) std::swap(a[r][i], a[r][pivotRow[i]]);
        if (pivotColumn[i] != i)
            for (int c = 0; c < 4; ++c) std::swap(a[i][c], a[pivotColumn[i]][c]);
    }
    return true;
}

}  // namespace

void mat4Multiply(const Matrix4x4& a, const Matrix4x4& b, Matrix4x4& out) {
    Matrix4x4 product;
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 4; ++row) {
            float sum = 0.0f;
            for (int j = 0; j < 4; ++j) sum += b[4 * column + j] * a[4 * j + row];
            product[4 * column + row] = sum;
        }
    out = product;
}

void mat4TransformPoint(const Matrix4x4& g, const Vector3& v, Vector3& out) {
    const Vector3 p = v;
    out.x = g[0] * p.x + g[4] * p.y + g[8] * p.z + g[12];
    out.y = g[1] * p.x + g[5] * p.y + g[9] * p.z + g[13];
    out.z = g[2] * p.x + g[6] * p.y + g[10] * p.z + g[14];
}

void mat4Inverse(const Matrix4x4& g, Matrix4x4& out) {
    // The array holds g in memory order; inverting the transposed matrix and
    // storing it back the same way yields the inverse of g.
    double a[4][4];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) a[i][j] = g[4 * i + j];
    if (!invertInPlace(a)) {
        out = kIdentity4x4;
        return;
    }
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<float>(a[i][j]);
}
