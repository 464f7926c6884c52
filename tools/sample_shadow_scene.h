// Sample shadow stage: a scene rendered with shadow maps, its texinfo file,
// scene script and layout, described in code.
#pragma once

#include "tools/sample_files.h"

// Writes "DATA/SHADOWS.3DS" with "DATA/SHADOWS.TEX", the scene script
// "shadows.scr" and the layout "shadows.lay": pillars and a turning sculpture
// on a floor under a circling spot light that casts their shadows, with a
// glowing ring on the floor that receives none, seen across the floor. The
// textures it names are the sample pictures "DATA/MARBLE.JPG" and
// "DATA/PANEL.BMP".
void writeShadowStage(SampleFolder& folder);
