// Scene mesh objects: triangle meshes turned into OpenGL vertex arrays in
// their local frame, custom objects drawn by a callback, morphing and drawing.
#pragma once

#include "diag/misc.h"
#include "math/matrix.h"
#include "math/vector3.h"

class Material;

// Bits of MeshObject::renderFlags, set per frame by the scene script's rules.
constexpr unsigned char kMeshUnlit = 1;     // drawn with lighting off
constexpr unsigned char kMeshNoShadow = 2;  // receives no shadow (left out of the shadow passes)
constexpr unsigned char kMeshHidden = 4;    // not drawn at all

// The caller's triangle data, read in place by the MeshObject constructor and
// not kept afterwards. Every array may sit inside larger records (the 3DS
// reader's faces do): a stride is the distance in bytes from one element to
// the next, 0 meaning tightly packed.
struct MeshSource {
    int vertexCount = 0;
    const float* points = nullptr;  // x, y, z per vertex, in 3DS world space
    int pointStride = 0;
    // u, v per vertex; null or a count of 0 when the mesh has no texture
    // coordinates. Only the first texCoordCount vertices have one; any
    // others get (0, 0).
    const float* texCoords = nullptr;
    int texCoordCount = 0;
    int texCoordStride = 0;
    int faceCount = 0;
    // Three vertex indices per face: faces16 when set, else faces32.
    const unsigned short* faces16 = nullptr;
    const unsigned int* faces32 = nullptr;
    int faceStride = 0;
    // One smoothing-group mask per face, may be null. Accepted for
    // completeness; the normals average every face of a vertex regardless.
    const unsigned int* smoothingGroups = nullptr;
    int smoothingStride = 0;
};

// One drawable entry of a scene: a triangle mesh or a custom object.
// Created and destroyed with new (__LINE__, module) / delete; the scene owns
// its meshes. A triangle mesh owns its geometry block and, once prepared for
// morphing, the three saved arrays; it does not own its material. A custom
// object owns nothing. Every failure is fatal (module "globject").
class MeshObject : public Tracked {
public:
    // Draw callback of a custom object; gets the object itself, drawn with
    // its world matrix already applied to the modelview matrix.
    using DrawCallback = void (*)(MeshObject* object);

    // Triangle mesh. `meshMatrix` holds twelve floats in 3DS order: X axis,
    // Y axis, Z axis, origin. The vertices are brought into the local frame
    // of that matrix and the pivot; texture coordinates are stored as
    // (u, -v), or taken from the normal's x and y when the mesh has none.
    // Fatal: a null name "Null pointer !"; an empty mesh (logged with its
    // counts) or a face index >= vertexCount "Bad value !"; missing points,
    // faces or material "Null pointer !".
    MeshObject(const char* name, const MeshSource& source, Material* material, const float meshMatrix[12],
               const Vector3& pivot);
    // Custom object: `data` is its creator's material, which the scene binds
    // and sorts like a mesh material and through which the callback finds
    // its creator. The placement and box come from the creator. Missing
    // data, name or callback is the fatal "Null pointer !".
    MeshObject(Material* data, const char* name, const Matrix& matrix, const Vector3& boundsMin,
               const Vector3& boundsMax, DrawCallback callback);
    ~MeshObject();
    MeshObject(const MeshObject&) = delete;
    MeshObject& operator=(const MeshObject&) = delete;

    // worldMatrix := m.
    void setWorldMatrix(const Matrix& m);
    // Saves the unblended vertices, texture coordinates and normals for
    // morphing; once per mesh, later calls (and custom objects) do nothing.
    void prepareMorph();
    // Blends this mesh (when prepared for morphing, else nothing) between
    // `source` (fraction 0) and `target` (fraction 1), each read from its
    // saved arrays when it has them, else from its live ones, and recomputes
    // the bounding box. Partners without geometry or with a vertex count
    // other than this mesh's are the fatal "Morpher error !".
    void morphBlend(const MeshObject* source, const MeshObject* target, float fraction);
    // Draws the mesh with its world matrix on top of the current modelview
    // matrix; hidden meshes draw nothing. With `bindMaterial` the material is
    // bound for `frame` first. Selects the modelview matrix mode and leaves
    // it selected, unchanged, with the client arrays disabled.
    void drawMesh(bool bindMaterial, float frame);

    int isCustom = 0;                     // 1 = custom object drawn by drawCallback
    DrawCallback drawCallback = nullptr;  // custom objects only
    Matrix meshMatrix{};                  // rows: X, Y, Z axis; w column: origin (triangle meshes)
    Vector3 pivot{};                      // the keyframer node's pivot (triangle meshes)
    Vector3 boundsMin{};                  // local bounding box
    Vector3 boundsMax{};
    int morphReady = 0;                   // 1 once the base arrays below are saved
    float* baseVertices = nullptr;        // unblended copies, owned once morphReady
    float* baseTexCoords = nullptr;
    float* baseNormals = nullptr;
    // Geometry of a triangle mesh, each array on a 16-byte boundary inside
    // one owned block; null for custom objects.
    float* vertices = nullptr;            // x, y, z, 1 per vertex
    float* normals = nullptr;             // x, y, z, 0 per vertex
    float* texCoords = nullptr;           // u, v per vertex
    unsigned int* indices = nullptr;      // three vertex indices per face
    int faceCount = 0;
    int vertexCount = 0;
    Material* material = nullptr;         // not owned; a custom object's creator data
    Matrix worldMatrix{};                 // placement used for drawing
    unsigned char renderFlags = 0;        // kMeshUnlit, kMeshNoShadow, kMeshHidden
    char name[128] = {};                  // at most 127 characters kept

private:
    void* geometryBlock_ = nullptr;  // the tracked block holding the four arrays
};
