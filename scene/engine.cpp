// The scene engine: one loaded 3D Studio scene (PLAYER_3DS) with its
// materials, lights, meshes, cameras and keyframer nodes, the per-frame
// update of the node hierarchy, and its rendering with culling and fog.
#include "scene/engine.h"

#include <GL/gl.h>
#include <lib3ds/camera.h>
#include <lib3ds/file.h>
#include <lib3ds/light.h>
#include <lib3ds/material.h>
#include <lib3ds/mesh.h>
#include <lib3ds/node.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gfx/gldriver.h"
#include "material/material.h"
#include "scene/kcam.h"
#include "scene/kdummy.h"
#include "scene/kobj.h"
#include "scene/load3ds_ahead.h"

namespace {

// Turns a loaded 3DS file into arrays of materials, lights, meshes, cameras and animation nodes,
// then animates and draws them. The constructor fills the arrays in an order that lets later parts
// look up earlier ones by name. For a frame, updateScene evaluates the nodes and applies them to
// the scene; renderScene or renderSceneShadowed then sets up camera, fog and lights, culls and
// sorts drawList and draws it. The Lib3dsFile stays loaded as long as the scene, since the nodes
// keep pointers into it. A current camera must be selected before drawing.
constexpr const char* kModule = "engine";
constexpr const char* kDummyPrefix = "$$$DUMMY";
constexpr int kDummyPrefixLength = 8;
constexpr float kMaxSpotCutoff = 90.0f;
constexpr float kSpotExponent = 25.0f;

void progress(int step) { logMessage("\n PROGRAM: -- 3ds_loader_debug_[%i]", step); }

// Copies at most 127 characters of `from` into a 128-byte field.
void copyName(char (&to)[128], const char* from) {
    std::snprintf(to, sizeof to, "%.127s", from);
}

bool isDummyName(const char* name) { return std::strncmp(name, kDummyPrefix, kDummyPrefixLength) == 0; }

// Calls `visit` for every keyframer node in file order, parents before
// their children.
template <typename Visit>
void forEachNode(Lib3dsNode* first, Visit visit) {
    for (Lib3dsNode* node = first; node; node = node->next) {
        visit(node);
        forEachNode(node->childs, visit);
    }
}

// Returns a new array one longer and frees the old one, so the caller must store the result and
// drop other pointers to the old array. The items themselves do not move. A null array is the
// empty start, with count 0.
template <typename T>
T** growArray(T** array, int count, T* item) {
    T** grown = trackedArray<T*>(count + 1, __LINE__, kModule);
    if (!grown) fatalError(__LINE__, kModule, "Null pointer !");
    if (array) {
        std::memcpy(grown, array, sizeof(T*) * count);
        trackedFree(array, __LINE__, kModule);
    }
    grown[count] = item;
    return grown;
}

// The material a mesh is drawn with: the one named by its first material
// group, else none.
const char* firstMaterialGroup(const Lib3dsMesh* mesh) {
    // A mesh gets one material even if its faces name several: the first face with a non-empty
    // name decides. The result points into the loaded file.
    for (Lib3dsDword i = 0; i < mesh->faces; ++i)
        if (mesh->faceL[i].material[0]) return mesh->faceL[i].material;
    return nullptr;
}

}  // namespace

// Frame at which compareEntries asks materials for their sort keys. It is shared by all scenes:
// renderScene and a plain prepareScene set it, while renderSceneShadowed sorts with the value it
// finds.
float sortFrame = 0.0f;

// ---------------------------------------------------------------- node matrices

Matrix nodeMatrix(const Vector3& position, const Vector3& scale, const Matrix& rotation) {
    // The position is written after the product, so neither scale nor rotation changes it: with
    // position.x 10 and scale.x 2, xw is 10.
    Matrix s;
    matIdentity(s);
    s.xx = scale.x;
    s.yy = scale.y;
    s.zz = scale.z;
    Matrix m;
    matMultiply(s, rotation, m);
    m.xw = position.x;
    m.yw = position.y;
    m.zw = position.z;
    return m;
}

