// Effect registry: the scene context one scene script produces (scene, render
// and shadow settings, effect entries, name rules, camera events, sky box)
// and its per-frame update and rendering.
#include "effects/efx0.h"

#include <GL/gl.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "gfx/gldriver.h"
#include "scene/engine.h"

namespace EffectRegistry {
char activeCameraName[256];
int shadowsOn;
}  // namespace EffectRegistry

namespace {

constexpr const char* kModule = "efx0";

SceneContext current;
EffectRegistry::MusicLevels levels{0.5f, 0.5f, 0.5f};

void copyName(char (&field)[256], const char* name) { std::snprintf(field, sizeof field, "%s", name ? name : ""); }

// Allocates an entry of a kind, attaches its values and ranges and pushes it
// at the head of `list`.
template <typename Entry, typename Settings>
void pushEntry(Entry*& list, const Settings& settings, FrameRangeList ranges) {
    Entry* entry = new (__LINE__, kModule) Entry();
    if (!entry) fatalError(__LINE__, kModule, "Null pointer !");
    entry->settings = settings;
    entry->ranges = ranges;
    entry->next = list;
    list = entry;
}

// Sets every entry's `active` for the scene time `t`.
template <typename Entry>
void updateActive(Entry* list, float t) {
    for (Entry* entry = list; entry; entry = entry->next) entry->active = isFrameActive(entry->ranges, t);
}

// Frees the ranges and the entries of a list.
template <typename Entry>
void destroyEntries(Entry* list) {
    while (Entry* entry = list) {
        list = entry->next;
        releaseFrameRanges(entry->ranges);
        delete entry;
    }
}

void setRenderFlag(MeshObject* mesh, unsigned char bit, int on) {
    if (on)
        mesh->renderFlags |= bit;
    else
        mesh->renderFlags &= static_cast<unsigned char>(~bit);
}

// Applies the name rules in list order, so for one object and one effect the
// rule declared first in the script decides.
void applyNameRules(PLAYER_3DS& scene, float t) {
    for (const NameRule* rule = current.nameRules; rule; rule = rule->next) {
        int active = isFrameActive(rule->ranges, t);
        if (rule->kind == kRuleDisableLight) {
            if (Light* light = scene.findLight(rule->name)) light->disabled = active;
            continue;
        }
        MeshObject* mesh = scene.findMesh(rule->name);
        if (!mesh) continue;
        if (rule->kind == kRuleNoShadow) setRenderFlag(mesh, kMeshNoShadow, active);
        if (rule->kind == kRuleHide) setRenderFlag(mesh, kMeshHidden, active);
        if (rule->kind == kRuleNoLight) setRenderFlag(mesh, kMeshUnlit, active);
    }
}

// The first active event in list order (the last one declared in the
// script) names the camera.
void applyCameraEvents(float t) {
    for (const CameraEvent* event = current.cameraEvents; event; event = event->next)
        if (isFrameActive(event->ranges, t)) {
            copyName(EffectRegistry::activeCameraName, event->name);
            return;
        }
}

// The active camera, else the default camera, which then becomes the active
// one; fatal when neither exists.
void selectActiveCamera(PLAYER_3DS& scene) {
    if (scene.findCamera(EffectRegistry::activeCameraName)) {
        scene.selectCamera(EffectRegistry::activeCameraName);
        return;
    }
    if (!scene.findCamera(current.defaultCamera)) fatalError(__LINE__, kModule, "Null pointer !");
    scene.selectCamera(current.defaultCamera);
    copyName(EffectRegistry::activeCameraName, current.defaultCamera);
}

// The entry of `list` that draws through `sceneObject`, or null.
template <typename Entry>
const Entry* ownerOf(const Entry* list, const MeshObject* sceneObject) {
    for (const Entry* entry = list; entry; entry = entry->next)
        if (entry->sceneObject == sceneObject) return entry;
    return nullptr;
}

}  // namespace

