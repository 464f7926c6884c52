// Sample creatures: the stage of the sample presentation with a tentacle
// creature and a walking figure whose model file is built here, frame by
// frame, with its scene, textures, material scripts and layout.
#pragma once

#include <vector>

#include "tools/model_writer.h"
#include "tools/sample_files.h"

// The walking figure: `count` whole frames of one stride cycle, a jointed
// mannequin about 45 units tall standing on z = 0 and walking along +y.
std::vector<modelwrite::Frame> walkerFrames(int count);

// Writes "creature.lay" with its scene script "creature.scr", the scene
// "DATA/CREATURE.3DS" and its texinfo file, the model "DATA/WALKER.MDL",
// the material scripts "DATA/TENTACLE.MAT" and "DATA/WALKER.MAT" and the
// textures "DATA/SKIN.JPG" and "DATA/MOSS.JPG".
void writeSampleCreatures(SampleFolder& folder);
