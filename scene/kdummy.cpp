// Keyframer dummy nodes: invisible frames that other nodes use as parents,
// named "$$$DUMMY" and told apart by their instance names.
#include "scene/kdummy.h"

#include <lib3ds/node.h>

#include "scene/engine.h"
#include "scene/splines.h"

namespace {
// Evaluates position, rotation and scale tracks for a node and combines them into one matrix on
// request. DummyNode wraps a NodeTransform, building its tracks on construction and freeing them
// on destruction.
constexpr const char* kModule = "kdummy";
}

void NodeTransform::create(const Lib3dsNode* record) {
    // A node without a rotation track keeps this identity for good, so matrix() is usable even
    // before the first update.
    matIdentity(rotation);
    const Lib3dsObjectData& data = record->data.object;
    if (data.pos_track.keyL) positionTrack = trackCreateVector(&data.pos_track);
    if (data.rot_track.keyL) rotationTrack = trackCreateRotation(&data.rot_track);
    if (data.scl_track.keyL) scaleTrack = trackCreateVector(&data.scl_track);
}

void NodeTransform::release() {
    trackFree(positionTrack);
    trackFree(rotationTrack);
    trackFree(scaleTrack);
    // Cleared pointers make a later update keep the last values instead of evaluating freed
    // tracks.
    positionTrack = rotationTrack = scaleTrack = nullptr;
}

void NodeTransform::update(float frame) {
    if (positionTrack) position = trackEvalVector(frame, positionTrack);
    if (rotationTrack) trackEvalRotation(frame, rotationTrack, rotation);
    if (scaleTrack) scale = trackEvalVector(frame, scaleTrack);
}

Matrix NodeTransform::matrix() const { return nodeMatrix(position, scale, rotation); }

DummyNode::DummyNode(const Lib3dsNode* record_) {
    if (!record_) fatalError(__LINE__, kModule, "Null pointer !");
    record = record_;
    transform.create(record);
}

DummyNode::~DummyNode() { transform.release(); }
