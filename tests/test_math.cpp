// Tests of the math library: vectors and the fast inverse square root, 3x4
// and 4x4 matrices, quaternions and their interpolation.
#include "math/matrix.h"
#include "math/matrix4x4.h"
#include "math/quaternion.h"
#include "math/vector3.h"

#include "support/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string>

namespace {

constexpr float kPi = 3.14159265f;
constexpr float kC45 = 0.70710678f;  // cos 45 degrees = sin 45 degrees
constexpr float kC22 = 0.92387953f;  // cos 22.5 degrees
constexpr float kS22 = 0.38268343f;  // sin 22.5 degrees
// Default tolerance for results that pass through sine, cosine or a root. Tests on small whole
// numbers pass 0 instead and demand exact results.
constexpr float kTol = 1e-5f;

using Elements = std::array<float, 12>;

// Components are ordered w, x, y, z, so the scalar part comes first.
const Quaternion kIdentityQ = {1, 0, 0, 0};
const Quaternion kRotZ90 = {kC45, 0, 0, kC45};  // half angle 45 degrees about z
// Four components of size 0.5 make a unit quaternion: the squares add up to 1. With w = 0.5 the
// half angle is 60 degrees, so it turns by 120 degrees about (1,-1,1).
const Quaternion kGeneralQ = {0.5f, 0.5f, -0.5f, 0.5f};

// Fills outputs before a call. An element the function forgets to write stays 7 and fails the
// comparison.
const Matrix kGarbage = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};

// Copies the matrix as twelve floats in row order, xx xy xz xw first. The copy uses the size of
// Matrix, so that must stay at exactly twelve floats or it would overrun the array.
Elements elementsOf(const Matrix& m) {
    Elements e;
    std::memcpy(e.data(), &m, sizeof m);
    return e;
}

// The failure message gives the index, where index 4 * row + column locates the element. A
// tolerance of 0 demands equal values, and a NaN fails with any tolerance.
void expectMatrixNear(const Matrix& m, const Elements& expected, float tol = kTol) {
    const Elements actual = elementsOf(m);
    for (int i = 0; i < 12; ++i) EXPECT_NEAR(actual[i], expected[i], tol) << "element " << i;
}

void expectVectorNear(const Vector3& v, const Vector3& expected, float tol = kTol) {
    EXPECT_NEAR(v.x, expected.x, tol);
    EXPECT_NEAR(v.y, expected.y, tol);
    EXPECT_NEAR(v.z, expected.z, tol);
}

void expectQuatNear(const Quaternion& q, const Quaternion& expected, float tol = kTol) {
    EXPECT_NEAR(q.w, expected.w, tol);
    EXPECT_NEAR(q.x, expected.x, tol);
    EXPECT_NEAR(q.y, expected.y, tol);
    EXPECT_NEAR(q.z, expected.z, tol);
}

// Elements are stored by columns here: index 4 * column + row, unlike the row order of the 3x4
// matrices.
void expectMat4Near(const Matrix4x4& g, const Matrix4x4& expected, float tol = kTol) {
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(g[i], expected[i], tol) << "element " << i;
}

const Matrix4x4 kIdentity4 = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};

// The negated quaternion describes the same rotation, which is what the shorter-arc cases depend
// on.
Quaternion negated(const Quaternion& q) { return {-q.w, -q.x, -q.y, -q.z}; }

// ---------------------------------------------------------------- layouts

// Other modules copy raw float arrays into these records and hand them to GL.
TEST(MathLayout, RawFloatsMapToNamedElements) {
    // Each float holds its position plus one, so a named element directly shows which raw slot it
    // came from: xw must be slot 3 and therefore 4.
    float raw[16];
    for (int i = 0; i < 16; ++i) raw[i] = static_cast<float>(i + 1);

    Matrix m;
    std::memcpy(&m, raw, sizeof m);
    EXPECT_EQ(m.xx, 1);
    EXPECT_EQ(m.xw, 4);
    EXPECT_EQ(m.yx, 5);
    EXPECT_EQ(m.yw, 8);
    EXPECT_EQ(m.zx, 9);
    EXPECT_EQ(m.zw, 12);

    // Reads the first four floats. Finding 1 in w and 4 in z confirms that the scalar comes first.
    Quaternion q;
    std::memcpy(&q, raw, sizeof q);
    EXPECT_EQ(q.w, 1);
    EXPECT_EQ(q.z, 4);

    Vector3 v;
    std::memcpy(&v, raw, sizeof v);
    EXPECT_EQ(v.x, 1);
    EXPECT_EQ(v.z, 3);
}

// ---------------------------------------------------------------- vectors

TEST(Vector3Ops, ArithmeticDotAndCross) {
    // Small whole numbers keep every result exact. The dot product is 4 - 10 + 18 = 12, and the
    // cross product's x is 2*6 - 3*(-5) = 27.
    const Vector3 a = {1, 2, 3}, b = {4, -5, 6};
    expectVectorNear(a + b, {5, -3, 9}, 0);
    expectVectorNear(a - b, {-3, 7, -3}, 0);
    expectVectorNear(-a, {-1, -2, -3}, 0);
    expectVectorNear(a * 2.0f, {2, 4, 6}, 0);
    expectVectorNear(0.5f * b, {2, -2.5f, 3}, 0);
    EXPECT_EQ(vecDot(a, b), 12);
    expectVectorNear(vecCross(a, b), {27, 6, -13}, 0);

    // Adding and then subtracting b must lead back to a, which also shows that b was not changed
    // on the way.
    Vector3 c = a;
    c += b;
    expectVectorNear(c, {5, -3, 9}, 0);
    c -= b;
    expectVectorNear(c, a, 0);
}

