// Lens flares: the program-wide set of fifteen flare sprites (the main glow
// and fourteen reflections) that every flare of a scene draws with, and the
// per-frame pass that projects a flare's point, tests whether the scene hides
// it, fades it and draws it over the finished scene.
#pragma once

#include "diag/misc.h"
#include "math/vector3.h"

class Material;

constexpr int kFlareElements = 15;

// One sprite of the chain: its material, position factor along the line
// from the flare through the screen centre (1 at the flare, 0 at the centre)
// and half-size in 1/1024 of the screen's half-extent.
struct FlareElement {
    Material* material;
    float position;
    float size;
};

struct FlareSet : Tracked {
    FlareElement elements[kFlareElements];
};

// Creates the set with `mainGlow` as element 0's texture and the fourteen
// "flare/" sprites; each material is preloaded, so a missing picture is the
// material's fatal texture error. Owned by the caller: release it with
// releaseFlareSet.
FlareSet* createFlareSet(const char* mainGlow);
// Releases the materials' textures and deletes the set.
void releaseFlareSet(FlareSet* set);

// What one flare keeps from frame to frame. A plain record: all zero is a
// flare never seen.
struct FlareFade {
    float intensity;  // 0..1
    float lastX;      // window position where the flare was last seen
    float lastY;
};

// Draws the flare at window position (windowX, windowY) of the current
// viewport with `colour` (red, green, blue, alpha): the main glow turned by
// `angle` radians and, with `chain` 1, the fourteen reflections on the line
// through the screen centre. Sprites blend with source alpha and, with
// `additive` 1, one minus the source colour (dark texels leave the scene
// unchanged), else one minus the source alpha. The projection and modelview
// matrices are kept; lighting, fog and depth testing are left off, blending
// and colour-material on.
void drawFlare(const FlareSet& set, const float colour[4], float windowX, float windowY, int additive, int chain,
               float angle);

// Projects `position` with the current projection and modelview matrices
// (feedback mode). The flare is visible when the point lies in the view
// volume and, with `testOcclusion` 1, the depth buffer at its pixel is not
// nearer than the point. A visible flare is drawn there (drawFlare) and its
// window position returned in (windowX, windowY); otherwise nothing is drawn
// and they are left alone. GL errors are checked after the feedback pass,
// the depth read and the drawing.
bool testAndDrawFlare(const FlareSet& set, const float colour[4], const Vector3& position, int additive, int chain,
                      float angle, int testOcclusion, float& windowX, float& windowY);

// One frame of one flare at world position `position` over the scene just
// drawn: turns the glow by the angle between the point's direction from the
// origin and `viewDirection` (the camera's, any length), tests and draws the
// flare with `colour` scaled by its intensity, then fades it in by 0.1 per
// frame of `dt` while visible and out while hidden, drawing it at its last
// position as long as the intensity is above 0.1.
void updateFlare(FlareFade& fade, const FlareSet& set, const Vector3& position, const Vector3& colour, int additive,
                 int chain, const Vector3& viewDirection, float dt);
