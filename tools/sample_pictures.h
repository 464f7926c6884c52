// Sample pictures: the generator's bitmap font, title and exit pictures,
// scroller strip, flare sprites and scene textures, all drawn in code.
#pragma once

#include <string>

#include "tools/sample_files.h"
#include "tools/sample_images.h"

// Draws `text` with the 5 x 7 font, every font pixel a `scale` x `scale`
// block, the top-left corner of the first glyph at (x, y); glyphs advance
// 6 x `scale` pixels.
void drawText(Picture& picture, const std::string& text, int x, int y, int scale, const Rgba& colour);
int textWidth(const std::string& text, int scale);

// Writes "DATA/LOADER.JPG", "DATA/LOADER2.JPG", "DATA/FONT.GIF",
// "data/scroll.png", the flare sprites, and the scene textures in "DATA/"
// (FLOOR.BMP, PANEL.BMP, MARBLE.JPG, SKY.JPG, CHROME.GIF, GLASS.PNG,
// TITLE.PNG, PLAYER.PNG, SCREEN.BMP, GLOW.JPG and the animated PLASMA.ANI with its
// frames PLASMA0.GIF to PLASMA7.GIF).
void writeSamplePictures(SampleFolder& folder);