TEST(FastInvSqrt, BitTrickWithOneNewtonStep) {
    // The one-step approximation undershoots 1/sqrt(x) by a characteristic
    // amount: 0.998307 for x = 1, exactly halved for every factor 4 in x.
    struct Case {
        float x, expected;
    };
    // The values belong to this exact approximation, not to the true root. From 1 to 4 the result
    // halves and from 1 to 0.25 it doubles, while 2 and 3 have errors of their own.
    const Case cases[] = {
        {1.0f, 0.998307168f}, {4.0f, 0.499153584f}, {0.25f, 1.99661434f},
        {2.0f, 0.706930041f}, {100.0f, 0.0998448804f}, {3.0f, 0.576846838f},
    };
    // The tolerance is one millionth of the expected value. A second Newton step would move the
    // result for 1 from 0.9983 to nearly 1 and fail, as would a different starting constant.
    for (const Case& c : cases) EXPECT_NEAR(fastInvSqrt(c.x), c.expected, c.expected * 1e-6f) << "x = " << c.x;
}

TEST(FastInvSqrt, RelativeErrorStaysBelowTwoTenthsOfAPercent) {
    // Multiplying by 1.37 covers twelve decades in under a hundred steps and, not being a power of
    // two, lands on different places within the factor-4 period of the error.
    for (float x = 1e-6f; x < 1e6f; x *= 1.37f) {
        // The product would be 1 for a perfect result, so subtracting 1 leaves the relative error
        // whatever the size of x.
        const float relative = fastInvSqrt(x) * std::sqrt(x) - 1.0f;
        EXPECT_LT(std::fabs(relative), 0.0018f) << "x = " << x;
    }
}

TEST(FastInvSqrt, NormalisesAndKeepsZeroVectorZero) {
    // The exact answer is (3,4,0) / 5. The wide tolerance allows for the approximation, which
    // makes the vector up to 0.18 percent too short.
    expectVectorNear(vecFastNormalize({3, 4, 0}), {0.6f, 0.8f, 0}, 0.002f);
    // The zero vector is multiplied by the approximation for 0. That factor is finite, so the
    // product is 0; an infinite one, as from 1 / sqrt(0), would give NaN.
    const Vector3 zero = vecFastNormalize({0, 0, 0});
    EXPECT_EQ(zero.x, 0.0f);
    EXPECT_EQ(zero.y, 0.0f);
    EXPECT_EQ(zero.z, 0.0f);
    EXPECT_TRUE(std::isfinite(fastInvSqrt(0.0f)));
}

// ---------------------------------------------------------------- 3x4 matrices

// A and B for the products, with their hand-computed product A * B.
const Matrix kA = {1, 2, 0, 1, 0, 1, 3, 2, 2, 0, 1, 3};
// The fourth number in each row is the translation. kA and kB do not commute, so a product taken
// in the wrong order gives different numbers.
const Matrix kB = {0, 1, 0, 4, 1, 0, 2, 5, 0, 3, 1, 6};
// The first row shows the rule: its linear part is row (1,2,0) of A times the columns of B, giving
// 2 1 4, and its translation is 1*4 + 2*5 + 0*6 plus A's own 1, so 15.
const Elements kAB = {2, 1, 4, 15, 1, 9, 5, 25, 0, 5, 1, 17};

TEST(MatrixBasics, IdentityAndCopyOverwriteEveryElement) {
    // Starts from garbage, so the identity must write the zeros as well as the ones, and the
    // translation too.
    Matrix m = kGarbage;
    matIdentity(m);
    expectMatrixNear(m, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}, 0);
    matCopy(kA, m);
    expectMatrixNear(m, elementsOf(kA), 0);
}

TEST(MatrixMultiply, ProductAppliesSecondOperandFirst) {
    Matrix out = kGarbage;
    matMultiply(kA, kB, out);
    expectMatrixNear(out, kAB, 0);

    // Applying the product to a point must equal applying B and then A to it. This checks the
    // meaning of the order independently of the table above.
    const Vector3 p = {1, -2, 0.5f};
    Vector3 viaProduct, viaB, viaBoth;
    matTransformPoint(out, p, viaProduct);
    matTransformPoint(kB, p, viaB);
    matTransformPoint(kA, viaB, viaBoth);
    expectVectorNear(viaProduct, viaBoth);
}

// The result may overwrite an operand while the other elements still need it, so the product must
// not be written straight into the output. Each operand is tried as the output, and then both at
// once.
TEST(MatrixMultiply, OutputMayAliasEitherInput) {
    Matrix a = kA, b = kB;
    matMultiply(a, b, a);
    expectMatrixNear(a, kAB, 0);

    a = kA;
    matMultiply(a, b, b);
    expectMatrixNear(b, kAB, 0);

    // Computed with a separate output first, so that the squared matrix has a reference for the
    // case where all three arguments are the same.
    Matrix square;
    matMultiply(kA, kA, square);
    a = kA;
    matMultiply(a, a, a);
    expectMatrixNear(a, elementsOf(square), 0);
}