Matrix combineWithParent(const Matrix& parent, const Matrix& m) {
    Matrix parentT, mT, product, result;
    matTransposeRotation(parent, parentT);
    matTransposeRotation(m, mT);
    matMultiply(parentT, mT, product);
    matTransposeRotation(product, result);
    return result;
}

// Dummies can share one node name, so a dummy parent is named with its instance, as in
// $$$DUMMY.arm. Two parts of at most 63 characters and the dot make 127, which fits with the
// terminator. parentMatrix builds the same form to find the dummy, so both formats must change
// together. Without a parent, name is left unwritten.
bool nodeParentName(const Lib3dsNode* node, char (&name)[128]) {
    const Lib3dsNode* parent = node->parent;
    if (!parent) return false;
    if (parent->type == LIB3DS_OBJECT_NODE && isDummyName(parent->name))
        std::snprintf(name, sizeof name, "%.63s.%.63s", parent->name, parent->data.object.instance);
    else
        copyName(name, parent->name);
    return true;
}

// ---------------------------------------------------------------- loading

PLAYER_3DS::PLAYER_3DS(const char* path) {
    progress(41);
    progress(68);
    if (!path || std::strlen(path) < 4) fatalError(__LINE__, kModule, "Internal error !");
    progress(75);
    file_.reset(takeOrLoad3dsFile(path));
    if (!file_) fatalError(__LINE__, kModule, "PLAYER_3DS::Error in 3ds loader !");
    // Materials come first because loadMeshes looks them up and falls back to materials[0].
    // loadNodes comes last because it calls findLight and hands the mesh, light and camera arrays
    // to the nodes.
    loadMaterials(path);
    loadLights();
    progress(300);
    loadMeshes();
    progress(375);
    loadCameras();
    progress(424);
    loadNodes();

    // The second half of the block is the sort's scratch space.
    drawList = trackedArray<DrawEntry>(2 * meshCount, __LINE__, kModule);
    for (int i = 0; i < meshCount; ++i) drawList[i].mesh = meshes[i];
    currentCamera = &cameras[0];
    createShadowResources();
}

