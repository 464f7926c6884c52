// The demo director: the frame clock, the timeline "timeline.mx" and the
// choice of layout and local time for each frame, start-up loading, the
// per-frame order of drawing and the end of the presentation.
#pragma once

#include <cstdint>
#include <cstdio>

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
    // After a seek without a fixed step: the step of the next frame, which
    // then starts the clock afresh (-1: none).
    float pendingStep = -1.0f;
    bool paused = false;  // the authoring pause: frames show the held picture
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
    // Every frame mixes the music of its step before it reads the levels,
    // so that the music moves with the frame position and the
    // music-driven pictures repeat exactly (with a pulled output).
    bool lockstepMusic = false;
    // The authoring tools: the held picture while paused and the overlay.
    bool dev = false;
    // One line per frame drawn: its frame position and time in ms.
    FILE* fpsLog = nullptr;
    // The end of loading draws every layout once, unseen (warm_up.h), so
    // that no stage starts with the driver building its programs.
    bool warmUp = true;
    // A check: a fatal error in the warm-up is raised as in a frame, so that
    // the check ends with what a first frame would end with.
    bool warmUpRaisesFaults = false;
};

extern DirectorOptions directorOptions;

// Loads the layout file of a new timeline name into its record.
using LayoutLoader = void (*)(const char* fileName, Layout& layout);

// Reads a timeline file into `timeline`, adding its layouts and segments and
// loading every new layout with `loader`; every error is fatal. A file that
// cannot be opened is "Cannot open timeline.mx !".
void readTimeline(const char* fileName, Timeline& timeline, LayoutLoader loader = loadLayout);

// Refuses a working folder without "timeline.mx" before anything is loaded:
// the fatal "Cannot open timeline.mx !" as the timeline reader raises it,
// with a second line saying that the folder `folderShown` holds no
// presentation.
void requirePresentation(const char* folderShown);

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
// The next frame as demoFrame would play it, but run without drawing (as a
// seek runs its frames: scenes with lens flares are drawn); the caller mixes
// the music (musicAdvance). A capture's pre-roll and its sound pass.
// False when the presentation was over before this frame.
bool demoFrameUndrawn();
void demoShutdown();

// ---------------------------------------------------------------- seeking and authoring

// The step of a seek's frames: the fixed step, or one frame unit when the
// clock drives the run (or the fixed step is 0).
float demoSeekStep();

// Puts the run where a run from the start with demoSeekStep() would be just
// before its first frame at or after `frame`, so that the next demoFrame
// draws that frame: everything such a run carries from frame to frame
// (layout and local time, fades, effects, meters, music module and
// position) as it would have it. The frames before are run without being
// drawn, with the music mixed in step with them while its output is held.
// A target behind the current position starts the run over first: the
// layouts and scenes are loaded again (their errors are fatal as at the
// start) and the music plays track 0 from its start. Stops early at the end
// of the presentation. Logs where it landed and how long it took.
void demoSeek(float frame);

// The authoring pause: frames show the held picture and the music's output
// is held; the frame position stays.
void demoSetPaused(bool paused);
// While paused: draws the frame one seek step on (the music follows in step)
// and holds it.
void demoStepForward();
// While paused: draws the current frame again (step 0) and holds it, after
// a scene was loaded again.
void demoRedraw();

// The overlay of a --dev run: its figures shown or not, and the message of
// a reload that failed (null or empty: none).
void demoShowFigures(bool shown);
bool demoFiguresShown();
void demoSetMessage(const char* message);
// The message shown at the bottom of the screen, "" when there is none.
const char* demoMessage();