TEST(MatrixTransform, PointAndVectorIncludingAliasedOutput) {
    const Vector3 v = {1, -1, 2};
    Vector3 out;
    // With v = (1,-1,2) the first row gives 1 - 2 + 0 + 1 = 0. The vector version below leaves out
    // the last 1 and gives -1.
    matTransformPoint(kA, v, out);
    expectVectorNear(out, {0, 7, 7}, 0);
    matTransformVector(kA, v, out);
    expectVectorNear(out, {-1, 5, 4}, 0);

    // Writing x early would corrupt y and z when input and output are one object, so all three
    // inputs must be read first.
    Vector3 inPlace = v;
    matTransformPoint(kA, inPlace, inPlace);
    expectVectorNear(inPlace, {0, 7, 7}, 0);
    inPlace = v;
    matTransformVector(kA, inPlace, inPlace);
    expectVectorNear(inPlace, {-1, 5, 4}, 0);
}

// Only the 3x3 part is mirrored; 4, 8 and 12 stay in place. For a matrix with a translation the
// result is therefore not its inverse.
TEST(MatrixTransposeRotation, TransposesLinearPartAndKeepsTranslation) {
    const Matrix src = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const Elements expected = {1, 5, 9, 4, 2, 6, 10, 8, 3, 7, 11, 12};
    Matrix dst = kGarbage;
    matTransposeRotation(src, dst);
    expectMatrixNear(dst, expected, 0);

    Matrix inPlace = src;
    matTransposeRotation(inPlace, inPlace);
    expectMatrixNear(inPlace, expected, 0);
}

TEST(MatrixAxesInverse, RecoversCoordinatesAlongOrthogonalAxes) {
    // Axes (1,1,0), (-2,2,0), (0,0,4) with origin (1,2,3).
    const Matrix axes = {1, 1, 0, 1, -2, 2, 0, 2, 0, 0, 4, 3};
    Matrix inv = kGarbage;
    // The axes are the rows, and each is divided by its squared length: (1,1,0) / 2, (-2,2,0) / 8
    // and (0,0,4) / 16. The origin in the fourth column is passed through unchanged. A result of 1
    // reports success.
    EXPECT_EQ(matAxesInverse(axes, inv), 1);
    expectMatrixNear(inv, {0.5f, 0.5f, 0, 1, -0.25f, 0.25f, 0, 2, 0, 0, 0.25f, 3}, 0);

    // p = origin + 2*(1,1,0) - 1*(-2,2,0) + 0.5*(0,0,4) = (5, 2, 5).
    Vector3 coords;
    // The origin has to be subtracted first and the vector version used, because the translation
    // was not inverted. The difference (4,0,2) then gives 0.5*4 = 2, -0.25*4 = -1 and 0.25*2 =
    // 0.5.
    matTransformVector(inv, Vector3{5, 2, 5} - Vector3{inv.xw, inv.yw, inv.zw}, coords);
    expectVectorNear(coords, {2, -1, 0.5f}, 0);

    // In place, a row's length must be known before its first element is overwritten.
    Matrix inPlace = axes;
    EXPECT_EQ(matAxesInverse(inPlace, inPlace), 1);
    expectMatrixNear(inPlace, elementsOf(inv), 0);
}

TEST(MatrixAxesInverse, RowLengthIsSummedInDoublePrecision) {
    // 1e-25 squared underflows in float but not in double.
    const Matrix tiny = {1e-25f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    Matrix inv;
    // Summed in float, the square would be 0 and the matrix would count as having a zero row,
    // giving 0 and the identity. In double it is 1e-50, and 1e-25 / 1e-50 gives 1e25.
    EXPECT_EQ(matAxesInverse(tiny, inv), 1);
    // The tolerance is one millionth of the value, since floats of this size lie far apart.
    EXPECT_NEAR(inv.xx, 1e25f, 1e19f);
}

// Each row in turn is made zero. One zero axis is enough to give up the whole matrix, and the
// output is still fully written, so a caller that ignores the result gets the identity.
TEST(MatrixAxesInverse, ZeroRowGivesIdentityAndZero) {
    const Elements identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        Elements e = elementsOf(kA);
        // The translation is left nonzero, so the row has to be judged by its three linear
        // elements alone. The identity expected below has no translation, so the old one must be
        // dropped too.
        e[4 * row] = e[4 * row + 1] = e[4 * row + 2] = 0;
        Matrix src;
        std::memcpy(&src, e.data(), sizeof src);

        Matrix dst = kGarbage;
        EXPECT_EQ(matAxesInverse(src, dst), 0);
        expectMatrixNear(dst, identity, 0);

        EXPECT_EQ(matAxesInverse(src, src), 0);
        expectMatrixNear(src, identity, 0);
    }
}

// Quaternions with their matFromQuaternion matrix (negative-angle sense, no
// normalisation) and their quatToMatrixNormalized matrix (usual sense,
// normalised).
struct QuatMatrixCase {
    // The name goes into the trace of both tests that run through the table.
    const char* name;
    Quaternion q;
    Elements fromQuaternion;
    Elements normalized;
};

