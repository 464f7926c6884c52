// Effect registry: the scene context one scene script produces (scene, render
// and shadow settings, effect entries, name rules, camera events, sky box)
// and its per-frame update and rendering.
#pragma once

#include "diag/misc.h"
#include "effects/cparts.h"
#include "effects/flare.h"
#include "math/vector3.h"
#include "script/parse.h"

class PLAYER_3DS;
class MeshObject;
class Material;
class MetaballField;
class KnotMesh;
class Tackle;
class AnimModel;
class SkyBox;

// ---------------------------------------------------------------- script values

// Texts are copied into fixed fields of 256 bytes: at most 255 characters
// are kept, an absent text is empty.

// Placement of a metaball field, torus knot, tackle or animated character,
// normalised by the scene-script reader: `axis` has unit length and `scale`
// no zero component.
struct EffectPlacement {
    Vector3 origin;
    float angle;  // about `axis`, radians
    Vector3 axis;
    Vector3 scale;
    int followsEmitter;     // 1 when "emitername" was given
    char emitterName[256];  // light or mesh the effect follows
};

// "particle": the system's count, material script and emitter light.
struct ParticleSettings {
    char materialScript[256];  // "filename"
    int count;                 // "number", at least 1
    ParticleParams params;
    int followsEmitter;        // 1 when "emitername" was given
    char emitterName[256];     // a light of the scene
    int itemVelocity;          // "itemvelocity"
};

// "metaballs".
struct MetaballSettings {
    char materialScript[256];
    int ballCount;  // "NumOfBalls", 1..8
    EffectPlacement placement;
};

// "TorusKnot": the mesh keys, then the ten animation parameters.
struct TorusKnotSettings {
    char materialScript[256];
    int segments;   // 3..1024
    int sides;      // 3..1024
    int curveBase;  // 0 = circle, else torus knot
    float curveP;
    float curveQ;
    float curveE;
    int lumps;      // at least 0
    float radius1;  // at least 0.001
    float radius1Scale;
    float radius2;  // at least 0.001
    float radius2Scale;
    float twist;
    float twistFactor;
    float twistScale;
    float lumpFactor;
    float lumpScale;
    float rotDelta;
    EffectPlacement placement;
};

// "Tackle".
struct TackleSettings {
    char materialScript[256];
    int segments;      // "segments", 3..1024
    int tackles;       // "tackles", 1..1024
    float scale;       // "tcScale", never 0
    float wildness;    // "tcWildness"
    int steps;         // "tcSteps", at least 1
    float angleWidth;  // "tcAngleWid"
    float ringSize;    // "tcRingSize", above 0.001
    EffectPlacement placement;
};

// "AnimChar".
struct AnimCharSettings {
    char materialScript[256];
    char modelName[256];
    float begFrame;
    float frameLoop;   // never 0
    float frameScale;  // never 0
    EffectPlacement placement;
};

// "flare".
struct FlareSettings {
    int followsLight;     // 1 when "name" was given
    char lightName[256];
    Vector3 origin;
    Vector3 color;        // in 0..1, never all zero
    int falloff;
    int addMode;
    int lightColor;
};

// "SkyBox".
struct SkyBoxSettings {
    char faces[6][256];  // "Stex0" .. "Stex5"
    char clouds[256];    // empty: no cloud layer
};

// ---------------------------------------------------------------- entries

// Entries are tracked allocations owned by the context that lists them; each
// owns its frame ranges. `active` is recomputed every frame from the ranges
// at the scene time. `sceneObject` is the custom object the effect draws
// through (null while the entry has no effect object).
// A particle system owns its material. The registry samples the emitter
// light at most once per frame unit; `itemvelocity` turns the direction
// from the previous sample to the current one into the base velocity.
struct ParticleEntry : Tracked {
    ParticleEntry* next;
    ParticleSettings settings;
    FrameRangeList ranges;
    int active;
    MeshObject* sceneObject;
    ParticleSystem* system;
    Vector3 previousSample;
    Vector3 currentSample;
    float sampleTime;
};

