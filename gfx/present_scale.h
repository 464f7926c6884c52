// Showing a picture of the render size in a larger full-screen window: the
// centred rectangle that keeps its aspect ratio (black bars beside it) and
// the mapping of window points back to render-size points.
#pragma once

// A rectangle in window coordinates: left, top, width, height, y down.
struct PresentRect {
    int x, y, width, height;
};

// The largest rectangle of the render size's aspect ratio that fits a window
// of `windowWidth` x `windowHeight`, centred in it. Sizes must be positive.
PresentRect letterboxRect(int renderWidth, int renderHeight, int windowWidth, int windowHeight);

// Maps the window point (x, y) into the render size shown in `rect`: the
// point under it in the rendered picture, clamped to the picture (points on
// the bars go to its nearest edge).
void windowToRender(const PresentRect& rect, int renderWidth, int renderHeight, int& x, int& y);
