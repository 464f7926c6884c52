// The scene engine: one loaded 3D Studio scene (PLAYER_3DS) with its
// materials, lights, meshes, cameras and keyframer nodes, the per-frame
// update of the node hierarchy, and its rendering with culling, fog and
// shadow maps.
#pragma once

#include <GL/gl.h>

#include <memory>

#include "diag/misc.h"
#include "math/matrix.h"
#include "math/vector3.h"
#include "scene/globject.h"
#include "scene/klight.h"
#include "scene/shadowmap.h"
#include "scene/view.h"

struct Lib3dsFile;
struct Lib3dsNode;
class Material;
class ObjectNode;
class DummyNode;
class LightNode;
class CameraNode;

// One entry of the draw list: filled by the render pass.
struct DrawEntry {
    int visible;
    MeshObject* mesh;
    float sortDistance;
};

// A node's placement from its evaluated values: the scale, then the
// rotation, then the position as the translation.
Matrix nodeMatrix(const Vector3& position, const Vector3& scale, const Matrix& rotation);
// `m` placed inside its parent's frame `parent`.
Matrix combineWithParent(const Matrix& parent, const Matrix& m);
// The parent name a keyframer node refers to, as 3DS writes it: a dummy
// parent as "$$$DUMMY.<instance>", other parents by their names. False for a
// node without a parent.
bool nodeParentName(const Lib3dsNode* node, char (&name)[128]);

// The view part (the shadow emitter's camera) comes first; the rest is the
// scene. Created with new (__LINE__, module); every failure while loading is
// fatal, so a constructed scene is complete. The scene owns its shadow-map
// resources, made at the end of loading.
class PLAYER_3DS : public View {
public:
    // Loads the scene at `path` (written as in the scene script), applies
    // its material script (the path with "TEX" for its last three
    // characters, completed with a block for every material it lacks) and
    // loads the textures.
    explicit PLAYER_3DS(const char* path);
    ~PLAYER_3DS();
    PLAYER_3DS(const PLAYER_3DS&) = delete;
    PLAYER_3DS& operator=(const PLAYER_3DS&) = delete;

    // Lookups by exact name, first in array order; null when absent.
    Material* findMaterial(const char* name) const;
    MeshObject* findMesh(const char* name) const;
    Light* findLight(const char* name) const;
    View* findCamera(const char* name) const;
    // currentCamera := the camera of that name, or none.
    void selectCamera(const char* name);

    // Adds a custom object drawn by `callback`; fatal when an object of that
    // name exists already.
    MeshObject* addObject(Material* data, const char* name, const Matrix& matrix, const Vector3& boundsMin,
                          const Vector3& boundsMax, MeshObject::DrawCallback callback);

    // Evaluates every node's tracks at `frame`, then places the meshes,
    // lights and cameras.
    void updateScene(float frame);
    // The world placement of the node that a child names as its parent.
    Matrix parentMatrix(const char* name);

    void setFog(float start, float end, float r, float g, float b);
    void applyFog();
    // Viewport, default state, fog, lights and the current camera.
    void beginScenePass();
    // Culls, sorts and draws every mesh from the current camera.
    void renderScene();
    // What renderScene (`plain`) or renderSceneShadowed leaves for the next
    // frame, without drawing: the camera's matrices, the culled and sorted
    // draw list (its order carries over from frame to frame) and, for a
    // plain render, the sort frame. Fatal without a current camera.
    void prepareScene(bool plain);

