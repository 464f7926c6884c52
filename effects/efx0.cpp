// Effect registry: the scene context one scene script produces (scene, render
// and shadow settings, effect entries, name rules, camera events, sky box)
// and its per-frame update and rendering.
#include "effects/efx0.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/settings.h"
#include "diag/load_timing.h"
#include "effects/anichmdl.h"
#include "effects/flare.h"
#include "effects/metaball.h"
#include "effects/mx_knot.h"
#include "effects/skybox.h"
#include "effects/tackle.h"
#include "gfx/gldriver.h"
#include "material/material.h"
#include "platform/datapath.h"
#include "scene/engine.h"

namespace EffectRegistry {
char activeCameraName[256];
int shadowsOn;
}  // namespace EffectRegistry

namespace {

constexpr const char* kModule = "efx0";

SceneContext current;
EffectRegistry::MusicLevels levels{0.5f, 0.5f, 0.5f};
// Smoothed music levels shared by every metaballs effect and every torus
// knot of the program.
MetaballLevels metaballLevels;
float knotLevel = 0.5f;

// Bounding boxes of effect objects: metaball fields span their grid, the
// other effects are never culled.
const Vector3 kMetaballBoundsMin{-16.0f, -16.0f, -16.0f};
const Vector3 kMetaballBoundsMax{16.0f, 16.0f, 16.0f};
const Vector3 kEffectBoundsMin{-1e8f, -1e8f, -1e8f};
const Vector3 kEffectBoundsMax{1e8f, 1e8f, 1e8f};
FlareSet* flareSet = nullptr;  // lent by the director

void copyName(char (&field)[256], const char* name) { std::snprintf(field, sizeof field, "%s", name ? name : ""); }

// Adds a data file the current context's load reads to its notes, once.
void noteFileRead(const std::string& path) {
    for (const DataFileNote* note = current.files; note; note = note->next)
        if (path == note->path) return;
    auto* note = new (__LINE__, kModule) DataFileNote();
    if (!note) fatalError(__LINE__, kModule, "Null pointer !");
    copyName(note->path, path.c_str());
    note->next = current.files;
    current.files = note;
}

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

// Notes the current scene script as the place of a fatal error: its key
// `key` (or the default it stands for) names no `kind` of the scene.
void noteNameTheSceneLacks(const char* key, const char* name, const char* kind) {
    const std::string reason = std::string("key ") + key + " [" + name + "] names no " + kind + " of the scene";
    noteFaultPlace(current.scriptName, 0, -1, reason.c_str());
}

// The active camera, else the default camera, which then becomes the active
// one; fatal when neither exists.
void selectActiveCamera(PLAYER_3DS& scene) {
    if (scene.findCamera(EffectRegistry::activeCameraName)) {
        scene.selectCamera(EffectRegistry::activeCameraName);
        return;
    }
    if (!scene.findCamera(current.defaultCamera)) {
        noteNameTheSceneLacks("\"cameraname\"", current.defaultCamera, "camera");
        fatalError(__LINE__, kModule, "Null pointer !");
    }
    scene.selectCamera(current.defaultCamera);
    copyName(EffectRegistry::activeCameraName, current.defaultCamera);
}

// The lens flares over the scene just drawn, in list order: each active one
// at its light's position (and colour, with "lightcolor") or its origin.
// For a warm-up every flare draws, through a copy of its fade at full
// intensity, so that its own fade stays as it was.
void drawFlares(PLAYER_3DS& scene, float dt, float t, bool warmUp) {
    const View& camera = *scene.currentCamera;
    Vector3 viewDirection = camera.target - camera.eye;
    for (FlareEntry* flare = current.flares; flare; flare = flare->next) {
        if (!warmUp) {
            flare->active = isFrameActive(flare->ranges, t);
            if (!flare->active) continue;
        }
        const FlareSettings& settings = flare->settings;
        Vector3 position = settings.origin;
        Vector3 colour = settings.color;
        if (settings.followsLight)
            if (const Light* light = scene.findLight(settings.lightName)) {
                position = light->position;
                if (settings.lightColor == 1) colour = light->diffuse;
            }
        if (!flareSet) fatalError(__LINE__, kModule, "Null pointer !");
        FlareFade warmUpFade{1.0f, flare->fade.lastX, flare->fade.lastY};
        updateFlare(warmUp ? warmUpFade : flare->fade, *flareSet, position, colour, settings.addMode,
                    settings.falloff, viewDirection, dt);
    }
}

// The shadow emitter light of the current context; fatal when missing.
const Light& shadowEmitterOf(PLAYER_3DS& scene) {
    const Light* emitter = scene.findLight(current.shadowEmitter);
    if (!emitter) {
        noteNameTheSceneLacks("\"shadowemiter\"", current.shadowEmitter, "light");
        fatalError(__LINE__, kModule, "Null pointer !");
    }
    return *emitter;
}

// Draws the updated scene: the shadow map, the camera, the clear, the sky
// box, the scene and the lens flares (a warm-up's, see drawFlares).
void drawScene(PLAYER_3DS& scene, float dt, float t, bool warmUp) {
    if (EffectRegistry::shadowsOn) {
        const Light& emitter = shadowEmitterOf(scene);
        scene.renderShadowMap(emitter.position, emitter.target, {0.0f, 0.0f, 1.0f}, current.shadowNear,
                              current.shadowFar, current.shadowFov, current.depthSlopeScale, current.depthSlopeBias);
    }
    selectActiveCamera(scene);
    glViewport(0, 0, glDriver->width, glDriver->height);
    if (current.clearBack == 1) {
        glClearColor(current.clearColor.x, current.clearColor.y, current.clearColor.z, 0.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    if (current.skyBox) {
        const View& camera = *scene.currentCamera;
        current.skyBox->draw(camera.target - camera.eye, camera.up, 1);
    }
    if (EffectRegistry::shadowsOn)
        scene.renderSceneShadowed(current.alphaBias);
    else
        scene.renderScene();
    checkGlError(__LINE__, kModule);

    drawFlares(scene, dt, t, warmUp);
    checkGlError(__LINE__, kModule);
}

// The entry of `list` that draws through `sceneObject`, or null.
template <typename Entry>
const Entry* ownerOf(const Entry* list, const MeshObject* sceneObject) {
    for (const Entry* entry = list; entry; entry = entry->next)
        if (entry->sceneObject == sceneObject) return entry;
    return nullptr;
}

// ---------------------------------------------------------------- effects

// A fresh material from the material script `fileName`, preloaded; owned
// by the caller, who gives it back with releaseMaterial.
Material* createEffectMaterial(const char* fileName) {
    // Not sized by the effect's counts, whose allocation subject may be in
    // scope.
    AllocationSubject notSizedByCounts;
    Material* material = new (__LINE__, kModule) Material();
    if (!material) fatalError(__LINE__, kModule, "Null pointer !");
    material->applyEffectScript(fileName);
    material->preload();
    return material;
}

void releaseMaterial(Material* material) {
    if (!material) return;
    material->release();
    delete material;
}

Matrix placementMatrix(const EffectPlacement& p) {
    Matrix m;
    matFromTRS(p.origin.x, p.origin.y, p.origin.z, p.angle, p.axis.x, p.axis.y, p.axis.z, p.scale.x, p.scale.y,
               p.scale.z, m);
    return m;
}

// Registers an effect object called `format` with `counter` (which then
// counts on) and returns the scene object.
MeshObject* registerObject(Material* material, const char* format, int& counter, const Matrix& placement,
                           const Vector3& boundsMin, const Vector3& boundsMax) {
    char name[128];
    std::snprintf(name, sizeof name, format, counter++);
    return current.scene->addObject(material, name, placement, boundsMin, boundsMax, EffectRegistry::drawEffect);
}

// A light of that name moves the effect to its position with the effect's
// own rotation and scale; else a mesh of that name lends its whole world
// matrix; else nothing changes.
void applyEmitterPlacement(PLAYER_3DS& scene, EffectPlacement& placement, MeshObject* object) {
    if (!placement.followsEmitter) return;
    if (const Light* light = scene.findLight(placement.emitterName)) {
        placement.origin = light->position;
        object->setWorldMatrix(placementMatrix(placement));
    } else if (const MeshObject* mesh = scene.findMesh(placement.emitterName)) {
        object->setWorldMatrix(mesh->worldMatrix);
    }
}

// The particle origin follows its emitter light, sampled when more than a
// frame has passed since the last sample.
void followEmitterLight(PLAYER_3DS& scene, ParticleEntry& entry, float t) {
    if (t < entry.sampleTime) entry.sampleTime = 0.0f;
    if (!(t - entry.sampleTime > 1.0f)) return;
    const Light* light = scene.findLight(entry.settings.emitterName);
    if (!light) return;
    entry.sampleTime = t;
    entry.previousSample = entry.currentSample;
    entry.currentSample = light->position;
    ParticleParams& params = entry.system->params;
    params.origin = entry.currentSample;
    if (entry.settings.itemVelocity == 1)
        params.velocity = vecFastNormalize(entry.currentSample - entry.previousSample);
}

void updateParticles(PLAYER_3DS& scene, float dt, float t) {
    for (ParticleEntry* entry = current.particles; entry; entry = entry->next) {
        entry->active = isFrameActive(entry->ranges, t);
        if (!entry->active) {
            entry->system->reset();
            continue;
        }
        if (entry->settings.followsEmitter) followEmitterLight(scene, *entry, t);
        entry->system->update(dt);
        entry->system->materialTime = t;
    }
}

void updateMetaballs(PLAYER_3DS& scene, float t) {
    const EffectRegistry::MusicLevels& music = EffectRegistry::musicLevels();
    for (MetaballEntry* entry = current.metaballs; entry; entry = entry->next) {
        entry->active = isFrameActive(entry->ranges, t);
        if (!entry->active) continue;
        entry->field->placeBalls(t, music.left, music.right, metaballLevels);
        entry->field->evaluateField();
        applyEmitterPlacement(scene, entry->settings.placement, entry->sceneObject);
    }
}

// Generates a knot's mesh. The reader takes counts the generator refuses
// ("segments" reads as 3 below 3, both counts go up to 1024): the key of
// such a count is noted as the place of the generator's fatal error.
void generateKnot(KnotMesh& knot) {
    auto noteCount = [](const char* key, int count, int low, int high) {
        const std::string reason = std::string("key ") + key + " reads as " + std::to_string(count) +
                                   ": a torus knot takes " + std::to_string(low) + " to " + std::to_string(high);
        noteFaultPlace(current.scriptName, 0, -1, reason.c_str());
    };
    if (knot.segments < kKnotMinSegments || knot.segments > kKnotMaxSegments)
        noteCount("\"segments\"", knot.segments, kKnotMinSegments, kKnotMaxSegments);
    else if (knot.sides < kKnotMinSides || knot.sides > kKnotMaxSides)
        noteCount("\"sides\"", knot.sides, kKnotMinSides, kKnotMaxSides);
    knot.generate();
}

void updateKnots(PLAYER_3DS& scene, float t) {
    knotLevel = 0.5f * (knotLevel + EffectRegistry::musicLevels().mixed);
    for (TorusKnotEntry* entry = current.knots; entry; entry = entry->next) {
        entry->active = isFrameActive(entry->ranges, t);
        if (!entry->active) continue;
        applyEmitterPlacement(scene, entry->settings.placement, entry->sceneObject);
        const TorusKnotSettings& s = entry->settings;
        const KnotAnimation animation{s.radius1,     s.radius1Scale, s.radius2,    s.radius2Scale, s.twist,
                                      s.twistFactor, s.twistScale,   s.lumpFactor, s.lumpScale,    s.rotDelta};
        entry->knot->animate(animation, t, knotLevel);
        generateKnot(*entry->knot);
    }
}

// What each kind's entry owns besides its ranges, released in the order
// the kinds are destroyed.
void releaseEffects(ParticleEntry* list) {
    for (ParticleEntry* entry = list; entry; entry = entry->next) delete entry->system;
}

void releaseEffects(MetaballEntry* list) {
    for (MetaballEntry* entry = list; entry; entry = entry->next) {
        releaseMaterial(entry->material);
        delete entry->field;
    }
}

void releaseEffects(TorusKnotEntry* list) {
    for (TorusKnotEntry* entry = list; entry; entry = entry->next) {
        delete entry->knot;
        releaseMaterial(entry->material);
    }
}

// Active tackles move by the frame's step, then follow their emitters.
void updateTackles(PLAYER_3DS& scene, float dt, float t) {
    for (TackleEntry* entry = current.tackles; entry; entry = entry->next) {
        entry->active = isFrameActive(entry->ranges, t);
        if (!entry->active) continue;
        entry->effect->update(dt);
        applyEmitterPlacement(scene, entry->settings.placement, entry->sceneObject);
    }
}

// Active characters follow their emitters and show the model frame of the
// scene time: t x framescale, wrapped at frameloop, from begframe on.
void updateAnimChars(PLAYER_3DS& scene, float t) {
    for (AnimCharEntry* entry = current.animChars; entry; entry = entry->next) {
        entry->active = isFrameActive(entry->ranges, t);
        if (!entry->active) continue;
        applyEmitterPlacement(scene, entry->settings.placement, entry->sceneObject);
        const AnimCharSettings& s = entry->settings;
        entry->effect->setFrame(std::fmod(t * s.frameScale, s.frameLoop) + s.begFrame);
    }
}

void destroyAnimChars(AnimCharEntry* list) {
    while (AnimCharEntry* entry = list) {
        list = entry->next;
        delete entry->effect;
        releaseMaterial(entry->material);
        releaseFrameRanges(entry->ranges);
        delete entry;
    }
}

void destroyTackles(TackleEntry* list) {
    while (TackleEntry* entry = list) {
        list = entry->next;
        releaseFrameRanges(entry->ranges);
        releaseMaterial(entry->material);
        delete entry->effect;
        delete entry;
    }
}

// ---------------------------------------------------------------- name checks

// A name a block gives that the scene lacks changes nothing at run time (the
// rule, event or emitter is simply not applied); each such name is a warning
// of the load, once, so that a misspelt name does not go unnoticed.
void warnUnknownName(const char* block, const char* key, const char* name, const char* wanted) {
    logWarning("[%s]: %s %s [%s] names no %s of the scene", current.scriptName, block, key, name, wanted);
}

void checkEmitterName(const char* block, const EffectPlacement& placement, const PLAYER_3DS& scene) {
    if (placement.followsEmitter && !scene.findLight(placement.emitterName) && !scene.findMesh(placement.emitterName))
        warnUnknownName(block, "\"emitername\"", placement.emitterName, "light or object");
}

template <typename Entry>
void checkEmitterNames(const char* block, const Entry* list, const PLAYER_3DS& scene) {
    for (const Entry* entry = list; entry; entry = entry->next)
        checkEmitterName(block, entry->settings.placement, scene);
}

const char* ruleClass(int kind) {
    switch (kind) {
        case kRuleDisableLight:
            return "DisableLight";
        case kRuleNoShadow:
            return "NoShadowByName";
        case kRuleHide:
            return "HideByName";
        default:
            return "NoLightByName";
    }
}

// Lists are in reverse script order; the warnings follow the script.
template <typename Entry, typename Check>
void inScriptOrder(const Entry* list, Check check) {
    std::vector<const Entry*> entries;
    for (const Entry* entry = list; entry; entry = entry->next) entries.push_back(entry);
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) check(**entry);
}

void checkNames(const PLAYER_3DS& scene) {
    inScriptOrder(current.nameRules, [&](const NameRule& rule) {
        if (rule.kind == kRuleDisableLight ? !scene.findLight(rule.name) : !scene.findMesh(rule.name))
            warnUnknownName(ruleClass(rule.kind), "\"name\"", rule.name,
                            rule.kind == kRuleDisableLight ? "light" : "object");
    });
    inScriptOrder(current.cameraEvents, [&](const CameraEvent& event) {
        if (!scene.findCamera(event.name)) warnUnknownName("CameraEvent", "\"name\"", event.name, "camera");
    });
    inScriptOrder(current.flares, [&](const FlareEntry& flare) {
        if (flare.settings.followsLight && !scene.findLight(flare.settings.lightName))
            warnUnknownName("flare", "\"name\"", flare.settings.lightName, "light");
    });
    inScriptOrder(current.particles, [&](const ParticleEntry& entry) {
        if (entry.settings.followsEmitter && !scene.findLight(entry.settings.emitterName))
            warnUnknownName("particle", "\"emitername\"", entry.settings.emitterName, "light");
    });
    checkEmitterNames("metaballs", current.metaballs, scene);
    checkEmitterNames("TorusKnot", current.knots, scene);
    checkEmitterNames("Tackle", current.tackles, scene);
    checkEmitterNames("AnimChar", current.animChars, scene);
}

// ---------------------------------------------------------------- warm-up

// The entries' `active` flags of a list, appended in list order, and put
// back from `at` on.
template <typename Entry>
void keepActive(const Entry* list, std::vector<int>& flags) {
    for (const Entry* entry = list; entry; entry = entry->next) flags.push_back(entry->active);
}

template <typename Entry>
void putActive(Entry* list, const std::vector<int>& flags, std::size_t& at) {
    for (Entry* entry = list; entry; entry = entry->next) entry->active = flags[at++];
}

template <typename Entry>
void activateAll(Entry* list) {
    for (Entry* entry = list; entry; entry = entry->next) entry->active = 1;
}

// What a warm-up draw of the current context changes: taken when it starts
// and put back when it ends, also when a fatal error ends it. The tracks,
// the cameras and the metaball and knot meshes are evaluated afresh by every
// frame before anything reads them; the rest is here.
class WarmUpKeeper {
public:
    WarmUpKeeper()
        : context_(current),
          shadowsOn_(EffectRegistry::shadowsOn),
          balls_(metaballLevels),
          knotLevel_(knotLevel),
          sortFrame_(sortFrame),
          scene_(*current.scene),
          emitter_(scene_),
          emitterProjection_(scene_.emitterProjection),
          emitterModelview_(scene_.emitterModelview),
          currentCamera_(scene_.currentCamera),
          frame_(scene_.frame),
          drawList_(scene_.drawList, scene_.drawList + scene_.meshCount) {
        copyName(camera_, EffectRegistry::activeCameraName);
        for (int i = 0; i < scene_.meshCount; ++i) meshFlags_.push_back(scene_.meshes[i]->renderFlags);
        for (int i = 0; i < scene_.lightCount; ++i) lightsOff_.push_back(scene_.lights[i].disabled);
        keepActive(current.particles, active_);
        keepActive(current.metaballs, active_);
        keepActive(current.knots, active_);
        keepActive(current.animChars, active_);
        keepActive(current.tackles, active_);
        keepActive(current.flares, active_);
        if (current.skyBox) {
            skyAngle_ = current.skyBox->cloudAngle;
            skyTime_ = current.skyBox->materialTime;
        }
    }

    ~WarmUpKeeper() {
        std::size_t at = 0;
        putActive(current.particles, active_, at);
        putActive(current.metaballs, active_, at);
        putActive(current.knots, active_, at);
        putActive(current.animChars, active_, at);
        putActive(current.tackles, active_, at);
        putActive(current.flares, active_, at);
        if (current.skyBox) {
            current.skyBox->cloudAngle = skyAngle_;
            current.skyBox->materialTime = skyTime_;
        }
        for (int i = 0; i < scene_.lightCount; ++i) scene_.lights[i].disabled = lightsOff_[i];
        for (int i = 0; i < scene_.meshCount; ++i) scene_.meshes[i]->renderFlags = meshFlags_[i];
        std::copy(drawList_.begin(), drawList_.end(), scene_.drawList);
        scene_.cullingOff = false;
        scene_.frame = frame_;
        scene_.currentCamera = currentCamera_;
        scene_.emitterModelview = emitterModelview_;
        scene_.emitterProjection = emitterProjection_;
        static_cast<View&>(scene_) = emitter_;
        sortFrame = sortFrame_;
        knotLevel = knotLevel_;
        metaballLevels = balls_;
        copyName(EffectRegistry::activeCameraName, camera_);
        EffectRegistry::shadowsOn = shadowsOn_;
        current = context_;
    }

    WarmUpKeeper(const WarmUpKeeper&) = delete;
    WarmUpKeeper& operator=(const WarmUpKeeper&) = delete;

private:
    const SceneContext context_;
    const int shadowsOn_;
    const MetaballLevels balls_;
    const float knotLevel_;
    const float sortFrame_;
    PLAYER_3DS& scene_;
    const View emitter_;  // the emitter view the scene begins with
    const Matrix4x4 emitterProjection_;
    const Matrix4x4 emitterModelview_;
    View* const currentCamera_;
    const float frame_;
    const std::vector<DrawEntry> drawList_;
    char camera_[256];
    std::vector<unsigned char> meshFlags_;
    std::vector<int> lightsOff_;
    std::vector<int> active_;
    float skyAngle_ = 0.0f;
    float skyTime_ = 0.0f;
};

// The warm-up draws at `frame`, with the frame's name rules, camera and
// tracks, every effect active as it stands (metaballs and knots, which build
// their meshes from the frame, built for it) and every lens flare: first the
// meshes the camera sees, in the order of the frame (each draw's state
// follows from the draws before it), then every mesh, shown and not culled.
void warmUpFrame(float frame) {
    if (!current.scene) fatalError(__LINE__, kModule, "Null pointer !");
    WarmUpKeeper keeper;
    PLAYER_3DS& scene = *current.scene;
    const float t = std::fmod(frame, current.frameLoop);
    if (current.skyBox) current.skyBox->setTime(t);
    copyName(EffectRegistry::activeCameraName, current.defaultCamera);
    applyNameRules(scene, t);
    applyCameraEvents(t);
    scene.updateScene(t);

    activateAll(current.particles);
    activateAll(current.tackles);
    activateAll(current.animChars);
    const EffectRegistry::MusicLevels& music = EffectRegistry::musicLevels();
    for (MetaballEntry* entry = current.metaballs; entry; entry = entry->next) {
        entry->active = 1;
        entry->field->placeBalls(t, music.left, music.right, metaballLevels);
        entry->field->evaluateField();
    }
    for (TorusKnotEntry* entry = current.knots; entry; entry = entry->next) {
        entry->active = 1;
        const TorusKnotSettings& s = entry->settings;
        const KnotAnimation animation{s.radius1,     s.radius1Scale, s.radius2,    s.radius2Scale, s.twist,
                                      s.twistFactor, s.twistScale,   s.lumpFactor, s.lumpScale,    s.rotDelta};
        entry->knot->animate(animation, t, knotLevel);
        generateKnot(*entry->knot);
    }
    drawScene(scene, 0.0f, t, true);
    for (int i = 0; i < scene.meshCount; ++i) scene.meshes[i]->renderFlags &= static_cast<unsigned char>(~kMeshHidden);
    scene.cullingOff = true;
    drawScene(scene, 0.0f, t, true);
}

}  // namespace

namespace EffectRegistry {

void loadScene(const char* fileName) {
    checkGlError(__LINE__, kModule);
    current = SceneContext{};
    copyName(current.scriptName, fileName);
    // Also ends the notes when a recovered fatal error leaves the load.
    struct Notes {
        Notes() { setDataFileRecorder(noteFileRead); }
        ~Notes() { setDataFileRecorder(nullptr); }
    } notes;
    Parser::readSceneScript(fileName);
    if (current.scene) checkNames(*current.scene);
    checkGlError(__LINE__, kModule);
}

SceneContext& context() { return current; }

void setMusicLevels(const MusicLevels& newLevels) { levels = newLevels; }

const MusicLevels& musicLevels() { return levels; }

void setFlareSet(FlareSet* set) { flareSet = set; }

void restore(const SceneContext& saved) {
    current = saved;
    shadowsOn = current.shadowRender == 1 ? 1 : 0;
}

void destroyScene() {
    checkGlError(__LINE__, kModule);
    releaseEffects(current.particles);
    destroyEntries(current.particles);
    releaseEffects(current.metaballs);
    destroyEntries(current.metaballs);
    destroyEntries(current.flares);
    releaseEffects(current.knots);
    destroyEntries(current.knots);
    destroyAnimChars(current.animChars);
    destroyEntries(current.nameRules);
    destroyEntries(current.cameraEvents);
    destroyTackles(current.tackles);
    while (DataFileNote* note = current.files) {
        current.files = note->next;
        delete note;
    }
    delete current.skyBox;
    delete current.scene;
    current = SceneContext{};
    checkGlError(__LINE__, kModule);
}

void resetSharedState() {
    metaballLevels = MetaballLevels();
    knotLevel = 0.5f;
    sortFrame = 0.0f;
}

void renderFrame(float dt, float frame, FramePass pass) {
    if (pass == FramePass::WarmUp) {
        warmUpFrame(frame);
        return;
    }
    checkGlError(__LINE__, kModule);
    if (!current.scene) fatalError(__LINE__, kModule, "Null pointer !");
    PLAYER_3DS& scene = *current.scene;
    float t = std::fmod(frame, current.frameLoop);
    if (current.skyBox) current.skyBox->setTime(t);

    copyName(activeCameraName, current.defaultCamera);
    applyNameRules(scene, t);
    applyCameraEvents(t);
    scene.updateScene(t);

    updateParticles(scene, dt, t);
    updateMetaballs(scene, t);
    updateTackles(scene, dt, t);
    updateKnots(scene, t);
    updateAnimChars(scene, t);

    if (pass == FramePass::Draw || current.flares) {
        drawScene(scene, dt, t, false);
        return;
    }
    if (shadowsOn) {
        const Light& emitter = shadowEmitterOf(scene);
        scene.placeShadowEmitter(emitter.position, emitter.target, {0.0f, 0.0f, 1.0f}, current.shadowNear,
                                 current.shadowFar, current.shadowFov);
    }
    selectActiveCamera(scene);
    scene.prepareScene(!shadowsOn);
}

void drawEffect(MeshObject* sceneObject) {
    // The kinds are searched in this order; an entry draws its effect only
    // while active. The scene has bound the material and set the placement.
    if (const ParticleEntry* entry = ownerOf(current.particles, sceneObject)) {
        if (entry->active) entry->system->draw(1, 0);
        return;
    }
    if (const MetaballEntry* entry = ownerOf(current.metaballs, sceneObject)) {
        if (entry->active) entry->field->draw(entry->material->envMapped, settings.useSSE);
        return;
    }
    if (const TorusKnotEntry* entry = ownerOf(current.knots, sceneObject)) {
        if (entry->active) entry->knot->draw();
        return;
    }
    if (const AnimCharEntry* entry = ownerOf(current.animChars, sceneObject)) {
        if (entry->active) entry->effect->draw();
        return;
    }
    if (const TackleEntry* entry = ownerOf(current.tackles, sceneObject))
        if (entry->active) entry->effect->draw();
}

void setupEngine(const char* sceneFile, const char* shadowEmitter, const char* cameraName, float frameLoop,
                 int shadowRender, int clearBack, const Vector3& clearColor) {
    current.clearBack = clearBack;
    current.clearColor = clearColor;
    logMessage("\n PROGRAM: -- Abount load [%s] ", sceneFile);
    {
        LoadTimer loading(LoadPhase::Scene);
        current.scene = new (__LINE__, kModule) PLAYER_3DS(sceneFile);
    }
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
    ParticleEntry* entry = current.particles;
    entry->system = new (__LINE__, kModule) ParticleSystem(&settings.params, settings.materialScript, settings.count);
    if (!entry->system) fatalError(__LINE__, kModule, "Null pointer !");
    // Particles live in world coordinates.
    Matrix identity;
    matIdentity(identity);
    entry->sceneObject = registerObject(entry->system->material, "$__Parts%i", current.particleCount, identity,
                                        kEffectBoundsMin, kEffectBoundsMax);
}

void createMetaballs(const MetaballSettings& settings, FrameRangeList ranges) {
    pushEntry(current.metaballs, settings, ranges);
    MetaballEntry* entry = current.metaballs;
    entry->field = new (__LINE__, kModule) MetaballField(settings.ballCount);
    if (!entry->field) fatalError(__LINE__, kModule, "Null pointer !");
    entry->material = createEffectMaterial(settings.materialScript);
    entry->sceneObject = registerObject(entry->material, "$__Metas%i", current.metaballCount,
                                        placementMatrix(settings.placement), kMetaballBoundsMin, kMetaballBoundsMax);
}

void createFlare(const FlareSettings& settings, FrameRangeList ranges) {
    pushEntry(current.flares, settings, ranges);
}

void createTorusKnot(const TorusKnotSettings& settings, FrameRangeList ranges) {
    pushEntry(current.knots, settings, ranges);
    TorusKnotEntry* entry = current.knots;
    KnotMesh* knot = new (__LINE__, kModule) KnotMesh();
    if (!knot) fatalError(__LINE__, kModule, "Null pointer !");
    knot->segments = settings.segments;
    knot->sides = settings.sides;
    knot->curveKind = settings.curveBase != 0 ? kKnotTorusKnot : kKnotCircle;
    knot->p = settings.curveP;
    knot->q = settings.curveQ;
    // The ellipse factor divides the section: left at 0 it would make every
    // vertex infinite, so it then keeps the section round.
    knot->e = settings.curveE != 0.0f ? settings.curveE : 1.0f;
    knot->lumps = settings.lumps;
    entry->knot = knot;
    entry->material = createEffectMaterial(settings.materialScript);
    entry->sceneObject = registerObject(entry->material, "$__TKnot%i", current.knotCount,
                                        placementMatrix(settings.placement), kEffectBoundsMin, kEffectBoundsMax);
}

void createTackle(const TackleSettings& settings, FrameRangeList ranges) {
    pushEntry(current.tackles, settings, ranges);
    TackleEntry& entry = *current.tackles;
    const TackleParams params{settings.segments, settings.tackles, settings.scale,   settings.wildness,
                              settings.steps,    settings.angleWidth, settings.ringSize};
    entry.effect = new (__LINE__, kModule) Tackle(params);
    if (!entry.effect) fatalError(__LINE__, kModule, "Null pointer !");
    entry.material = createEffectMaterial(settings.materialScript);
    entry.sceneObject = registerObject(entry.material, "$__TTack%i", current.tackleCount,
                                       placementMatrix(settings.placement), kEffectBoundsMin, kEffectBoundsMax);
}

void createSkyBox(const SkyBoxSettings& settings) {
    if (current.skyBox) {
        logMessage("\n Skybox already exist !");
        return;
    }
    const char* faces[kSkyFaceCount];
    for (int i = 0; i < kSkyFaceCount; ++i) faces[i] = settings.faces[i];
    current.skyBox = new (__LINE__, kModule) SkyBox(faces, settings.clouds);
    if (!current.skyBox) fatalError(__LINE__, kModule, "Null pointer !");
}

void createAnimChar(const AnimCharSettings& settings, FrameRangeList ranges) {
    pushEntry(current.animChars, settings, ranges);
    AnimCharEntry& entry = *current.animChars;
    entry.effect = loadAnimModel(settings.modelName);
    entry.material = createEffectMaterial(settings.materialScript);
    entry.sceneObject = registerObject(entry.material, "$__Anichar%i", current.animCharCount,
                                       placementMatrix(settings.placement), entry.effect->boundsMin,
                                       entry.effect->boundsMax);
}

}  // namespace EffectRegistry