// Fills slots from 1 on with the file's materials and keeps slot 0 for the default one, so three
// file materials give a materialCount of 4. The script is applied before preload, which therefore
// sees the final settings.
void PLAYER_3DS::loadMaterials(const char* path) {
    int count = 0;
    for (Lib3dsMaterial* m = file_->materials; m; m = m->next) ++count;
    if (count == 0) fatalError(__LINE__, kModule, "PLAYER_3DS::Scene have no materials !");
    materials = trackedArray<Material*>(count + 1, __LINE__, kModule);
    int slot = 1;
    for (Lib3dsMaterial* source = file_->materials; source; source = source->next, ++slot) {
        auto* material = new (__LINE__, kModule) Material;
        if (!material) fatalError(__LINE__, kModule, "Null pointer !");
        MaterialSettings record{};
        copyName(record.name, source->name);
        record.ambient = {source->ambient[0], source->ambient[1], source->ambient[2]};
        record.diffuse = {source->diffuse[0], source->diffuse[1], source->diffuse[2]};
        record.specular = {source->specular[0], source->specular[1], source->specular[2]};
        // A transparency of 0.3 gives alpha 0.7, and so does -0.3. A value of 1.4 would give -0.4
        // and is clamped to 0.
        float alpha = 1.0f - std::fabs(source->transparency);
        record.alpha = alpha < 0.0f ? 0.0f : alpha > 1.0f ? 1.0f : alpha;
        if (source->texture1_map.name[0]) {
            std::snprintf(record.baseName, sizeof record.baseName, "DATA/%.250s", source->texture1_map.name);
            record.textured = 1;
        }
        if (source->specular_map.name[0]) {
            std::snprintf(record.envName, sizeof record.envName, "DATA/%.250s", source->specular_map.name);
            record.envMapped = 1;
        }
        record.repeat = 1;
        record.mipMap = 1;
        record.sourceBlend = GL_SRC_ALPHA;
        // The additive factor adds light without passing full brightness: at alpha 1, a source of
        // 0.5 over 0.5 gives 0.5 + 0.5 * (1 - 0.5) = 0.75, where normal blending gives 0.5.
        record.destBlend = source->additive ? GL_ONE_MINUS_SRC_COLOR : GL_ONE_MINUS_SRC_ALPHA;
        record.alphaCalc = TEX_SOLID;
        static_cast<MaterialSettings&>(*material) = record;
        materials[slot] = material;
    }
    // Slot 0 is still unfilled here, so the loop starts at 1, and findMaterial must not be called
    // until materials[0] is set.
    materialCount = count + 1;
    // The pictures the scene's materials name decode on worker threads
    // while the material script is read and earlier textures upload.
    for (int i = 1; i < materialCount; ++i) materials[i]->decodeAhead();

    progress(172);
    // The scene's own default material; its settings can come from the
    // material script like any other.
    materials[0] = new (__LINE__, kModule) Material;
    if (!materials[0]) fatalError(__LINE__, kModule, "Null pointer !");
    materials[0]->makeDefault();

    char scriptPath[256];
    std::snprintf(scriptPath, sizeof scriptPath, "%s", path);
    std::size_t length = std::strlen(scriptPath);
    if (length < 4) fatalError(__LINE__, kModule, "Internal error !");
    // The script lies beside the scene under the same name: DATA/ROOM.3DS becomes DATA/ROOM.TEX.
    // Three characters replace three, so the terminator stays in place.
    std::memcpy(scriptPath + length - 3, "TEX", 3);
    checkGlError(__LINE__, kModule);
    for (int i = 0; i < materialCount; ++i) {
        materials[i]->applyScript(scriptPath, Material::kApply | Material::kAppendIfMissing);
        materials[i]->preload();
    }
    checkGlError(__LINE__, kModule);
}

// Puts omni lights first and spots after them, each kind in file order: spot A, omni B, spot C
// become B, A, C. A file without lights leaves lightCount 0, and beginScenePass then sets up a
// default light.
void PLAYER_3DS::loadLights() {
    int omniCount = 0, spotCount = 0;
    for (Lib3dsLight* l = file_->lights; l; l = l->next) (l->spot_light ? spotCount : omniCount)++;
    lightCount = omniCount + spotCount;
    if (lightCount == 0) return;
    lights = trackedArray<Light>(lightCount, __LINE__, kModule);
    int index = 0;
    for (int pass = 0; pass < 2; ++pass) {
        bool spots = pass == 1;
        for (Lib3dsLight* source = file_->lights; source; source = source->next) {
            if (static_cast<bool>(source->spot_light) != spots) continue;
            Light& light = lights[index++];
            // Resets the fields first, because attenuation and the spot values below are set only
            // for some lights.
            light = Light();
            copyName(light.name, source->name);
            light.kind = spots ? kLightSpot : kLightOmni;
            light.position = {source->position[0], source->position[1], source->position[2]};
            setLightColour(light, {source->color[0], source->color[1], source->color[2]});
            if (source->attenuation != 0.0f) {
                light.attenuation[0] = 0.0f;
                light.attenuation[1] = source->outer_range;
            }
            if (spots) {
                light.target = {source->spot[0], source->spot[1], source->spot[2]};
                light.cutoff = source->hot_spot > kMaxSpotCutoff ? kMaxSpotCutoff : source->hot_spot;
                light.exponent = kSpotExponent;
            }
        }
    }
}