    // Shadow maps. createShadowResources runs at the end of loading: it
    // picks the mode (16 bits when the setting asks for it and the driver
    // runs fragment programs, else 8 bits), logs it and makes the textures,
    // the staging buffer and the 16-bit mode's programs; texture names that
    // cannot be had are the fatal "PLAYER_3DS::ShadowMap glGenTextures
    // failed !".
    void createShadowResources();
    // The emitter pass: renders the depth of every opaque or alpha-tested
    // mesh seen from the emitter view (eye, target, up; near below 1 taken
    // as 1, far below 2 as 2, fov limited to 1..180 degrees) into the
    // centre of the shadow map, with polygon offset (slopeScale,
    // shadowOffsetUnits(slopeBias)). Leaves the default state and the
    // viewport of the driver's render size.
    void renderShadowMap(const Vector3& eye, const Vector3& target, const Vector3& up, float nearPlane,
                         float farPlane, float fov, float slopeScale, int slopeBias);
    // The emitter pass without drawing: the emitter view and its matrices,
    // and the draw list culled and sorted for it, as renderShadowMap leaves
    // them.
    void placeShadowEmitter(const Vector3& eye, const Vector3& target, const Vector3& up, float nearPlane,
                            float farPlane, float fov);
    // Eye-linear texture-coordinate generation on the active unit that maps
    // every surface point to the emitter's clip coordinates: content 0 binds
    // the shadow map (bias matrix), content 1 the ramp of the mode (ramp
    // matrix, its first row times 2^shift). Run under the camera's modelview
    // matrix, after renderShadowMap.
    void setShadowTexGen(int content, int shift);
    // Like renderScene, drawn in three stages: opaque and alpha-tested
    // meshes, the shadow stage that darkens what the emitter does not see
    // (fragments whose shadow alpha exceeds alphaBias), then the transparent
    // meshes. Sorts by the sortFrame of the last plain render.
    void renderSceneShadowed(float alphaBias);

    Material** materials = nullptr;  // slot 0: the scene's default material
    int materialCount = 0;
    Light* lights = nullptr;  // omni lights, then spot lights
    int lightCount = 0;
    MeshObject** meshes = nullptr;
    int meshCount = 0;
    View* cameras = nullptr;
    int cameraCount = 0;
    ObjectNode** objectNodes = nullptr;
    int objectNodeCount = 0;
    DummyNode** dummyNodes = nullptr;
    int dummyNodeCount = 0;
    LightNode** lightNodes = nullptr;  // omni nodes, then spot nodes
    int lightNodeCount = 0;
    CameraNode** cameraNodes = nullptr;
    int cameraNodeCount = 0;
    DrawEntry* drawList = nullptr;  // meshCount entries, then as many for sorting
    // While set, the camera renders every mesh as if it saw it, culling
    // none: a draw that should reach every material of the scene.
    bool cullingOff = false;
    View* currentCamera = nullptr;
    float frame = 0.0f;  // stored by updateScene

    int fogEnabled = 0;
    float fogStart = 0.0f;
    float fogEnd = 1.0f;
    float fogColor[3] = {0.0f, 0.0f, 0.0f};

    // Shadow-map resources (names 0 until created).
    int shadowMode = 0;  // kShadowMode16Bit or kShadowMode8Bit
    int shadowMapSize = 0;  // texels a side
    GLuint shadowMapTexture = 0;
    GLuint rampTexture1D = 0;  // 256 texels, GL_INTENSITY8, texel i = i
    GLuint rampTexture2D = 0;  // 256 x 256, GL_LUMINANCE8_ALPHA8, row i column j = (i, j)
    GLenum shadowInternalFormat = 0;
    GLenum shadowFormat = 0;
    GLenum shadowReadType = 0;
    unsigned char* shadowStaging = nullptr;  // shadowMapSize^2 x 2 bytes
    GLuint shadowPrograms[2] = {0, 0};  // the 16-bit mode's two fragment programs (high, low bytes), else 0
    Matrix4x4 emitterProjection{};
    Matrix4x4 emitterModelview{};

private:
    void loadMaterials(const char* path);
    void loadLights();
    void loadMeshes();
    void loadCameras();
    void loadNodes();
    void prepareDrawList();
    // Sorts the whole draw list by the draw order.
    void sortDrawList();
    // Draws the visible entries selected by `stage`, binding each material
    // when it differs from the one bound last.
    void drawEntries(int stage);
    void renderShadowStage(float alphaBias);
    void releaseShadowResources();

    struct FileCloser {
        void operator()(Lib3dsFile* file) const;
    };
    // The 3DS data the nodes keep reading; freed last, also when loading
    // stops half-way.
    std::unique_ptr<Lib3dsFile, FileCloser> file_;
};

// The frame whose material sort keys order the draw list: the one last
// passed to the plain render.
extern float sortFrame;