// The third and fourth cases show the difference. With w = z = 3 * 0.7071 the plain formula gives
// xx = 1 - 2*z*z = -8 and xy = 2*w*z = 9, which is no rotation, while the normalised one gives the
// same matrix as for length 1. A pure w of any length yields the identity in both, because w is
// not on the diagonal.
const QuatMatrixCase kQuatMatrixCases[] = {
    {"identity", {1, 0, 0, 0},
     {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0},
     {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}},
    {"scaled identity", {2, 0, 0, 0},
     {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0},
     {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}},
    {"90 degrees about z", {kC45, 0, 0, kC45},
     {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0},
     {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0}},
    {"90 degrees about z, length 3", {3 * kC45, 0, 0, 3 * kC45},
     {-8, 9, 0, 0, -9, -8, 0, 0, 0, 0, 1, 0},
     {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0}},
    {"90 degrees about x, length sqrt 2", {1, 1, 0, 0},
     {1, 0, 0, 0, 0, -1, 2, 0, 0, -2, -1, 0},
     {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0}},
    {"120 degrees about (1,-1,1)", {0.5f, 0.5f, -0.5f, 0.5f},
     {0, 0, 1, 0, -1, 0, 0, 0, 0, -1, 0, 0},
     {0, -1, 0, 0, 0, 0, -1, 0, 1, 0, 0, 0}},
};

// Callers of matFromQuaternion have to pass unit quaternions if they want a pure rotation; these
// expected values fix what happens otherwise.
TEST(MatrixFromQuaternion, UsesUnnormalisedProducts) {
    for (const QuatMatrixCase& c : kQuatMatrixCases) {
        SCOPED_TRACE(c.name);
        Matrix m = kGarbage;
        matFromQuaternion(c.q, m);
        expectMatrixNear(m, c.fromQuaternion);
    }
}

TEST(QuatToMatrixNormalized, NormalisesAndUsesColumnVectorSense) {
    for (const QuatMatrixCase& c : kQuatMatrixCases) {
        SCOPED_TRACE(c.name);
        Matrix m = kGarbage;
        quatToMatrixNormalized(c.q, m);
        expectMatrixNear(m, c.normalized);
    }
    // The zero quaternion has no length to divide by and gives the exact identity instead of NaN.
    Matrix m = kGarbage;
    quatToMatrixNormalized({0, 0, 0, 0}, m);
    expectMatrixNear(m, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}, 0);
}

TEST(QuatToMatrixNormalized, RotatesLikeConjugationAndTransposesMatFromQuaternion) {
    // The last one is (1,2,3,4) divided by the root of 30. All three have unit length, which the
    // comparison with matFromQuaternion needs.
    const Quaternion cases[] = {kRotZ90, kGeneralQ, {0.18257419f, 0.36514837f, 0.54772256f, 0.73029674f}};
    const Vector3 v = {0.3f, -1.2f, 2.5f};
    for (const Quaternion& q : cases) {
        // The reference is the product q * v * conjugate(q), with v as a quaternion whose w is 0.
        // The conjugate is the inverse only for unit length.
        Quaternion rotated, conjugate = {q.w, -q.x, -q.y, -q.z};
        quatMultiply(q, {0, v.x, v.y, v.z}, rotated);
        // Writes into its own first operand, which the in-place cases of QuatMultiply allow.
        quatMultiply(rotated, conjugate, rotated);

        Matrix usual, negative, transposed;
        quatToMatrixNormalized(q, usual);
        Vector3 out;
        matTransformPoint(usual, v, out);
        expectVectorNear(out, {rotated.x, rotated.y, rotated.z});

        // For unit quaternions the two functions give opposite turns, so transposing one must give
        // the other. With a different length the match breaks, because only one of them
        // normalises.
        matFromQuaternion(q, negative);
        matTransposeRotation(negative, transposed);
        expectMatrixNear(transposed, elementsOf(usual));
    }
}

TEST(MatrixFromTRS, ScalesThenRotatesThenTranslates) {
    Matrix m = kGarbage;
    // The arguments are translation, angle, axis and scale, in that order. Scaling first means
    // that it multiplies the columns: 2 lands in the first, 3 in the second and 4 in the third.
    matFromTRS(1, 2, 3, kPi / 2, 0, 0, 1, 2, 3, 4, m);
    expectMatrixNear(m, {0, 3, 0, 1, -2, 0, 0, 2, 0, 0, 4, 3});

    // (1,0,0) scaled to (2,0,0), turned to (0,-2,0), moved to (1,0,3).
    Vector3 p;
    matTransformPoint(m, {1, 0, 0}, p);
    expectVectorNear(p, {1, 0, 3});
}

TEST(MatrixFromTRS, NonUnitAxisAlsoScales) {
    Matrix m;
    // The axis has length 2, so the quaternion's z is 2 * sin 45 degrees = 1.414. That gives 1 -
    // 2*2 = -3 on the diagonal and 2*w*z = 2 beside it.
    matFromTRS(0, 0, 0, kPi / 2, 0, 0, 2, 1, 1, 1, m);
    expectMatrixNear(m, {-3, 2, 0, 0, -2, -3, 0, 0, 0, 0, 1, 0});
    Vector3 p;
    // The x axis becomes (-3,-2,0), whose length is the root of 13 and not 1: the caller must
    // normalise the axis to avoid this stretching.
    matTransformVector(m, {1, 0, 0}, p);
    EXPECT_NEAR(std::sqrt(vecDot(p, p)), std::sqrt(13.0f), kTol);
}

