// Layouts: a main scene and up to fifteen layer scenes, each layer rendered
// into the texture of a named material of the main scene with its opacity
// ramp in the alpha channel, then the main scene over the whole screen.
#pragma once

#include "effects/efx0.h"
#include "script/parse.h"

struct FrameSegment;

// One layout of the timeline. Its contexts are shallow copies of what the
// effect registry read; each scene is destroyed once, through releaseLayout.
struct Layout {
    SceneContext mainScene;
    AlphaLine alphaLines[kMaxLayoutLayers];
    SceneContext layerScenes[kMaxLayoutLayers];
    char layerMaterials[kMaxLayoutLayers][256];
    int layerCount;
    char name[256];          // as written in the timeline
    FrameSegment* segments;  // newest first
};

// Fills `layout` (cleared up to its name and segments) from the layout file
// `fileName`, loading the scene script of the main layer and of every layer.
// A missing layout file leaves no main layer, whose scene script then cannot
// be opened (fatal); more than 15 layers or a ramp that ends before it
// begins is the fatal "Bad value !".
void loadLayout(const char* fileName, Layout& layout);

// Renders one frame of `layout` at its local time: every layer into its
// material's texture, then the main scene. A layer material missing from the
// main scene is the fatal "Cannot find material for texgen !", one without a
// texture of 16..512 texels per side the fatal "Bad value !".
// With FramePass::Advance only what later frames depend on is done (see
// EffectRegistry::FramePass): no layer is drawn into its texture.
void renderLayout(float step, float localTime, Layout& layout,
                  EffectRegistry::FramePass pass = EffectRegistry::FramePass::Draw);

// The opacity of a layer's ramp at `localTime`, the ramp wrapping with the
// layer scene's loop length.
float layerOpacity(const AlphaLine& ramp, float localTime, float loopLength);

// Destroys the scenes of the main layer and of every layer.
void releaseLayout(Layout& layout);
