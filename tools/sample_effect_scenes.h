// Sample effect scenes: the stage of the sample presentation where the
// metaballs and the torus knot follow the music amid particle systems,
// with its .3ds scene, texinfo file, effect material scripts and layout.
#pragma once

#include "tools/sample_files.h"

// Writes "music.lay" with its scene script "music.scr", the scene
// "DATA/MUSIC.3DS" with "DATA/MUSIC.TEX", and the effect material scripts
// "DATA/SPARK.MAT", "DATA/BLOB.MAT" and "DATA/KNOT.MAT".
void writeSampleEffectScenes(SampleFolder& folder);