// At 30 degrees the point (1,0,0) goes to (0.866,-0.5,0), clockwise when seen with x to the right
// and y up.
TEST(MatrixRotationZ, NegativeAngleInColumnVectorSense) {
    struct Case {
        float angle;
        Elements expected;
    };
    const Case cases[] = {
        {0, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}},
        {kPi / 2, {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0}},
        {kPi / 6, {0.8660254f, 0.5f, 0, 0, -0.5f, 0.8660254f, 0, 0, 0, 0, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        Matrix m = kGarbage;
        matRotationZ(c.angle, m);
        expectMatrixNear(m, c.expected);
    }
}

// Each angle has its own axis and sense: a turns about z backwards, while b about x and c about y
// turn the usual way. One angle at a time separates these from the order of combination.
TEST(MatrixFromAngles, SingleAngles) {
    struct Case {
        float a, b, c;
        Elements expected;
    };
    const Case cases[] = {
        {kPi / 2, 0, 0, {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0}},  // Rz(-90)
        {0, kPi / 2, 0, {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0}},  // Rx(90)
        {0, 0, kPi / 2, {0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, 0}},  // Ry(90)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " " << c.b << " " << c.c);
        Matrix m = kGarbage;
        matFromAngles(c.a, c.b, c.c, m);
        expectMatrixNear(m, c.expected);
    }
}

// The order is Rz(-a) * Rx(b) * Ry(c), so a point is turned about y first and about z last. The
// angles include negative ones and some beyond 90 degrees.
TEST(MatrixFromAngles, EqualsProductOfAxisRotations) {
    const float triples[][3] = {{0.3f, -0.7f, 1.1f}, {2.5f, 0.4f, -2.0f}, {-1.2f, 3.0f, 0.05f}};
    for (const auto& t : triples) {
        const float a = t[0], b = t[1], c = t[2];
        SCOPED_TRACE(testing::Message() << a << " " << b << " " << c);
        Matrix rzNegA;
        matRotationZ(a, rzNegA);
        const Matrix rx = {1, 0, 0, 0, 0, std::cos(b), -std::sin(b), 0, 0, std::sin(b), std::cos(b), 0};
        const Matrix ry = {std::cos(c), 0, std::sin(c), 0, 0, 1, 0, 0, -std::sin(c), 0, std::cos(c), 0};
        Matrix expected;
        // Built from the right: x times y first, then the z rotation in front. The second product
        // writes over its own second operand.
        matMultiply(rx, ry, expected);
        matMultiply(rzNegA, expected, expected);

        Matrix m;
        matFromAngles(a, b, c, m);
        expectMatrixNear(m, elementsOf(expected));
    }
}

TEST(MatrixToMatrix4x4, LinearPartTransposedTranslationInPlace) {
    const Matrix m = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    Matrix4x4 g;
    std::fill(std::begin(g.m), std::end(g.m), 7.0f);
    // Each row of the 3x4 matrix becomes four consecutive floats with a 0 behind them, and since
    // the 4x4 matrix is stored by columns, that transposes the linear part. The translation 4, 8,
    // 12 goes to indices 12 to 14 and the last element becomes 1.
    matToMatrix4x4(m, g);
    const float expected[16] = {1, 2, 3, 0, 5, 6, 7, 0, 9, 10, 11, 0, 4, 8, 12, 1};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(g[i], expected[i]) << "element " << i;
}

TEST(MatrixPrint, WritesBlankLineAndThreeRowsToLog) {
    // Gives the log a directory of its own before anything is printed; the file is read back under
    // its relative name below.
    qvtest::ScopedTempDir dir;
    // The values probe the format of ten places with three decimals: 0.0004 rounds to 0.000,
    // -0.0006 to -0.001, and 123456.789 fills the field completely.
    matPrint({1, -2.5f, 3.25f, 1000, 0, 0.0004f, -0.0006f, 7, 123456.789f, 0, 0, -1});
    const std::string expected =
        "\n\n"
        "xx:     1.000 xy:    -2.500 xz:     3.250 xw:  1000.000\n"
        "yx:     0.000 yy:     0.000 yz:    -0.001 yw:     7.000\n"
        "zx: 123456.789 zy:     0.000 zz:     0.000 zw:    -1.000\n";
    const std::string log = qvtest::readFile("program.log");
    // Only the end of the log is compared, since other text may come before it. The size check
    // keeps the unsigned subtraction below from wrapping round.
    ASSERT_GE(log.size(), expected.size());
    EXPECT_EQ(log.substr(log.size() - expected.size()), expected);
}

// ---------------------------------------------------------------- 4x4 matrices

const Matrix4x4 kCounting = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};
// Zeros and small numbers make the product easy to follow by hand, and its columns all differ so
// that a transposed multiplication shows.
const Matrix4x4 kSparse = {{2, 0, 1, 0, 0, 1, 0, 3, 1, 0, 0, 1, 0, 2, 1, 1}};
// The first column of the right matrix is (2,0,1,0), so the first column here is twice (1,2,3,4)
// plus (9,10,11,12), which is 11 14 17 20.
const Matrix4x4 kCountingTimesSparse = {{11, 14, 17, 20, 44, 48, 52, 56, 14, 16, 18, 20, 32, 36, 40, 44}};

TEST(Matrix4x4Multiply, ColumnMajorProduct) {
    Matrix4x4 out;
    mat4Multiply(kCounting, kSparse, out);
    expectMat4Near(out, kCountingTimesSparse, 0);

    // Translation times scale scales first; the other order scales the
    // translation as well.
    const Matrix4x4 translate = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1}};
    const Matrix4x4 scale = {{2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1}};
    // The translation keeps its 1 2 3 here because the scale acts before it. In the other order it
    // is scaled as well and becomes 2 6 12.
    mat4Multiply(translate, scale, out);
    expectMat4Near(out, {{2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 1, 2, 3, 1}}, 0);
    mat4Multiply(scale, translate, out);
    expectMat4Near(out, {{2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 2, 6, 12, 1}}, 0);
}

