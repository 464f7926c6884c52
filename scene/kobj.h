// Keyframer object nodes: each animates one mesh of the scene by position,
// rotation and scale tracks, follows its parents and may morph the mesh
// between other meshes of the scene.
#pragma once

#include "diag/misc.h"
#include "scene/kdummy.h"

struct Lib3dsNode;
struct Track;
class MeshObject;
class PLAYER_3DS;

class ObjectNode : public Tracked {
public:
    // Binds the mesh with the record's name. Fatal "Null pointer !" without a
    // record or meshes, or when no mesh has the record's name. With morph
    // keys the mesh is prepared for morphing.
    ObjectNode(const Lib3dsNode* record, MeshObject** meshes, int meshCount);
    ~ObjectNode();
    ObjectNode(const ObjectNode&) = delete;
    ObjectNode& operator=(const ObjectNode&) = delete;

    void update(float frame);
    // Places the mesh in the world (through the parents) and morphs it.
    void apply(PLAYER_3DS& scene);

    const Lib3dsNode* record;  // owned by the scene's 3DS data
    MeshObject* mesh;
    NodeTransform transform;
    int morphing = 0;
    Track* morphTrack = nullptr;
    int morphKeyCount = 0;
    const char** morphNames = nullptr;  // per morph key, pointing into the record
    float morphValue = 0.0f;
    float morphFraction = 0.0f;
    const char* morphSource = nullptr;
    const char* morphTarget = nullptr;
};
