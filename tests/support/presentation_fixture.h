// Test fixture piece: the fixed pictures every presentation folder holds
// (loader and exit pictures, font, scroller strip, flare sprites), written
// as small generated images into the working folder.
#pragma once

#include <string>

namespace qvtest {

// Colours of the generated loader and exit pictures (0xRRGGBB).
constexpr unsigned kLoaderColour = 0xE07828;
constexpr unsigned kExitColour = 0x2850C8;

// Writes "DATA/LOADER.JPG", "DATA/LOADER2.JPG", "DATA/FONT.GIF",
// "data/scroll.png" and the fifteen "flare/" sprites.
void writeFixedPictures();

// Writes the layout file `layoutName` with a main layer that clears the
// screen to black and shows nothing at its centre (a small box in a corner
// of the view), with its scene script and .3ds scene.
void writeBlankLayout(const std::string& layoutName);

}  // namespace qvtest