// As with the 3x4 product, either operand may be the output, so the result has to be complete
// before an operand is overwritten.
TEST(Matrix4x4Multiply, OutputMayAliasEitherInput) {
    Matrix4x4 a = kCounting, b = kSparse;
    mat4Multiply(a, b, a);
    expectMat4Near(a, kCountingTimesSparse, 0);
    a = kCounting;
    mat4Multiply(a, b, b);
    expectMat4Near(b, kCountingTimesSparse, 0);
}

TEST(Matrix4x4TransformPoint, IgnoresFourthRowAndMayWorkInPlace) {
    Vector3 v = {1, 2, 3};
    Vector3 out;
    // x is 1*1 + 5*2 + 9*3 + 13 = 51. The fourth row would give 72, but it is neither used nor
    // divided by, so this function does not perform a perspective division.
    mat4TransformPoint(kCounting, v, out);
    expectVectorNear(out, {51, 58, 65}, 0);
    mat4TransformPoint(kCounting, v, v);
    expectVectorNear(v, {51, 58, 65}, 0);
}

TEST(Matrix4x4Inverse, KnownInverses) {
    struct Case {
        const char* name;
        Matrix4x4 g, inverse;
    };
    // The permutation has only zeros on its diagonal, so elimination cannot begin without
    // exchanging rows. In the last case the inverse translation is the old one (4,6,8) taken
    // through the inverse linear part and negated: (-3,2,-4).
    const Case cases[] = {
        {"identity", kIdentity4, kIdentity4},
        {"translation",
         {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1}},
         {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -1, -2, -3, 1}}},
        {"scale",
         {{2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 8, 0, 0, 0, 0, 1}},
         {{0.5f, 0, 0, 0, 0, 0.25f, 0, 0, 0, 0, 0.125f, 0, 0, 0, 0, 1}}},
        {"permutation with zero diagonal",
         {{0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0}},
         {{0, 1, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 1, 0}}},
        {"scaled rotation about z with translation",
         {{0, 2, 0, 0, -2, 0, 0, 0, 0, 0, 2, 0, 4, 6, 8, 1}},
         {{0, -0.5f, 0, 0, 0.5f, 0, 0, 0, 0, 0, 0.5f, 0, -3, 2, -4, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Matrix4x4 out;
        // Filled with 7 so that each element, the constant ones included, has to be written.
        std::fill(std::begin(out.m), std::end(out.m), 7.0f);
        mat4Inverse(c.g, out);
        expectMat4Near(out, c.inverse);
    }
}

TEST(Matrix4x4Inverse, DenseMatricesNeedingPivotsInvertBothWays) {
    // The second matrix starts with 0.001, a poor divisor for elimination in floats, and the third
    // with 0, an impossible one. A larger element has to be chosen as pivot to stay within the
    // tolerance.
    const Matrix4x4 cases[] = {
        // A perspective projection (fov 60 degrees, aspect 4:3, near 1, far 100).
        {{1.2990381f, 0, 0, 0, 0, 1.7320508f, 0, 0, 0, 0, -1.020202f, -1, 0, 0, -2.020202f, 0}},
        {{1e-3f, 4, -2, 1, 3, 0, 5, 2, -1, 2, 0.5f, 7, 6, -3, 1, 0}},
        {{0, 1, 2, 3, 1, 0, 3, 2, 2, 3, 0, 1, 3, 2, 1, 0.25f}},
    };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        Matrix4x4 inverse, product;
        mat4Inverse(cases[i], inverse);
        // Checked from both sides by multiplying back, since these inverses are not simple enough
        // to list.
        mat4Multiply(cases[i], inverse, product);
        expectMat4Near(product, kIdentity4, 1e-5f);
        mat4Multiply(inverse, cases[i], product);
        expectMat4Near(product, kIdentity4, 1e-5f);

        Matrix4x4 inPlace = cases[i];
        // The same steps must run on the same numbers, so the in-place result has to be equal to
        // the last bit.
        mat4Inverse(inPlace, inPlace);
        expectMat4Near(inPlace, inverse, 0);
    }
}