void PLAYER_3DS::loadMeshes() {
    for (Lib3dsMesh* m = file_->meshes; m; m = m->next) ++meshCount;
    if (meshCount == 0) fatalError(__LINE__, kModule, "PLAYER_3DS::Scene have no objects!");
    meshes = trackedArray<MeshObject*>(meshCount, __LINE__, kModule);
    int index = 0;
    for (Lib3dsMesh* source = file_->meshes; source; source = source->next) {
        Material* material = nullptr;
        // A mesh whose faces name no material, or one the scene does not have, gets the default in
        // slot 0.
        if (const char* group = firstMaterialGroup(source)) material = findMaterial(group);
        if (!material) material = materials[0];

        Vector3 pivot{0.0f, 0.0f, 0.0f};
        if (Lib3dsNode* node = lib3ds_file_node_by_name(file_.get(), source->name, LIB3DS_OBJECT_NODE))
            pivot = {node->data.object.pivot[0], node->data.object.pivot[1], node->data.object.pivot[2]};

        float meshMatrix[12];
        for (int axis = 0; axis < 4; ++axis)
            for (int c = 0; c < 3; ++c) meshMatrix[axis * 3 + c] = source->matrix[axis][c];

        // Describes the file's own arrays by first element and stride instead of copying them
        // here. The stride steps over the other fields of each struct, for example from one face's
        // points to the next face's points. Missing texture coordinates or faces leave the
        // defaults of MeshSource.
        MeshSource geometry;
        geometry.vertexCount = static_cast<int>(source->points);
        geometry.points = source->pointL ? source->pointL[0].pos : nullptr;
        geometry.pointStride = sizeof(Lib3dsPoint);
        if (source->texelL && source->texels) {
            geometry.texCoords = source->texelL[0];
            geometry.texCoordCount = static_cast<int>(source->texels);
            geometry.texCoordStride = sizeof(Lib3dsTexel);
        }
        geometry.faceCount = static_cast<int>(source->faces);
        if (source->faceL) {
            geometry.faces16 = source->faceL[0].points;
            geometry.faceStride = sizeof(Lib3dsFace);
            geometry.smoothingGroups = &source->faceL[0].smoothing;
            geometry.smoothingStride = sizeof(Lib3dsFace);
        }
        char name[128];
        copyName(name, source->name);
        meshes[index] = new (__LINE__, kModule) MeshObject(name, geometry, material, meshMatrix, pivot);
        if (!meshes[index]) fatalError(__LINE__, kModule, "Null pointer !");
        ++index;
    }
}

void PLAYER_3DS::loadCameras() {
    for (Lib3dsCamera* c = file_->cameras; c; c = c->next) ++cameraCount;
    if (cameraCount == 0) fatalError(__LINE__, kModule, "PLAYER_3DS::Scene have no cameras !");
    cameras = trackedArray<View>(cameraCount, __LINE__, kModule);
    int index = 0;
    for (Lib3dsCamera* source = file_->cameras; source; source = source->next) {
        View& view = cameras[index++];
        view = View();
        copyName(view.name, source->name);
        view.eye = {source->position[0], source->position[1], source->position[2]};
        view.target = {source->target[0], source->target[1], source->target[2]};
        view.up = cameraUp(source->roll);
        view.fov = source->fov;
        view.aspect = 1.0f;
        // A near plane of 0 is not allowed in a perspective projection, so 0 or 0.5 becomes 1 and
        // 5 stays 5.
        view.nearPlane = source->near_range < 1.0f ? 1.0f : source->near_range;
        view.farPlane = source->far_range;
    }
}

