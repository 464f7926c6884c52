// Material scripts: the texinfo block written for a material that has none
// yet. The readers of material scripts and frame lists are Parser members.
#pragma once

#include "script/parse.h"

struct MaterialSettings;

// Appends one material block with `settings` to the material script
// `fileName` (created when missing), in the text the reader takes back.
// Only a regular file of one name inside the presentation folder (the
// working folder) is written, never through a symbolic link. Any other
// file, one that may not be written (a read-only folder), and every file
// while completion writes no files, is not completed: its new blocks are
// kept in memory, where readMaterialScript finds them behind the file's own
// text for the rest of the run, and one log line says why. A file that
// cannot be opened for another reason (its folder is missing) is the fatal
// "Cannot open texinfo file for update !", a failed write the fatal
// "Cannot save TexInfo information !".
void appendMaterialBlock(const char* fileName, const MaterialSettings& settings);

// Whether completion writes texinfo files (true at start); a check turns it
// off, so that it writes nothing.
void setTexinfoCompletion(bool writeFiles);
