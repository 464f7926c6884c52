// Keyframer camera nodes: animate a scene camera's eye, target, field of
// view and roll.
#include "scene/kcam.h"

#include <lib3ds/node.h>

#include <cmath>
#include <cstring>

#include "scene/engine.h"
#include "scene/splines.h"
#include "scene/view.h"

namespace {
// Binds a keyframer record to the scene camera of the same name and drives that camera from its
// tracks. The constructor takes starting values from the camera, update replaces those that have a
// track for the given frame, and apply writes the result into the shared View. Call update before
// apply, or the camera receives the values of the previous frame.
constexpr const char* kModule = "kcam";
constexpr double kDegreesToRadians = 0.017453292519943295;
}  // namespace

Vector3 cameraUp(float roll) {
    // Roll 0 gives (0, 0, 1), and 90 degrees gives (-1, 0, 0).
    float r = static_cast<float>(roll * kDegreesToRadians);
    return {-std::sin(r), 0.0f, std::cos(r)};
}

CameraNode::CameraNode(View* cameras, int cameraCount, const Lib3dsNode* record_, const Lib3dsNode* targetRecord_) {
    if (!record_ || !cameras || cameraCount < 1) fatalError(__LINE__, kModule, "Null pointer !");
    record = record_;
    targetRecord = targetRecord_;
    view = nullptr;
    // The search ends at the first match, so of several cameras with one name only the first is
    // animated.
    for (int i = 0; i < cameraCount && !view; ++i)
        if (std::strcmp(cameras[i].name, record->name) == 0) view = &cameras[i];
    if (!view) fatalError(__LINE__, kModule, "Null pointer !");

    position = view->eye;
    target = view->target;
    fov = view->fov;
    // Undoes cameraUp: an up vector of (-1, 0, 0) gives atan2(1, 0), which is 90 degrees.
    roll = static_cast<float>(std::atan2(-view->up.x, view->up.z) / kDegreesToRadians);
    const Lib3dsCameraData& data = record->data.camera;
    if (data.pos_track.keyL) positionTrack = trackCreateVector(&data.pos_track);
    if (data.fov_track.keyL) fovTrack = trackCreateScalar(&data.fov_track);
    if (data.roll_track.keyL) rollTrack = trackCreateScalar(&data.roll_track);
    if (targetRecord && targetRecord->data.target.pos_track.keyL)
        targetTrack = trackCreateVector(&targetRecord->data.target.pos_track);
}

CameraNode::~CameraNode() {
    trackFree(positionTrack);
    trackFree(targetTrack);
    trackFree(fovTrack);
    trackFree(rollTrack);
}

void CameraNode::update(float frame) {
    if (positionTrack) position = trackEvalVector(frame, positionTrack);
    if (targetTrack) target = trackEvalVector(frame, targetTrack);
    if (fovTrack) fov = trackEvalScalar(frame, fovTrack);
    if (rollTrack) roll = trackEvalScalar(frame, rollTrack);
}

void CameraNode::apply(PLAYER_3DS& scene) {
    char parent[128];
    view->eye = position;
    // The position is relative to the parent node when there is one, so the parent's matrix must
    // already be current for this frame; otherwise the plain value stored above stands.
    if (nodeParentName(record, parent)) matTransformPoint(scene.parentMatrix(parent), position, view->eye);
    view->target = target;
    if (targetRecord && nodeParentName(targetRecord, parent))
        matTransformPoint(scene.parentMatrix(parent), target, view->target);
    view->fov = fov;
    view->up = cameraUp(roll);
}
