// Keyframer object nodes: each animates one mesh of the scene by position,
// rotation and scale tracks, follows its parents and may morph the mesh
// between other meshes of the scene.
#include "scene/kobj.h"

#include <lib3ds/node.h>

#include <cmath>
#include <cstring>

#include "scene/engine.h"
#include "scene/globject.h"
#include "scene/splines.h"

namespace {
// Binds a keyframer record to the mesh of the same name and drives that mesh in two steps.
// update() evaluates the tracks at a frame and keeps the results in the node; apply() then hands
// them to the mesh as a world matrix and, with morph keys, a blend. Since apply() evaluates no
// track itself, update() has to come first for each frame.
constexpr const char* kModule = "kobj";

int clampIndex(double index, int count) {
    if (index < 0.0) return 0;
    if (index > count - 1) return count - 1;
    return static_cast<int>(index);
}
}  // namespace

ObjectNode::ObjectNode(const Lib3dsNode* record_, MeshObject** meshes, int meshCount) {
    if (!record_ || !meshes || meshCount < 1) fatalError(__LINE__, kModule, "Null pointer !");
    record = record_;
    mesh = nullptr;
    for (int i = 0; i < meshCount && !mesh; ++i)
        if (std::strcmp(meshes[i]->name, record->name) == 0) mesh = meshes[i];
    if (!mesh) fatalError(__LINE__, kModule, "Null pointer !");
    transform.create(record);

    const Lib3dsMorphTrack& morph = record->data.object.morph_track;
    // A non-empty key list guarantees morphKeyCount of at least 1, which morphNames[0] and the
    // clamping in update() rely on.
    if (morph.keyL) {
        morphing = 1;
        morphTrack = trackCreateMorph(&morph);
        for (const Lib3dsMorphKey* key = morph.keyL; key; key = key->next) ++morphKeyCount;
        morphNames = trackedArray<const char*>(morphKeyCount, __LINE__, kModule);
        int i = 0;
        for (const Lib3dsMorphKey* key = morph.keyL; key; key = key->next) morphNames[i++] = key->name;
        morphSource = morphTarget = morphNames[0];
        mesh->prepareMorph();
    }
}

ObjectNode::~ObjectNode() {
    transform.release();
    trackFree(morphTrack);
    if (morphNames) trackedFree(morphNames, __LINE__, kModule);
}

void ObjectNode::update(float frame) {
    transform.update(frame);
    if (!morphing) return;
    float v = trackEvalScalar(frame, morphTrack);
    morphValue = v;
    float fraction = v - std::floor(v);
    morphFraction = fraction < 0.0f ? 0.0f : fraction > 1.0f ? 1.0f : fraction;
    // The track value is a position in the key list: with 4 keys, 1.25 blends a quarter of the way
    // from key 1 to key 2. At 3.4 both indices clamp to 3, so source and target are the same.
    morphSource = morphNames[clampIndex(std::floor(v), morphKeyCount)];
    morphTarget = morphNames[clampIndex(std::ceil(v), morphKeyCount)];
}

void ObjectNode::apply(PLAYER_3DS& scene) {
    Matrix m = transform.matrix();
    char parent[128];
    if (nodeParentName(record, parent)) m = combineWithParent(scene.parentMatrix(parent), m);
    mesh->setWorldMatrix(m);
    if (!morphing) return;

    const ObjectNode* source = nullptr;
    const ObjectNode* target = nullptr;
    // Runs through all nodes even after both are found, so that a duplicate name is fatal; one
    // node may serve as both source and target.
    for (int i = 0; i < scene.objectNodeCount; ++i) {
        const ObjectNode* node = scene.objectNodes[i];
        if (std::strcmp(node->record->name, morphSource) == 0) {
            if (source) fatalError(__LINE__, kModule, "More than one morphSource !");
            source = node;
        }
        if (std::strcmp(node->record->name, morphTarget) == 0) {
            if (target) fatalError(__LINE__, kModule, "More than one morphTarget !");
            target = node;
        }
    }
    if (!source || !target) fatalError(__LINE__, kModule, "No morph source/target !");
    mesh->morphBlend(source->mesh, target->mesh, morphFraction);
}
