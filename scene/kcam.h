// Keyframer camera nodes: animate a scene camera's eye, target, field of
// view and roll.
#pragma once

#include "diag/misc.h"
#include "math/vector3.h"

struct Lib3dsNode;
struct Track;
struct View;
class PLAYER_3DS;

// Up vector of a camera rolled by `roll` degrees: (-sin r, 0, cos r).
Vector3 cameraUp(float roll);

// A camera node bound to the scene camera of the same name. The records stay
// owned by the scene's 3DS data; the node owns its tracks.
class CameraNode : public Tracked {
public:
    // Fatal "Null pointer !" without a record or cameras, or when no camera
    // has the record's name. `targetRecord` is the camera's target node
    // (may be null: the target then stays where the camera record put it).
    CameraNode(View* cameras, int cameraCount, const Lib3dsNode* record, const Lib3dsNode* targetRecord);
    ~CameraNode();
    CameraNode(const CameraNode&) = delete;
    CameraNode& operator=(const CameraNode&) = delete;

    void update(float frame);
    void apply(PLAYER_3DS& scene);

    View* view;
    const Lib3dsNode* record;
    const Lib3dsNode* targetRecord;
    Track* positionTrack = nullptr;
    Track* targetTrack = nullptr;
    Track* fovTrack = nullptr;
    Track* rollTrack = nullptr;
    Vector3 position{};
    Vector3 target{};
    float fov = 0.0f;
    float roll = 0.0f;
};
