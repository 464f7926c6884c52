// The authoring view of a --dev run: the picture of the last frame drawn,
// kept so that a paused run can show it again unchanged, and the small
// overlay (F1) with the frame position, layout, scene and frame times, plus
// the message of a reload that failed.
#pragma once

#include "director/frame_stats.h"

struct DevViewStatus {
    float frame;          // frame position
    const char* layout;   // layout on screen
    const char* scene;    // its main layer's scene script
    FrameStats::Summary times;
    bool paused;
};

// Loads the view's font from "DATA/FONT.GIF" (a finer grid than the
// director's) and makes the held picture at the driver's size. Errors are
// the font's. Released by devViewShutdown.
void devViewInit();
void devViewShutdown();

// Copies the frame just drawn (the back buffer) into the held picture.
void devViewKeepFrame();
// Draws the held picture over the whole screen.
void devViewDrawHeldFrame();

// The overlay's lines over the top-left corner.
void devViewDrawFigures(const DevViewStatus& status);
// `message` (a failed reload) over the lower edge, on as many lines as it
// needs.
void devViewDrawMessage(const char* message);

// The overlay's lines as text (exposed for tests): frame position, layout,
// scene, then frame times and frames per second.
void devViewFigureLines(const DevViewStatus& status, char (&lines)[3][128]);
