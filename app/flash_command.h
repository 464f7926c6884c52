// The flash check command (--check-flashes): analyses a presentation
// rendered as a capture renders it, or a folder of captured pictures, for
// flashes that may trigger seizures, prints the failing intervals and a
// summary and draws the plot of --flash-plot.
#pragma once

#include <string>

struct FlashCheckRequest {
    int fps = 60;         // frames a second
    int width = 0;        // the rendered picture size
    int height = 0;
    std::string plot;     // --flash-plot: a PNG file to draw; empty: none
};

// True when `folder` holds captured pictures ("frame000000.png", ...) to
// analyse in place of a presentation.
bool isPictureFolder(const std::string& folder);

// Analyses the pictures of `folder` in their order, shown request.fps a
// second. Returns the exit status: 0 passed, 1 failed, or after printing
// why a picture cannot be read or the plot written.
int checkFlashesOfPictures(const std::string& folder, const FlashCheckRequest& request);

// Before the presentation loads: a capture without outputs whose frames
// go to the analysis on a thread of its own. False after printing why.
bool flashCheckBegin(const FlashCheckRequest& request);

// Renders the loaded presentation up to frame position `untilFrame` (the
// timeline's end when negative), analysing the frames as they come, and
// reports. Returns the exit status: 0 passed, 1 failed or could not be
// checked, 130 / 143 after an interrupt.
int flashCheckRun(int untilFrame);