void PLAYER_3DS::loadNodes() {
    // Object and dummy nodes, in file order.
    forEachNode(file_->nodes, [this](Lib3dsNode* node) {
        if (node->type != LIB3DS_OBJECT_NODE) return;
        if (isDummyName(node->name)) {
            auto* dummy = new (__LINE__, kModule) DummyNode(node);
            dummyNodes = growArray(dummyNodes, dummyNodeCount++, dummy);
        } else {
            auto* object = new (__LINE__, kModule) ObjectNode(node, meshes, meshCount);
            objectNodes = growArray(objectNodes, objectNodeCount++, object);
        }
    });

    // Light nodes: omni lights first, then spots with their target nodes.
    for (int pass = 0; pass < 2; ++pass) {
        bool spots = pass == 1;
        forEachNode(file_->nodes, [this, spots](Lib3dsNode* node) {
            if (node->type != LIB3DS_LIGHT_NODE) return;
            // A node whose name matches no light counts as not a spot and is handled in the first
            // pass.
            const Light* light = findLight(node->name);
            bool isSpot = light && light->kind == kLightSpot;
            if (isSpot != spots) return;
            Lib3dsNode* target = spots ? lib3ds_file_node_by_name(file_.get(), node->name, LIB3DS_SPOT_NODE) : nullptr;
            auto* lightNode = new (__LINE__, kModule)
                LightNode(lights, lightCount, spots ? nullptr : node, spots ? node : nullptr, target);
            lightNodes = growArray(lightNodes, lightNodeCount++, lightNode);
        });
    }

    forEachNode(file_->nodes, [this](Lib3dsNode* node) {
        if (node->type != LIB3DS_CAMERA_NODE) return;
        Lib3dsNode* target = lib3ds_file_node_by_name(file_.get(), node->name, LIB3DS_TARGET_NODE);
        auto* cameraNode = new (__LINE__, kModule) CameraNode(cameras, cameraCount, node, target);
        cameraNodes = growArray(cameraNodes, cameraNodeCount++, cameraNode);
    });
    if (cameraNodeCount == 0) fatalError(__LINE__, kModule, "PLAYER_3DS::No camera nodes on scene !");
}

// Null checks cover the arrays that loading can leave empty. The meshes go after the materials
// they point to, so their destructor must not use them. file_ is released after this body, so the
// node records remain valid while the nodes are deleted.
PLAYER_3DS::~PLAYER_3DS() {
    releaseShadowResources();
    for (int i = 0; i < materialCount; ++i) {
        materials[i]->release();
        delete materials[i];
    }
    trackedFree(materials, __LINE__, kModule);
    if (lights) trackedFree(lights, __LINE__, kModule);
    for (int i = 0; i < meshCount; ++i) delete meshes[i];
    trackedFree(meshes, __LINE__, kModule);
    trackedFree(cameras, __LINE__, kModule);
    for (int i = 0; i < objectNodeCount; ++i) delete objectNodes[i];
    if (objectNodes) trackedFree(objectNodes, __LINE__, kModule);
    for (int i = 0; i < dummyNodeCount; ++i) delete dummyNodes[i];
    if (dummyNodes) trackedFree(dummyNodes, __LINE__, kModule);
    for (int i = 0; i < lightNodeCount; ++i) delete lightNodes[i];
    if (lightNodes) trackedFree(lightNodes, __LINE__, kModule);
    for (int i = 0; i < cameraNodeCount; ++i) delete cameraNodes[i];
    if (cameraNodes) trackedFree(cameraNodes, __LINE__, kModule);
    trackedFree(drawList, __LINE__, kModule);
}

void PLAYER_3DS::FileCloser::operator()(Lib3dsFile* file) const { lib3ds_file_free(file); }

// ---------------------------------------------------------------- lookups

Material* PLAYER_3DS::findMaterial(const char* name) const {
    // Names compare with case, and the first of several equal names wins. The other lookups below
    // work the same way.
    for (int i = 0; i < materialCount; ++i)
        if (std::strcmp(materials[i]->name, name) == 0) return materials[i];
    return nullptr;
}

MeshObject* PLAYER_3DS::findMesh(const char* name) const {
    for (int i = 0; i < meshCount; ++i)
        if (std::strcmp(meshes[i]->name, name) == 0) return meshes[i];
    return nullptr;
}

Light* PLAYER_3DS::findLight(const char* name) const {
    for (int i = 0; i < lightCount; ++i)
        if (std::strcmp(lights[i].name, name) == 0) return &lights[i];
    return nullptr;
}

View* PLAYER_3DS::findCamera(const char* name) const {
    for (int i = 0; i < cameraCount; ++i)
        if (std::strcmp(cameras[i].name, name) == 0) return &cameras[i];
    return nullptr;
}

void PLAYER_3DS::selectCamera(const char* name) {
    // An unknown name leaves no current camera, and the next beginScenePass or prepareScene then
    // stops with a fatal error.
    currentCamera = nullptr;
    currentCamera = findCamera(name);
}