namespace EffectRegistry {

void loadScene(const char* fileName) {
    checkGlError(__LINE__, kModule);
    current = SceneContext{};
    Parser::readSceneScript(fileName);
    checkGlError(__LINE__, kModule);
}

SceneContext& context() { return current; }

void setMusicLevels(const MusicLevels& newLevels) { levels = newLevels; }

const MusicLevels& musicLevels() { return levels; }

void restore(const SceneContext& saved) {
    current = saved;
    shadowsOn = current.shadowRender == 1 ? 1 : 0;
}

void destroyScene() {
    checkGlError(__LINE__, kModule);
    destroyEntries(current.particles);
    destroyEntries(current.metaballs);
    destroyEntries(current.flares);
    destroyEntries(current.knots);
    destroyEntries(current.animChars);
    destroyEntries(current.nameRules);
    destroyEntries(current.cameraEvents);
    destroyEntries(current.tackles);
    delete current.skyBox;
    delete current.scene;
    current = SceneContext{};
    checkGlError(__LINE__, kModule);
}

void renderFrame(float dt, float frame) {
    checkGlError(__LINE__, kModule);
    if (!current.scene) fatalError(__LINE__, kModule, "Null pointer !");
    PLAYER_3DS& scene = *current.scene;
    float t = std::fmod(frame, current.frameLoop);

    copyName(activeCameraName, current.defaultCamera);
    applyNameRules(scene, t);
    applyCameraEvents(t);
    scene.updateScene(t);

    // Each effect is updated here, while active, once its effect object exists.
    updateActive(current.particles, t);
    updateActive(current.metaballs, t);
    updateActive(current.tackles, t);
    updateActive(current.knots, t);
    updateActive(current.animChars, t);

    if (shadowsOn) {
        const Light* emitter = scene.findLight(current.shadowEmitter);
        if (!emitter) fatalError(__LINE__, kModule, "Null pointer !");
        scene.renderShadowMap(emitter->position, emitter->target, {0.0f, 0.0f, 1.0f}, current.shadowNear,
                              current.shadowFar, current.shadowFov, current.depthSlopeScale, current.depthSlopeBias);
    }
    selectActiveCamera(scene);
    glViewport(0, 0, glDriver->width, glDriver->height);
    if (current.clearBack == 1) {
        glClearColor(current.clearColor.x, current.clearColor.y, current.clearColor.z, 0.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    // The sky box takes the scene time and draws here once it exists.
    if (shadowsOn)
        scene.renderSceneShadowed(current.alphaBias);
    else
        scene.renderScene();
    checkGlError(__LINE__, kModule);

    // Lens flares draw here, while active, once they exist.
    updateActive(current.flares, t);
    checkGlError(__LINE__, kModule);
}

void drawEffect(MeshObject* sceneObject) {
    // The kinds are searched in this order; an entry draws its effect only
    // while active. No entry has an effect object to draw yet, so a found
    // entry draws nothing.
    if (ownerOf(current.particles, sceneObject)) return;
    if (ownerOf(current.metaballs, sceneObject)) return;
    if (ownerOf(current.knots, sceneObject)) return;
    if (ownerOf(current.animChars, sceneObject)) return;
    ownerOf(current.tackles, sceneObject);
}

void setupEngine(const char* sceneFile, const char* shadowEmitter, const char* cameraName, float frameLoop,
                 int shadowRender, int clearBack, const Vector3& clearColor) {
    current.clearBack = clearBack;
    current.clearColor = clearColor;
    logMessage("\n PROGRAM: -- Abount load [%s] ", sceneFile);
    current.scene = new (__LINE__, kModule) PLAYER_3DS(sceneFile);
    if (!current.scene) fatalError(__LINE__, kModule, "Null pointer !");
    logMessage("\n PROGRAM: -- Loaded [%s] ", sceneFile);
    copyName(current.shadowEmitter, shadowEmitter ? shadowEmitter : "Spot01");
    copyName(current.defaultCamera, cameraName ? cameraName : "Camera01");
    current.frameLoop = frameLoop;
    copyName(activeCameraName, current.defaultCamera);
    setShadowParams(0.0f, 0, 0.0f, 45.0f, 512.0f, 16.0f);
    current.shadowRender = shadowRender;
    shadowsOn = shadowRender == 1 ? 1 : 0;
}

void setShadowParams(float depthSlopeScale, int depthSlopeBias, float alphaBias, float nearPlane, float farPlane,
                     float fov) {
    current.depthSlopeScale = depthSlopeScale;
    current.depthSlopeBias = depthSlopeBias;
    current.alphaBias = alphaBias;
    current.shadowNear = nearPlane;
    current.shadowFar = farPlane;
    current.shadowFov = fov;
}

void addNameRule(int kind, const char* name, FrameRangeList ranges) {
    NameRule* rule = new (__LINE__, kModule) NameRule();
    if (!rule) fatalError(__LINE__, kModule, "Null pointer !");
    rule->ranges = ranges;
    rule->kind = kind;
    copyName(rule->name, name);
    rule->next = current.nameRules;
    current.nameRules = rule;
}

void addCameraEvent(const char* name, FrameRangeList ranges) {
    CameraEvent* event = new (__LINE__, kModule) CameraEvent();
    if (!event) fatalError(__LINE__, kModule, "Null pointer !");
    event->ranges = ranges;
    copyName(event->name, name);
    event->next = current.cameraEvents;
    current.cameraEvents = event;
}

// Each drawable kind numbers its scene objects with its counter.

void createParticles(const ParticleSettings& settings, FrameRangeList ranges) {
    pushEntry(current.particles, settings, ranges);
    ++current.particleCount;
}

void createMetaballs(const MetaballSettings& settings, FrameRangeList ranges) {
    pushEntry(current.metaballs, settings, ranges);
    ++current.metaballCount;
}

void createFlare(const FlareSettings& settings, FrameRangeList ranges) {
    pushEntry(current.flares, settings, ranges);
}

void createTorusKnot(const TorusKnotSettings& settings, FrameRangeList ranges) {
    pushEntry(current.knots, settings, ranges);
    ++current.knotCount;
}

void createTackle(const TackleSettings& settings, FrameRangeList ranges) {
    pushEntry(current.tackles, settings, ranges);
    ++current.tackleCount;
}

void createSkyBox(const SkyBoxSettings& settings) {
    if (current.skyBox) {
        logMessage("\n Skybox already exist !");
        return;
    }
    current.skyBox = new (__LINE__, kModule) SkyBoxEntry();
    if (!current.skyBox) fatalError(__LINE__, kModule, "Null pointer !");
    current.skyBox->settings = settings;
}

void createAnimChar(const AnimCharSettings& settings, FrameRangeList ranges) {
    pushEntry(current.animChars, settings, ranges);
    ++current.animCharCount;
}

}  // namespace EffectRegistry
