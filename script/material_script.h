// Material scripts: the texinfo block written for a material that has none
// yet. The readers of material scripts and frame lists are Parser members.
#pragma once

#include "script/parse.h"

struct MaterialSettings;

// Appends one material block with `settings` to the material script
// `fileName` (created when missing), in the text the reader takes back.
// A file that cannot be opened is the fatal "Cannot open texinfo file for
// update !", a failed write the fatal "Cannot save TexInfo information !".
void appendMaterialBlock(const char* fileName, const MaterialSettings& settings);