struct MetaballEntry : Tracked {
    MetaballEntry* next;
    MetaballSettings settings;
    FrameRangeList ranges;
    int active;
    MeshObject* sceneObject;
    MetaballField* field;
    Material* material;
};

struct TorusKnotEntry : Tracked {
    TorusKnotEntry* next;
    TorusKnotSettings settings;
    FrameRangeList ranges;
    int active;
    MeshObject* sceneObject;
    KnotMesh* knot;
    Material* material;
};

struct TackleEntry : Tracked {
    TackleEntry* next;
    TackleSettings settings;
    FrameRangeList ranges;
    int active;
    MeshObject* sceneObject;
    Tackle* effect;      // owned
    Material* material;  // owned; the scene object draws with it
};

struct AnimCharEntry : Tracked {
    AnimCharEntry* next;
    AnimCharSettings settings;
    FrameRangeList ranges;
    int active;
    MeshObject* sceneObject;
    AnimModel* effect;   // owned
    Material* material;  // owned; the scene object draws with it
};

// Flares draw after the scene and register no scene object. The settings
// stay as read: a flare that follows a light takes the light's position
// (and colour) afresh every frame.
struct FlareEntry : Tracked {
    FlareEntry* next;
    FlareSettings settings;
    FrameRangeList ranges;
    int active;
    FlareFade fade;
};

// Kinds of name rules.
constexpr int kRuleDisableLight = 1;  // "DisableLight": the light is switched off
constexpr int kRuleNoShadow = 2;      // "NoShadowByName": the mesh gets kMeshNoShadow
constexpr int kRuleHide = 3;          // "HideByName": the mesh gets kMeshHidden
constexpr int kRuleNoLight = 4;       // "NoLightByName": the mesh gets kMeshUnlit

// While its ranges contain the scene time, a rule sets its effect on the
// scene object called `name`; otherwise it clears it.
struct NameRule : Tracked {
    FrameRangeList ranges;
    int kind;
    char name[256];
    NameRule* next;
};

// While its ranges contain the scene time, the camera `name` replaces the
// default camera.
struct CameraEvent : Tracked {
    FrameRangeList ranges;
    char name[256];
    CameraEvent* next;
};

// One data file a context's load read (resolved path), owned by the
// context's list.
struct DataFileNote : Tracked {
    char path[256];
    DataFileNote* next;
};

// ---------------------------------------------------------------- context

// Everything one scene script produces. A plain record, all zero when
// cleared. Every list runs in the reverse order of the script's blocks.
// Copies are shallow: the scene, entries and sky box belong to whichever one
// copy is finally destroyed.
struct SceneContext {
    char scriptName[256];  // the scene script it was read from
    PLAYER_3DS* scene;
    char defaultCamera[256];
    char shadowEmitter[256];
    int shadowRender;
    int clearBack;
    Vector3 clearColor;
    float frameLoop;
    float depthSlopeScale;
    int depthSlopeBias;
    float alphaBias;
    float shadowNear;
    float shadowFar;
    float shadowFov;  // degrees
    // Each counter numbers the scene objects of its kind ("$__Parts0", ...).
    int particleCount;
    ParticleEntry* particles;
    int metaballCount;
    MetaballEntry* metaballs;
    int knotCount;
    TorusKnotEntry* knots;
    int animCharCount;
    AnimCharEntry* animChars;
    int tackleCount;
    TackleEntry* tackles;
    FlareEntry* flares;
    NameRule* nameRules;
    CameraEvent* cameraEvents;
    SkyBox* skyBox;  // at most one, drawn before the scene
    // Every data file its load read (script, scene, material scripts,
    // pictures, models), each once: what a reload watches.
    DataFileNote* files;
};