TEST(Matrix4x4Inverse, SingularMatrixGivesIdentity) {
    struct Case {
        const char* name;
        Matrix4x4 g;
    };
    // The causes differ so that the missing pivot turns up at different stages: at once for the
    // zero matrix, later for equal rows or columns.
    const Case cases[] = {
        // Rows 0 and 2 equal (element (r, c) at index 4c + r).
        {"two equal rows", {{1, 5, 1, 2, 2, 6, 2, 3, 3, 7, 3, 9, 4, 8, 4, 1}}},
        {"two equal columns", {{1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 0, 1, 0, 1}}},
        {"zero column", {{1, 2, 3, 4, 0, 0, 0, 0, 5, 6, 7, 8, 9, 1, 2, 3}}},
        {"zero matrix", {{0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Matrix4x4 out;
        std::fill(std::begin(out.m), std::end(out.m), 7.0f);
        mat4Inverse(c.g, out);
        // Exact, because nothing of the interrupted elimination may reach the output. The identity
        // is also the inverse of itself, so the output alone does not tell a caller that the
        // matrix was singular.
        expectMat4Near(out, kIdentity4, 0);

        Matrix4x4 inPlace = c.g;
        // In place, the singular matrix is replaced by the identity and its old contents are lost.
        mat4Inverse(inPlace, inPlace);
        expectMat4Near(inPlace, kIdentity4, 0);
    }
}

// ---------------------------------------------------------------- quaternions

TEST(QuatMultiply, HamiltonProducts) {
    struct Case {
        const char* name;
        Quaternion a, b, expected;
    };
    // The unit products fix the sign convention: i times j is k, and the reverse order gives -k.
    // In the general case w is 1*5 - 2*6 - 3*7 - 4*8 = -60, with all numbers whole and therefore
    // exact.
    const Case cases[] = {
        {"i j = k", {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}},
        {"j i = -k", {0, 0, 1, 0}, {0, 1, 0, 0}, {0, 0, 0, -1}},
        {"j k = i", {0, 0, 1, 0}, {0, 0, 0, 1}, {0, 1, 0, 0}},
        {"k i = j", {0, 0, 0, 1}, {0, 1, 0, 0}, {0, 0, 1, 0}},
        {"i i = -1", {0, 1, 0, 0}, {0, 1, 0, 0}, {-1, 0, 0, 0}},
        {"1 q = q", kIdentityQ, kGeneralQ, kGeneralQ},
        {"q 1 = q", kGeneralQ, kIdentityQ, kGeneralQ},
        {"general", {1, 2, 3, 4}, {5, 6, 7, 8}, {-60, 12, 30, 24}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Quaternion out = {7, 7, 7, 7};
        quatMultiply(c.a, c.b, out);
        expectQuatNear(out, c.expected, 0);

        // Each component of the product needs all four of both operands, so writing one early
        // would spoil the rest. Both operands are tried as the output.
        Quaternion a = c.a, b = c.b;
        quatMultiply(a, b, a);
        expectQuatNear(a, c.expected, 0);
        a = c.a;
        quatMultiply(a, b, b);
        expectQuatNear(b, c.expected, 0);
    }
}

TEST(QuatFromAxisAngle, HalfAngleAndUnnormalisedAxis) {
    struct Case {
        Vector3 axis;
        float angle;
        Quaternion expected;
    };
    // The axis is multiplied by the sine of the half angle without being normalised: (0,2,0) at 90
    // degrees gives y = 2 * 0.7071, longer than a unit quaternion.
    const Case cases[] = {
        {{0, 0, 1}, 0, {1, 0, 0, 0}},
        {{0, 0, 1}, kPi, {0, 0, 0, 1}},
        {{1, 0, 0}, kPi / 2, {kC45, kC45, 0, 0}},
        {{0, 2, 0}, kPi / 2, {kC45, 0, 2 * kC45, 0}},
        {{1, 1, 0}, -kPi / 2, {kC45, -kC45, -kC45, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        expectQuatNear(quatFromAxisAngle(c.axis, c.angle), c.expected);
    }
}

TEST(QuatExp, ExponentialOfPureQuaternions) {
    struct Case {
        Quaternion g, expected;
    };
    // For (0.3,0.4) the length theta is 0.5, so w is cos 0.5 = 0.8776 and the vector is multiplied
    // by sin 0.5 / 0.5 = 0.9589. With a zero vector that quotient would be 0 / 0, yet the identity
    // is required.
    const Case cases[] = {
        {{0, 0, 0, 0}, {1, 0, 0, 0}},
        {{7, 0, 0, 0}, {1, 0, 0, 0}},  // w is ignored
        {{0, kPi / 2, 0, 0}, {0, 1, 0, 0}},
        {{5, 0, 0.3f, 0.4f}, {0.87758256f, 0, 0.28765532f, 0.38354043f}},  // theta 0.5
    };
    for (const Case& c : cases) {
        Quaternion out = {7, 7, 7, 7};
        quatExp(c.g, out);
        expectQuatNear(out, c.expected);
        // The length must be taken from the old components before any of them is replaced.
        Quaternion inPlace = c.g;
        quatExp(inPlace, inPlace);
        expectQuatNear(inPlace, c.expected);
    }
}

TEST(QuatLnDif, LogarithmOfDifference) {
    struct Case {
        const char* name;
        Quaternion a, b, expected;
    };
    // The result holds half the turning angle along the axis, so 90 degrees about z gives pi / 4.
    // For a half turn the dot product is 0 and the ratio under the arctangent has no finite value,
    // but pi / 2 is still expected.
    const Case cases[] = {
        {"equal", kGeneralQ, kGeneralQ, {0, 0, 0, 0}},
        {"identity to 90 about z", kIdentityQ, kRotZ90, {0, 0, 0, kPi / 4}},
        {"90 to 180 about z", kRotZ90, {0, 0, 0, 1}, {0, 0, 0, kPi / 4}},
        {"negative dot takes the shorter way", kIdentityQ, negated(kRotZ90), {0, 0, 0, kPi / 4}},
        {"half turn", kIdentityQ, {0, 0, 0, 1}, {0, 0, 0, kPi / 2}},
        // The angle uses dot(a, b) rather than the scalar of a^-1 * b:
        // atan((0.5 * sin 45) / (2 * cos 45)) = atan(0.25).
        {"non-unit first operand", {2, 0, 0, 0}, kRotZ90, {0, 0, 0, 0.24497866f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Quaternion out = {7, 7, 7, 7};
        quatLnDif(c.a, c.b, out);
        expectQuatNear(out, c.expected);

        // The output may be either operand here too, and the operands are restored between the two
        // calls.
        Quaternion a = c.a, b = c.b;
        quatLnDif(a, b, a);
        expectQuatNear(a, c.expected);
        a = c.a;
        quatLnDif(a, b, b);
        expectQuatNear(b, c.expected);
    }
}

TEST(QuatLnDif, ExponentialUndoesIt) {
    // All pairs have a dot product of 0 or more. With a negative one the logarithm takes the
    // shorter way and the way back would end at the negated b.
    const Quaternion pairs[][2] = {
        {kIdentityQ, kRotZ90},
        {kGeneralQ, kRotZ90},
        {kRotZ90, {0.18257419f, 0.36514837f, 0.54772256f, 0.73029674f}},
        {kIdentityQ, {0, 0.6f, 0, 0.8f}},  // a half turn: dot(a, b) = 0
    };
    for (const auto& pair : pairs) {
        Quaternion log, step, b;
        quatLnDif(pair[0], pair[1], log);
        quatExp(log, step);
        // The step goes on the right, because the logarithm belongs to the inverse of a times b.
        // With the factors exchanged, the pairs with different axes would fail.
        quatMultiply(pair[0], step, b);
        expectQuatNear(b, pair[1]);
    }
}

// Shared by both interpolation tests, so the same inputs can be given different expected results.
// `spin` counts additional full turns on the way from a to b.
struct SlerpCase {
    const char* name;
    Quaternion a, b;
    float t, spin;
    Quaternion expected;
};

TEST(QuatSlerpShortest, InterpolatesAlongShorterArc) {
    // Halfway to 90 degrees is 45, and a quaternion holds half of that: cos and sin of 22.5. With
    // one spin the rotation is 225 degrees and the half angle 112.5, which gives -0.3827 and
    // 0.9239. At the end of a spin the result is the negated b, the same rotation with the
    // opposite sign.
    const SlerpCase cases[] = {
        {"t = 0", kIdentityQ, kRotZ90, 0, 0, kIdentityQ},
        {"t = 1", kIdentityQ, kRotZ90, 1, 0, kRotZ90},
        {"halfway", kIdentityQ, kRotZ90, 0.5f, 0, {kC22, 0, 0, kS22}},
        {"negative dot flips b", kIdentityQ, negated(kRotZ90), 0.5f, 0, {kC22, 0, 0, kS22}},
        {"q and -q", kGeneralQ, negated(kGeneralQ), 0.5f, 0, kGeneralQ},
        {"q and -q at a quarter", kGeneralQ, negated(kGeneralQ), 0.25f, 0, kGeneralQ},
        // One spin: halfway between 0 and 90 + 360 degrees is 225 degrees.
        {"one spin halfway", kIdentityQ, kRotZ90, 0.5f, 1, {-kS22, 0, 0, kC22}},
        {"one spin at the end", kIdentityQ, kRotZ90, 1, 1, negated(kRotZ90)},
        {"equal keys with spin stay", kRotZ90, kRotZ90, 0.5f, 1, kRotZ90},
        {"linear branch keeps length", {2, 0, 0, 0}, {2, 0, 0, 0}, 0.3f, 0, {2, 0, 0, 0}},
    };
    for (const SlerpCase& c : cases) {
        SCOPED_TRACE(c.name);
        Quaternion out = {7, 7, 7, 7};
        quatSlerpShortest(c.a, c.b, c.t, c.spin, out);
        expectQuatNear(out, c.expected);

        // Interpolation reads both keys for every component, so in-place use must give the same
        // result with either key as the output.
        Quaternion a = c.a, b = c.b;
        quatSlerpShortest(a, b, c.t, c.spin, a);
        expectQuatNear(a, c.expected);
        a = c.a;
        quatSlerpShortest(a, b, c.t, c.spin, b);
        expectQuatNear(b, c.expected);
    }
}

TEST(QuatSlerp, InterpolatesWithoutArcTest) {
    // Without the sign test, the negated key lies 135 degrees away instead of 45, and halfway is
    // at -67.5: (0.3827,-0.9239). Opposite keys have no unique arc and are blended linearly,
    // 0.75*q - 0.25*q = 0.5*q, so the result is not a unit quaternion and vanishes at one half.
    const SlerpCase cases[] = {
        {"halfway", kIdentityQ, kRotZ90, 0.5f, 0, {kC22, 0, 0, kS22}},
        // The long way from 0 to -270 degrees passes -135 degrees.
        {"negative dot takes the long arc", kIdentityQ, negated(kRotZ90), 0.5f, 0, {kS22, 0, 0, -kC22}},
        {"q and -q cancel", kGeneralQ, negated(kGeneralQ), 0.5f, 0, {0, 0, 0, 0}},
        {"q and -q blend linearly", kGeneralQ, negated(kGeneralQ), 0.25f, 0, {0.25f, 0.25f, -0.25f, 0.25f}},
        {"one spin halfway", kIdentityQ, kRotZ90, 0.5f, 1, {-kS22, 0, 0, kC22}},
        {"equal keys with spin stay", kGeneralQ, kGeneralQ, 0.5f, 1, kGeneralQ},
    };
    for (const SlerpCase& c : cases) {
        SCOPED_TRACE(c.name);
        Quaternion out = {7, 7, 7, 7};
        quatSlerp(c.a, c.b, c.t, c.spin, out);
        expectQuatNear(out, c.expected);

        // The same in-place checks as for the shorter-arc version; b is still unchanged when the
        // second call uses it as both input and output.
        Quaternion a = c.a, b = c.b;
        quatSlerp(a, b, c.t, c.spin, a);
        expectQuatNear(a, c.expected);
        a = c.a;
        quatSlerp(a, b, c.t, c.spin, b);
        expectQuatNear(b, c.expected);
    }
}

}  // namespace
