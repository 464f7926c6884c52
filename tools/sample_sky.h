// Sample sky stage: a dusk sky box with drifting clouds over standing stones,
// and lens flares on a setting sun and a wandering light that pass behind
// the stones; pictures, scene, script and layout described in code.
#pragma once

#include "tools/sample_files.h"

// Writes the sky pictures ("DATA/DUSK0.JPG" to "DATA/DUSK5.JPG" for the
// faces "Stex0" to "Stex5", "DATA/DUSKCLD.JPG" for the clouds,
// "DATA/DUSKGRND.JPG" for the ground), the scene "DATA/DUSK.3DS" with its
// texinfo file, the scene script "sky.scr" and the layout "sky.lay". The
// stones use "DATA/MARBLE.JPG" of the sample pictures.
void writeSampleSky(SampleFolder& folder);
