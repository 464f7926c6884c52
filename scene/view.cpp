// Scene views (cameras): the projection and look-at set-up with the matrices
// read back from OpenGL, and the frustum and distance tests of the culling.
#include "scene/view.h"

#include <GL/gl.h>
#include <GL/glu.h>

namespace {

// Squared distances are capped here; no box is reported farther away.
constexpr float kFarthestDistance = 1e8f;

// Which bound each corner takes in x, y and z (0 = min, 1 = max): the min z
// face counter-clockwise from (min x, min y), then the max z face likewise.
constexpr int kCorners[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};

Vector3 boxCorner(const Vector3& lo, const Vector3& hi, int i) {
    return {kCorners[i][0] ? hi.x : lo.x, kCorners[i][1] ? hi.y : lo.y, kCorners[i][2] ? hi.z : lo.z};
}

}  // namespace

void View::applyView() {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(fov, aspect, nearPlane, farPlane);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    gluLookAt(eye.x, eye.y, eye.z, target.x, target.y, target.z, up.x, up.y, up.z);
    glGetFloatv(GL_MODELVIEW_MATRIX, modelview.m);
    glGetFloatv(GL_PROJECTION_MATRIX, projection.m);
    mat4Multiply(projection, modelview, viewProjection);
}

bool View::isBoxVisible(const Vector3& boundsMin, const Vector3& boundsMax, const Matrix& worldMatrix) {
    Matrix4x4 placement;
    matToMatrix4x4(worldMatrix, placement);
    Matrix4x4 m;
    mat4Multiply(viewProjection, placement, m);

    // Outcodes: 1 right of x = w, 2 left of x = -w, 4 above, 8 below,
    // 16 beyond the far plane, 32 in front of the near plane. A plane that
    // every corner lies outside keeps its bit through the AND.
    int common = 255;
    for (int i = 0; i < 8; ++i) {
        Vector3 c = boxCorner(boundsMin, boundsMax, i);
        for (int row = 0; row < 4; ++row)
            scratch[row] = m[row] * c.x + m[4 + row] * c.y + m[8 + row] * c.z + m[12 + row];
        const float x = scratch[0], y = scratch[1], z = scratch[2], w = scratch[3];
        int code = 0;
        if (x > w) code |= 1;
        if (x < -w) code |= 2;
        if (y > w) code |= 4;
        if (y < -w) code |= 8;
        if (z > w) code |= 16;
        if (z < -w) code |= 32;
        common &= code;
    }
    return common == 0;
}

float View::nearestCornerDistance(const Vector3& boundsMin, const Vector3& boundsMax,
                                  const Matrix& worldMatrix) const {
    Matrix4x4 placement;
    matToMatrix4x4(worldMatrix, placement);
    Matrix4x4 toLocal;
    mat4Inverse(placement, toLocal);
    Vector3 localEye;
    mat4TransformPoint(toLocal, eye, localEye);

    float nearest = kFarthestDistance;
    for (int i = 0; i < 8; ++i) {
        Vector3 d = boxCorner(boundsMin, boundsMax, i) - localEye;
        float distance = vecDot(d, d);
        if (distance < nearest) nearest = distance;
    }
    return nearest;
}
