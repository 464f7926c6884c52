// Lens flares: the program-wide set of fifteen flare sprites (the main glow
// and fourteen reflections) that every flare of a scene draws with.
#pragma once

#include "diag/misc.h"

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