// The process-wide current context and the calls that fill, render and
// destroy it. Every failure is fatal ("Null pointer !", module "efx0").
namespace EffectRegistry {

// The camera rendered from in the current frame (reset to the default
// camera at the start of every frame), and 1 while the current context
// renders with shadow maps. Not part of the saved context.
extern char activeCameraName[256];
extern int shadowsOn;

// The music levels (0.0..2.0 each, 0.5 while no music is captured) that the
// music-driven effects read in the frames that follow. The director sets
// them once per frame, before anything renders, so every effect of a frame
// sees the same values.
struct MusicLevels {
    float left;
    float right;
    float mixed;
};
void setMusicLevels(const MusicLevels& levels);
const MusicLevels& musicLevels();

// The program-wide flare set every flare draws with. The director hands it
// over once it has created it and takes it back (null) before releasing it;
// the registry never owns it. A frame with an active flare and no set is the
// fatal "Null pointer !".
void setFlareSet(FlareSet* set);

// Clears the current context and reads the scene script `fileName` into it,
// noting every data file the load reads in its `files`.
void loadScene(const char* fileName);
// The current context, for the director to copy after loadScene.
SceneContext& context();
// Makes a copy made earlier the current context again.
void restore(const SceneContext& saved);
// Destroys everything the current context owns and clears it.
void destroyScene();
// How much of a frame renderFrame does.
enum class FramePass {
    Draw,     // update and draw
    // Only what later frames depend on, for a seek that runs the frames
    // before its target: the tracks, the effects' motion, the camera and
    // the draw lists' order, but nothing drawn. A context with lens flares
    // draws all the same, since a flare fades by whether the drawn scene
    // hides it.
    Advance,
    // A draw that only warms the driver up (it builds its programs for each
    // new state on first use): the scene at the frame with every effect,
    // every mesh and every lens flare drawn, effects not moved, and
    // everything the context and the effects carry from frame to frame put
    // back as it was, also when a fatal error ends it.
    WarmUp,
};

// Updates the current context for the director's `frame` (scene time: frame
// modulo frameLoop) and renders it into the current viewport size of the
// driver. `dt` is the step since the previous frame, in frames. Fatal when
// there is no scene, when shadows are on and the shadow emitter light is
// missing, and when neither the active nor the default camera exists.
void renderFrame(float dt, float frame, FramePass pass = FramePass::Draw);

// Puts what every context shares from frame to frame (the smoothed music
// levels of metaballs and knots, the frame the draw lists sort by) back to
// where a run starts, for a seek that starts the run over.
void resetSharedState();
// Draw callback of every custom object an effect registers with the scene.
void drawEffect(MeshObject* sceneObject);

// Calls of the scene-script reader, one per class. Frame ranges handed over
// belong to the registry from then on; texts are borrowed for the call.

// "engine": loads the scene `sceneFile` (the scene engine's errors are
// fatal) and sets the render settings and the shadow defaults. Null names
// take "Spot01" and "Camera01".
void setupEngine(const char* sceneFile, const char* shadowEmitter, const char* cameraName, float frameLoop,
                 int shadowRender, int clearBack, const Vector3& clearColor);
// "ShadowParas": values already checked by the reader.
void setShadowParams(float depthSlopeScale, int depthSlopeBias, float alphaBias, float nearPlane, float farPlane,
                     float fov);
// One of kRuleDisableLight .. kRuleNoLight for the object `name`.
void addNameRule(int kind, const char* name, FrameRangeList ranges);
void addCameraEvent(const char* name, FrameRangeList ranges);
void createParticles(const ParticleSettings& settings, FrameRangeList ranges);
void createMetaballs(const MetaballSettings& settings, FrameRangeList ranges);
void createFlare(const FlareSettings& settings, FrameRangeList ranges);
void createTorusKnot(const TorusKnotSettings& settings, FrameRangeList ranges);
void createTackle(const TackleSettings& settings, FrameRangeList ranges);
// A second sky box in one context is ignored with the log line
// "\n Skybox already exist !".
void createSkyBox(const SkyBoxSettings& settings);
void createAnimChar(const AnimCharSettings& settings, FrameRangeList ranges);

}  // namespace EffectRegistry
