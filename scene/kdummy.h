// Keyframer dummy nodes: invisible frames that other nodes use as parents,
// named "$$$DUMMY" and told apart by their instance names.
#pragma once

#include "diag/misc.h"
#include "math/matrix.h"
#include "math/vector3.h"

struct Lib3dsNode;
struct Track;

// Position, rotation and scale tracks shared by object and dummy nodes, with
// their evaluated values (identity placement before the first update).
struct NodeTransform {
    Track* positionTrack = nullptr;
    Track* rotationTrack = nullptr;
    Track* scaleTrack = nullptr;
    Matrix rotation{};
    Vector3 position{0.0f, 0.0f, 0.0f};
    Vector3 scale{1.0f, 1.0f, 1.0f};

    // Builds the tracks the object-node record has.
    void create(const Lib3dsNode* record);
    void release();
    void update(float frame);
    // nodeMatrix of the evaluated values.
    Matrix matrix() const;
};

class DummyNode : public Tracked {
public:
    // Fatal "Null pointer !" without a record.
    explicit DummyNode(const Lib3dsNode* record);
    ~DummyNode();
    DummyNode(const DummyNode&) = delete;
    DummyNode& operator=(const DummyNode&) = delete;

    void update(float frame) { transform.update(frame); }

    const Lib3dsNode* record;  // owned by the scene's 3DS data
    NodeTransform transform;
};
