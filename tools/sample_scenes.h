// Sample scenes: the .3ds scenes of the sample presentation with their
// texinfo files and scene scripts, described in code.
#pragma once

#include "tools/sample_files.h"

// Writes the scenes ("DATA/*.3DS" with their ".TEX" files) and their scene
// scripts: "intro.scr", "city.scr", "gallery.scr" with its layer
// "morph.scr" (drawn into the material "Screen"), "player.scr" with the
// track-indicator spheres and "panel.scr", the player panel with the level
// meters and buttons.
void writeSampleScenes(SampleFolder& folder);
