// Test fixture piece: the fixed pictures every presentation folder holds
// (loader and exit pictures, font, scroller strip, flare sprites), written
// as small generated images into the working folder.
#pragma once

#include <string>

namespace qvtest {

// Colours of the generated loader and exit pictures (0xRRGGBB).
constexpr unsigned kLoaderColour = 0xE07828;
constexpr unsigned kExitColour = 0x2850C8;

// Writes the fifteen flare sprites: a solid "flare/CANDLE.JPG" of
// kFlareGlowColour and checkered "flare/FAR1.GIF" and "flare/NEAR1.GIF" to
// "flare/NEAR13.GIF".
constexpr unsigned kFlareGlowColour = 0xFFF0C0;
void writeFlareSprites();

// Writes what every presentation folder holds besides its timeline:
// "DATA/LOADER.JPG", "DATA/LOADER2.JPG", "DATA/FONT.GIF", "data/scroll.png",
// the fifteen "flare/" sprites, a blank "layout.overlay" and a looping
// module "msx/intro.xm" of `introSeconds` (rounded to rows of 0.06 s).
void writeFixedFiles(float introSeconds = 60.0f);

// A module of `seconds` that plays one steady tone at `level` (0..1 of full
// scale) on its first channel, then ends.
std::string toneModuleBytes(float seconds, float level);

// Writes the layout file `layoutName` with a main layer that clears the
// screen to black and shows nothing at its centre (a small box in a corner
// of the view), with its scene script and .3ds scene.
void writeBlankLayout(const std::string& layoutName);

}  // namespace qvtest