// Adds a mesh built from a material, a matrix and a callback instead of file geometry. Names must
// stay unique, because findMesh returns the first match. meshCount rises only at the end, since
// the array copies need the old count.
MeshObject* PLAYER_3DS::addObject(Material* data, const char* name, const Matrix& matrix, const Vector3& boundsMin,
                                  const Vector3& boundsMax, MeshObject::DrawCallback callback) {
    if (findMesh(name)) fatalError(__LINE__, kModule, "PLAYER_3DS::Object with this name already exist on scene !");
    auto* object = new (__LINE__, kModule) MeshObject(data, name, matrix, boundsMin, boundsMax, callback);
    if (!object) fatalError(__LINE__, kModule, "Null pointer !");
    meshes = growArray(meshes, meshCount, object);
    // Going from 10 to 11 meshes takes 22 entries, half of them scratch. Only the first half is
    // copied, as the scratch half holds nothing between sorts.
    auto* grown = trackedArray<DrawEntry>(2 * (meshCount + 1), __LINE__, kModule);
    std::memcpy(grown, drawList, sizeof(DrawEntry) * meshCount);
    trackedFree(drawList, __LINE__, kModule);
    drawList = grown;
    drawList[meshCount].mesh = object;
    ++meshCount;
    return object;
}

// ---------------------------------------------------------------- animation

void PLAYER_3DS::updateScene(float frame_) {
    frame = frame_;
    // Every node is updated before one is applied, because parentMatrix reads the transforms of
    // other nodes and must find them at this frame. Dummy nodes have no apply step; they serve as
    // parents.
    for (int i = 0; i < objectNodeCount; ++i) objectNodes[i]->update(frame);
    for (int i = 0; i < dummyNodeCount; ++i) dummyNodes[i]->update(frame);
    for (int i = 0; i < lightNodeCount; ++i) lightNodes[i]->update(frame);
    for (int i = 0; i < cameraNodeCount; ++i) cameraNodes[i]->update(frame);
    for (int i = 0; i < objectNodeCount; ++i) objectNodes[i]->apply(*this);
    for (int i = 0; i < lightNodeCount; ++i) lightNodes[i]->apply(*this);
    for (int i = 0; i < cameraNodeCount; ++i) cameraNodes[i]->apply(*this);
}

// Combines the named node's matrix with those of its ancestors, up to a node without a parent. The
// name's prefix chooses the object or the dummy list, and exactly one node must match. For hand
// under arm under body, parentMatrix of arm combines body with arm.
Matrix PLAYER_3DS::parentMatrix(const char* name) {
    const Lib3dsNode* record = nullptr;
    Matrix m;
    if (!isDummyName(name)) {
        if (objectNodeCount == 0) fatalError(__LINE__, kModule, "Parent not found ! (objects)");
        const ObjectNode* parent = nullptr;
        for (int i = 0; i < objectNodeCount; ++i) {
            if (std::strcmp(objectNodes[i]->record->name, name) != 0) continue;
            if (parent) fatalError(__LINE__, kModule, "More than one parent found ! (objects) ");
            parent = objectNodes[i];
        }
        if (!parent) fatalError(__LINE__, kModule, "Parent not found ! (objects)");
        record = parent->record;
        m = parent->transform.matrix();
    } else {
        if (dummyNodeCount == 0) fatalError(__LINE__, kModule, "Parent not found ! (dummys)");
        const DummyNode* parent = nullptr;
        for (int i = 0; i < dummyNodeCount; ++i) {
            char full[128];
            std::snprintf(full, sizeof full, "%.63s.%.63s", dummyNodes[i]->record->name,
                          dummyNodes[i]->record->data.object.instance);
            if (std::strcmp(full, name) != 0) continue;
            if (parent) fatalError(__LINE__, kModule, "More than one parent found ! (dummys) ");
            parent = dummyNodes[i];
        }
        if (!parent) fatalError(__LINE__, kModule, "Parent not found ! (dummys)");
        record = parent->record;
        m = parent->transform.matrix();
    }
    char grandParent[128];
    if (nodeParentName(record, grandParent)) m = combineWithParent(parentMatrix(grandParent), m);
    return m;
}

