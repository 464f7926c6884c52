// Scene views (cameras): the projection and look-at set-up with the matrices
// read back from OpenGL, and the frustum and distance tests of the culling.
#pragma once

#include "diag/misc.h"
#include "math/matrix.h"
#include "math/matrix4x4.h"
#include "math/vector3.h"

// One camera. Plain data with defaults; create single views or arrays with
// new (__LINE__, module) so the defaults apply. Owns nothing and never fails.
struct View : public Tracked {
    Matrix4x4 modelview{};                // read back by applyView
    Matrix4x4 projection{};               // read back by applyView
    alignas(16) Matrix4x4 viewProjection{};  // projection * modelview
    alignas(16) float scratch[4] = {};    // clip coordinates of the culling test
    char name[128] = {};                  // 3DS camera name
    Vector3 eye{};                        // gluLookAt arguments
    Vector3 target{};
    Vector3 up{};
    float nearPlane = 1.0f;
    float farPlane = 2.0f;
    float fov = 45.0f;                    // vertical field of view, degrees
    float aspect = 1.0f;

    // Loads gluPerspective(fov, aspect, nearPlane, farPlane) into the
    // projection matrix and gluLookAt(eye, target, up) into the modelview
    // matrix (each from the identity), reads both back and computes
    // viewProjection. Leaves the modelview matrix mode selected.
    void applyView();
    // True unless every corner of the box (boundsMin..boundsMax placed by
    // worldMatrix) lies outside one and the same clip plane of
    // viewProjection; a box outside several planes at different corners is
    // kept. Uses the view's scratch space.
    bool isBoxVisible(const Vector3& boundsMin, const Vector3& boundsMax, const Matrix& worldMatrix);
    // Smallest squared distance from the eye to a corner of the box, measured
    // in the box's local frame (the eye taken back through worldMatrix);
    // at most 1e8.
    float nearestCornerDistance(const Vector3& boundsMin, const Vector3& boundsMax,
                                const Matrix& worldMatrix) const;
};
