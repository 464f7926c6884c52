// The demo director: the frame clock, the timeline "timeline.mx" and the
// choice of layout and local time for each frame, start-up loading, the
// per-frame order of drawing and the end of the presentation.
#pragma once

#include <cstdint>

#include "diag/misc.h"
#include "director/layout.h"

// One timeline segment of a layout; both bounds inclusive.
struct FrameSegment : Tracked {
    int firstFrame = 0;
    int lastFrame = 0;
    int offset = 0;
    FrameSegment* next = nullptr;
};

constexpr int kNoFinalFrame = 100000000;

struct Timeline {
    Layout* layouts = nullptr;  // in order of first appearance
    int layoutCount = 0;
    int finalFrame = kNoFinalFrame;
    float currentFrame = 0.0f;
    std::uint32_t lastTickMs = 0;
    Layout* currentLayout = nullptr;
    int segmentBase = 0;
    bool running = false;
    bool interactive = false;
    bool loaderFadeActive = true;
    bool exitStarted = false;
    float exitStartFrame = 0.0f;
    bool exitDone = false;
};

// The process-wide timeline.
extern Timeline timeline;

// How the shell drives the director beyond the data files.
struct DirectorOptions {
    std::uint32_t (*clock)() = nullptr;  // milliseconds since start; null: the platform clock
    float fixedStep = -1.0f;             // >= 0: frames per call instead of the clock
    int untilFrame = -1;                 // >= 0: the presentation ends at this frame
    // Called after a frame is drawn and before its buffers are swapped.
    void (*beforeSwap)(float currentFrame) = nullptr;
};

extern DirectorOptions directorOptions;

// Loads the layout file of a new timeline name into its record.
using LayoutLoader = void (*)(const char* fileName, Layout& layout);

// Reads a timeline file into `timeline`, adding its layouts and segments and
// loading every new layout with `loader`; every error is fatal. A file that
// cannot be opened is "Cannot open timeline.mx !".
void readTimeline(const char* fileName, Timeline& timeline, LayoutLoader loader = loadLayout);

// Advances `currentFrame` by the time since the previous call at 33 frames
// per second (the first call only stores the reading); returns the step.
float advanceFrameClock(Timeline& timeline, std::uint32_t nowMs);

// Chooses `currentLayout` and `segmentBase` for the current frame.
void selectLayout(Timeline& timeline);

// Releases the layouts' scenes and segments, and the layouts.
void releaseTimeline(Timeline& timeline);

// What demoInit loaded: layout files (the overlay layout's included), the
// scene scripts of their layers, and the textures in the driver's cache.
struct LoadCounts {
    int layouts;
    int scenes;
    int textures;
};
LoadCounts demoLoadCounts();

// Entry points called by the shell.
void demoInit();
void demoFrame();
void demoShutdown();
