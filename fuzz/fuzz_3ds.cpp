// Fuzz target: .3ds data through the chunk checks and lib3ds's reader, then
// every keyframe track of every node built as the scene nodes build them
// and evaluated at a few frames.
#include <lib3ds/file.h>
#include <lib3ds/mesh.h>
#include <lib3ds/node.h>

#include "fuzz/harness.h"
#include "scene/load3ds.h"
#include "scene/splines.h"

namespace {

// The frames include a negative one, zero, fractions and a million, so tracks are evaluated
// between whole frames as well as at far ends of the range.
const float kFrames[] = {-7.0f, 0.0f, 0.5f, 3.25f, 17.0f, 99.9f, 1e6f};

// Takes over the track and frees it after the last frame, so callers pass a freshly created one
// and keep no pointer to it.
void evaluate(Track* track) {
    Matrix rotation;
    for (float frame : kFrames) {
        switch (track->keyType) {
            // Position and colour tracks are both built by trackCreateVector, so a vector track
            // goes through both evaluators.
            case kTrackVector: trackEvalVector(frame, track); trackEvalColor(frame, track); break;
            case kTrackScalar: trackEvalScalar(frame, track); break;
            default: trackEvalRotation(frame, track, rotation); break;
        }
    }
    trackFree(track);
}

// A track without keys has a null keyL and is skipped, so the builders only ever see tracks with a
// key list.
void vector(const Lib3dsLin3Track& track) {
    if (track.keyL) evaluate(trackCreateVector(&track));
}
void scalar(const Lib3dsLin1Track& track) {
    if (track.keyL) evaluate(trackCreateScalar(&track));
}

// Siblings are walked by the loop and children by recursion, so stack depth grows with the nesting
// of the hierarchy, not with the number of nodes.
void evaluateNodes(const Lib3dsNode* node) {
    for (; node; node = node->next) {
        const Lib3dsNodeData& data = node->data;
        switch (node->type) {
            case LIB3DS_OBJECT_NODE:
                vector(data.object.pos_track);
                if (data.object.rot_track.keyL) evaluate(trackCreateRotation(&data.object.rot_track));
                vector(data.object.scl_track);
                if (data.object.morph_track.keyL) evaluate(trackCreateMorph(&data.object.morph_track));
                break;
            case LIB3DS_CAMERA_NODE:
                vector(data.camera.pos_track);
                scalar(data.camera.fov_track);
                scalar(data.camera.roll_track);
                break;
            case LIB3DS_TARGET_NODE: vector(data.target.pos_track); break;
            case LIB3DS_LIGHT_NODE:
                vector(data.light.pos_track);
                vector(data.light.col_track);
                scalar(data.light.hotspot_track);
                scalar(data.light.falloff_track);
                scalar(data.light.roll_track);
                break;
            case LIB3DS_SPOT_NODE: vector(data.spot.pos_track); break;
            default: break;
        }
        // Runs for every node type, including those the switch ignores, so tracks below such a
        // node are still reached.
        evaluateNodes(node->childs);
    }
}

// What the loader promises beyond lib3ds.
void checkMeshes(const Lib3dsFile* file) {
    // Texture coordinates are either absent or one per point, and face corners index existing
    // points: with 8 points, corner 7 passes and 8 traps.
    for (const Lib3dsMesh* mesh = file->meshes; mesh; mesh = mesh->next) {
        if (mesh->texels != 0 && mesh->texels != mesh->points) __builtin_trap();
        for (Lib3dsDword i = 0; i < mesh->faces; ++i)
            for (Lib3dsWord point : mesh->faceL[i].points)
                if (point >= mesh->points) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::initHarness(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // An exact-size copy: any read past the data is outside the allocation.
    std::vector<unsigned char> bytes(data, data + size);
    Lib3dsFile* file = load3dsBuffer(bytes.data(), static_cast<long>(size), "fuzz.3ds");
    if (!file) return 0;
    checkMeshes(file);
    // A fatal error ends only the lambda, since runInput catches it and returns, so the file is
    // freed below either way.
    fuzz::runInput([file] { evaluateNodes(file->nodes); });
    lib3ds_file_free(file);
    return 0;
}
