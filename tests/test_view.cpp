// Tests of camera views on the offscreen driver: defaults and alignment, the
// matrices applyView leaves in GL and reads back, the box outcode test and
// the nearest-corner distance of placed meshes.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "material/material.h"
#include "math/matrix.h"
#include "scene/globject.h"
#include "scene/view.h"
#include "support/offscreen_driver.h"
#include "support/test_util.h"

using namespace qvtest;

namespace {

constexpr double kDegrees = 3.14159265358979323846 / 180.0;

Matrix4x4 perspective(double fov, double aspect, double zNear, double zFar) {
    Matrix4x4 m{};
    double f = 1.0 / std::tan(fov * kDegrees / 2.0);
    m[0] = static_cast<float>(f / aspect);
    m[5] = static_cast<float>(f);
    m[10] = static_cast<float>((zFar + zNear) / (zNear - zFar));
    m[11] = -1.0f;
    m[14] = static_cast<float>(2.0 * zFar * zNear / (zNear - zFar));
    return m;
}

Vector3 normalised(const Vector3& v) { return v * (1.0f / std::sqrt(vecDot(v, v))); }

// Rows: side, up, backwards; then the eye moved to the origin.
Matrix4x4 lookAt(const Vector3& eye, const Vector3& target, const Vector3& up) {
    Vector3 f = normalised(target - eye);
    Vector3 s = normalised(vecCross(f, up));
    Vector3 u = vecCross(s, f);
    const Vector3 rows[3] = {s, u, -f};
    Matrix4x4 m{};
    for (int r = 0; r < 3; ++r) {
        m[r] = rows[r].x;
        m[4 + r] = rows[r].y;
        m[8 + r] = rows[r].z;
        m[12 + r] = -vecDot(rows[r], eye);
    }
    m[15] = 1.0f;
    return m;
}

void expectMatrixNear(const float* actual, const Matrix4x4& expected) {
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(actual[i], expected[i], 1e-5f * (1.0f + std::fabs(expected[i]))) << i;
}

std::vector<float> glMatrix(GLenum which) {
    std::vector<float> m(16);
    glGetFloatv(which, m.data());
    return m;
}

// (x, y, z, w) of `point` through the view's combined matrix.
std::vector<float> clip(const View& view, const Vector3& p) {
    std::vector<float> c(4);
    for (int r = 0; r < 4; ++r)
        c[r] = view.viewProjection[r] * p.x + view.viewProjection[4 + r] * p.y + view.viewProjection[8 + r] * p.z +
               view.viewProjection[12 + r];
    return c;
}

// Uniform scale, then translation.
Matrix placement(float scale, const Vector3& at) { return {scale, 0, 0, at.x, 0, scale, 0, at.y, 0, 0, scale, at.z}; }

// Turned about z so that local x points along the unit direction (dx, dy)
// once the placement goes through matToMatrix4x4 (which takes the rows of
// the linear part as columns), then moved to `at`.
Matrix turned(float dx, float dy, const Vector3& at) { return {dx, dy, 0, at.x, -dy, dx, 0, at.y, 0, 0, 1, at.z}; }

class ViewTest : public ::testing::Test {
protected:
    ScopedTempDir dir_;
    OffscreenDriver driver_{64, 64};
};

}  // namespace

TEST(ViewRecordTest, StartsWithTheCameraDefaultsAndAlignedWorkSpace) {
    View* views = new (__LINE__, "test") View[3];
    View local;
    const View* all[] = {&views[0], &views[1], &views[2], &local};
    for (const View* v : all) {
        EXPECT_EQ(v->nearPlane, 1.0f);
        EXPECT_EQ(v->farPlane, 2.0f);
        EXPECT_EQ(v->fov, 45.0f);
        EXPECT_EQ(v->aspect, 1.0f);
        EXPECT_EQ(v->name[0], '\0');
        EXPECT_EQ(v->eye.x + v->eye.y + v->eye.z + v->target.z + v->up.y, 0.0f);
        EXPECT_EQ(v->modelview[0] + v->projection[15], 0.0f);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(v->viewProjection.m) % 16, 0u);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(v->scratch) % 16, 0u);
    }
    delete[] views;
}

TEST_F(ViewTest, ApplyViewLoadsAndReadsBackPerspectiveAndLookAt) {
    struct Camera {
        Vector3 eye, target, up;
        float fov, aspect, zNear, zFar;
    };
    const Camera cameras[] = {
        {{0, 0, 10}, {0, 0, 0}, {0, 1, 0}, 45, 1, 1, 2},
        {{3, -4, 5}, {1, 2, -6}, {-0.5f, 0, 0.866f}, 70, 4.0f / 3.0f, 0.5f, 500},
    };
    for (const Camera& c : cameras) {
        SCOPED_TRACE(c.fov);
        // Leftovers on both stacks must not survive.
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glTranslatef(1, 2, 3);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glScalef(2, 2, 2);
        glMatrixMode(GL_TEXTURE);

        View view;
        view.eye = c.eye;
        view.target = c.target;
        view.up = c.up;
        view.fov = c.fov;
        view.aspect = c.aspect;
        view.nearPlane = c.zNear;
        view.farPlane = c.zFar;
        view.applyView();

        const Matrix4x4 p = perspective(c.fov, c.aspect, c.zNear, c.zFar);
        const Matrix4x4 m = lookAt(c.eye, c.target, c.up);
        expectMatrixNear(view.projection.m, p);
        expectMatrixNear(view.modelview.m, m);
        EXPECT_EQ(glMatrix(GL_PROJECTION_MATRIX), std::vector<float>(view.projection.m, view.projection.m + 16));
        EXPECT_EQ(glMatrix(GL_MODELVIEW_MATRIX), std::vector<float>(view.modelview.m, view.modelview.m + 16));
        GLint mode = 0;
        glGetIntegerv(GL_MATRIX_MODE, &mode);
        EXPECT_EQ(mode, GL_MODELVIEW);

        // The combined matrix takes the target to the middle of the screen
        // and points on the line of sight at the near and far distances to
        // depths -1 and 1.
        const Vector3 forward = normalised(c.target - c.eye);
        for (const auto& [point, depth] : {std::make_pair(c.eye + forward * c.zNear, -1.0f),
                                            std::make_pair(c.eye + forward * c.zFar, 1.0f),
                                            std::make_pair(c.target, 0.0f)}) {
            std::vector<float> q = clip(view, point);
            EXPECT_NEAR(q[0] / q[3], 0.0f, 1e-4f);
            EXPECT_NEAR(q[1] / q[3], 0.0f, 1e-4f);
            if (depth != 0.0f) {
                EXPECT_NEAR(q[2] / q[3], depth, 1e-3f);
            }
        }
    }
}

