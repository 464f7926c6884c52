// Flash plot: draws what the flash check found as a picture — general and
// red flashes per second over the sequence's time, the limit of three, and
// the failing intervals shaded — for `--flash-plot`.
#pragma once

#include <vector>

#include "diag/flash_check.h"

constexpr int kFlashPlotWidth = 1200;
constexpr int kFlashPlotHeight = 400;

// The plot of `analyser`'s frames, kFlashPlotWidth x kFlashPlotHeight RGB
// pixels, rows packed, bottom row first (as writeRgbPng takes them).
std::vector<unsigned char> drawFlashPlot(const FlashAnalyser& analyser);