// ---------------------------------------------------------------- rendering

void PLAYER_3DS::setFog(float start, float end, float r, float g, float b) {
    fogEnabled = 1;
    fogStart = start;
    fogEnd = end;
    fogColor[0] = r;
    fogColor[1] = g;
    fogColor[2] = b;
}

void PLAYER_3DS::applyFog() {
    if (!fogEnabled) return;
    const GLfloat colour[] = {fogColor[0], fogColor[1], fogColor[2], 1.0f};
    glFogfv(GL_FOG_COLOR, colour);
    // Linear fog fades evenly: with start 100 and end 300, a point at distance 200 keeps half its
    // colour.
    glFogi(GL_FOG_MODE, GL_LINEAR);
    glFogf(GL_FOG_START, fogStart);
    glFogf(GL_FOG_END, fogEnd);
    glEnable(GL_FOG);
}

void PLAYER_3DS::beginScenePass() {
    if (!currentCamera) fatalError(__LINE__, kModule, "Null pointer !");
    glViewport(0, 0, glDriver->width, glDriver->height);
    glDriver->applyDefaultState();
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    applyFog();
    for (int i = 0; i < glDriver->maxLights; ++i) glDisable(GL_LIGHT0 + i);
    if (lightCount == 0) {
        glEnable(GL_LIGHTING);
        // OpenGL transforms a light's position by the modelview matrix in force when it is set.
        // This default light is set under the identity matrix and so stays fixed to the viewer;
        // the scene's lights are set after applyView, in world coordinates.
        setupLight(Light(), GL_LIGHT0);
    }
    currentCamera->applyView();
    if (lightCount > 0) {
        glEnable(GL_LIGHTING);
        int number = 0;
        // Disabled lights leave no gap: with the second of three disabled, the others use
        // GL_LIGHT0 and GL_LIGHT1.
        for (int i = 0; i < lightCount; ++i)
            if (!lights[i].disabled) setupLight(lights[i], GL_LIGHT0 + number++);
    }
    glEnable(GL_DEPTH_TEST);
    // glClear respects the depth mask, so writing must be on first or the depth buffer would keep
    // its old contents.
    glDepthMask(GL_TRUE);
    glClear(GL_DEPTH_BUFFER_BIT);
}

namespace {

// Two transparent entries are ordered far to near, so distance 50 comes before 20, because
// blending needs what lies behind drawn first. Any other pair is ordered by the materials' sort
// keys at sortFrame. A result of 0 keeps the present order, as the merge sort is stable.
int compareEntries(const void* left, const void* right) {
    const auto* a = static_cast<const DrawEntry*>(left);
    const auto* b = static_cast<const DrawEntry*>(right);
    Material* ma = a->mesh->material;
    Material* mb = b->mesh->material;
    if (!ma->opaque && !mb->opaque) {
        if (a->sortDistance > b->sortDistance) return -1;
        return a->sortDistance < b->sortDistance ? 1 : 0;
    }
    std::uint32_t ka = ma->sortKey(sortFrame);
    std::uint32_t kb = mb->sortKey(sortFrame);
    return ka < kb ? -1 : ka > kb ? 1 : 0;
}

// Top-down merge sort: both halves sorted, then merged taking the left
// entry unless it compares greater, through `scratch` (room for `count`).
// Stable, and the same order for any comparator on every C library; it
// allocates nothing, as it runs for every scene every frame.
void mergeSortEntries(DrawEntry* entries, DrawEntry* scratch, int count) {
    if (count < 2) return;
    const int half = count / 2;
    // Both halves can use the same scratch, since one sort has finished with it before the next
    // begins. Five entries split into 2 and 3.
    mergeSortEntries(entries, scratch, half);
    mergeSortEntries(entries + half, scratch, count - half);
    int left = 0, right = half, out = 0;
    while (left < half && right < count)
        scratch[out++] = compareEntries(&entries[left], &entries[right]) <= 0 ? entries[left++] : entries[right++];
    while (left < half) scratch[out++] = entries[left++];
    std::copy(scratch, scratch + out, entries);  // the right half's rest is in place
}

}  // namespace