TEST_F(ViewTest, BoxesAreCulledOnlyWhenAllCornersLieOutsideOnePlane) {
    // Looking down -z from (0, 0, 10) with a 90 degree field of view: at the
    // origin the frustum spans -10..10 in x and y; depth runs from z = 9
    // (near) to z = -10 (far).
    View view;
    view.eye = {0, 0, 10};
    view.up = {0, 1, 0};
    view.fov = 90;
    view.nearPlane = 1;
    view.farPlane = 20;
    view.applyView();

    // A bar 22.6 long, turned so that it runs from (20, 4) to (4, 20) when
    // placed at (12, 12): one end is only right of the frustum, the other
    // only above it, and the whole bar passes outside the corner.
    const float r = std::sqrt(0.5f);
    struct Case {
        const char* what;
        Vector3 boundsMin, boundsMax;
        Matrix world;
        bool visible;
    };
    const Case cases[] = {
        {"inside", {-1, -1, -1}, {1, 1, 1}, placement(1, {0, 0, 0}), true},
        {"beyond the far plane", {-1, -1, -15}, {1, 1, -12}, placement(1, {0, 0, 0}), false},
        {"moved beyond the far plane", {-1, -1, -1}, {1, 1, 1}, placement(1, {0, 0, -30}), false},
        {"moved into view", {-1, -1, 40}, {1, 1, 42}, placement(1, {0, 0, -41}), true},
        {"scaled into view", {20, -1, -1}, {30, 1, 1}, placement(0.1f, {0, 0, 0}), true},
        {"behind the camera", {-1, -1, 11}, {1, 1, 13}, placement(1, {0, 0, 0}), false},
        {"left", {-30, -1, -1}, {-25, 1, 1}, placement(1, {0, 0, 0}), false},
        {"right", {25, -1, -1}, {30, 1, 1}, placement(1, {0, 0, 0}), false},
        {"above", {-1, 25, -1}, {1, 30, 1}, placement(1, {0, 0, 0}), false},
        {"below", {-1, -30, -1}, {1, -25, 1}, placement(1, {0, 0, 0}), false},
        {"around the camera", {-50, -50, -50}, {50, 50, 50}, placement(1, {0, 0, 0}), true},
        {"straddling the corner", {-11.3f, -0.5f, -0.5f}, {11.3f, 0.5f, 0.5f},
         turned(r, -r, {12, 12, 0}), true},
        {"past the corner", {-11.3f, -0.5f, -0.5f}, {11.3f, 0.5f, 0.5f}, turned(r, -r, {30, 30, 0}),
         false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(view.isBoxVisible(c.boundsMin, c.boundsMax, c.world), c.visible) << c.what;
}

TEST_F(ViewTest, NearestCornerDistanceIsMeasuredInTheMeshFrame) {
    // A mesh whose box is the unit cube (widened by 0.001).
    Material material;
    const std::vector<Vector3> points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 1}};
    const unsigned int faces[] = {0, 1, 2, 1, 3, 2};
    MeshSource source;
    source.vertexCount = 4;
    source.points = &points[0].x;
    source.faceCount = 2;
    source.faces32 = faces;
    const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    std::unique_ptr<MeshObject> mesh(new (__LINE__, "test") MeshObject("cube", source, &material, identity, {}));

    struct Case {
        const char* what;
        Matrix world;
        Vector3 eye;
        float distance;
    };
    // Turned a quarter about z (local x along world y) and moved to (5, 0, 0):
    // the eye at (5, 3, 0) is local (3, 0, 0), 2 from the corner (1, 0, 0).
    const Case cases[] = {
        {"untouched", placement(1, {0, 0, 0}), {0.5f, 0.5f, 3}, 0.5f * 0.5f * 2 + 4},
        {"turned and moved", turned(0, 1, {5, 0, 0}), {5, 3, 0}, 4},
        {"scaled: local units", placement(2, {0, 0, 0}), {6, 0, 0}, 4},
        {"inside the box: the nearest corner", placement(1, {0, 0, 0}), {0.9f, 0.8f, 0.9f}, 0.01f + 0.04f + 0.01f},
        {"far away: capped", placement(1, {0, 0, 0}), {0, 0, 1e5f}, 1e8f},
    };
    for (const Case& c : cases) {
        mesh->setWorldMatrix(c.world);
        View view;
        view.eye = c.eye;
        EXPECT_NEAR(view.nearestCornerDistance(mesh->boundsMin, mesh->boundsMax, mesh->worldMatrix), c.distance,
                    0.01f + 1e-6f * c.distance)
            << c.what;
    }
}