void PLAYER_3DS::sortDrawList() { mergeSortEntries(drawList, drawList + meshCount, meshCount); }

// Decides visibility and distance for each mesh, then sorts the whole list, culled entries
// included. The caller must have checked currentCamera first.
void PLAYER_3DS::prepareDrawList() {
    View& view = *currentCamera;
    for (int i = 0; i < meshCount; ++i) {
        DrawEntry& entry = drawList[i];
        MeshObject* mesh = entry.mesh;
        if (cullingOff || view.isBoxVisible(mesh->boundsMin, mesh->boundsMax, mesh->worldMatrix)) {
            entry.visible = 1;
            // compareEntries reads the distance only between two transparent entries, so an opaque
            // one can do without the corner calculation.
            entry.sortDistance = mesh->material->opaque
                                     ? 0.0f
                                     : view.nearestCornerDistance(mesh->boundsMin, mesh->boundsMax, mesh->worldMatrix);
        } else {
            entry.visible = 0;
            entry.sortDistance = -1.0f;
        }
    }
    sortDrawList();
}

namespace {

// Which visible entries a drawing stage takes.
constexpr int kStageAll = 0;
constexpr int kStageOpaque = 1;       // opaque and alpha-tested materials
constexpr int kStageTransparent = 2;  // the others

}  // namespace

void PLAYER_3DS::drawEntries(int stage) {
    Material* bound = nullptr;
    for (int i = 0; i < meshCount; ++i) {
        const DrawEntry& entry = drawList[i];
        if (!entry.visible) continue;
        MeshObject* mesh = entry.mesh;
        if (stage == kStageOpaque && !mesh->material->opaque) continue;
        if (stage == kStageTransparent && mesh->material->opaque) continue;
        // Binding is skipped while the next material would set the same state. bound starts null,
        // so the first mesh drawn binds its material whatever an earlier pass left in OpenGL.
        if (!bound || !bound->sameState(mesh->material, frame, frame)) {
            mesh->material->bind(frame);
            bound = mesh->material;
        }
        bool unlit = mesh->renderFlags & kMeshUnlit;
        // Lighting is switched on again after an unlit mesh, so callers must have it enabled
        // before they call.
        if (unlit) glDisable(GL_LIGHTING);
        mesh->drawMesh(false, frame);
        if (unlit) glEnable(GL_LIGHTING);
    }
}

void PLAYER_3DS::prepareScene(bool plain) {
    if (!currentCamera) fatalError(__LINE__, kModule, "Null pointer !");
    currentCamera->applyView();
    if (plain) sortFrame = frame;
    prepareDrawList();
}

void PLAYER_3DS::renderScene() {
    beginScenePass();
    sortFrame = frame;
    prepareDrawList();
    if (fogEnabled) glEnable(GL_FOG);
    drawEntries(kStageAll);
    glDisable(GL_FOG);
}

// The list is prepared once and drawn in two stages with the shadow stage between them, so
// transparent surfaces blend over opaque ones that are already shadowed.
void PLAYER_3DS::renderSceneShadowed(float alphaBias) {
    checkGlError(__LINE__, kModule);
    beginScenePass();
    prepareDrawList();
    drawEntries(kStageOpaque);
    renderShadowStage(alphaBias);
    // Sets lighting, matrix mode and fog again for the second stage, independent of what the
    // shadow stage leaves behind.
    glEnable(GL_LIGHTING);
    glMatrixMode(GL_MODELVIEW);
    if (fogEnabled) glEnable(GL_FOG);
    drawEntries(kStageTransparent);
    glDisable(GL_FOG);
    checkGlError(__LINE__, kModule);
}
