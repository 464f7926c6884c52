// The demo director: the frame clock, the timeline "timeline.mx" and the
// choice of layout and local time for each frame, start-up loading, the
// per-frame order of drawing and the end of the presentation.
#include "director/demo.h"

#include <GL/gl.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>
#include <vector>

#include "app/input.h"
#include "director/dev_view.h"
#include "director/frame_stats.h"
#include "director/load_plan.h"
#include "director/overlay.h"
#include "director/screens.h"
#include "director/warm_up.h"
#include "director/xm_play.h"
#include "effects/efx0.h"
#include "effects/flare.h"
#include "gfx/font.h"
#include "gfx/gldriver.h"
#include "material/material.h"
#include "platform/datapath.h"
#include "platform/interrupt.h"
#include "platform/window.h"
#include "scene/engine.h"

namespace {
constexpr const char* kModule = "demo";
constexpr float kFramesPerSecond = 33.0f;
constexpr float kInteractiveFrame = 500.0f;
constexpr float kLoaderFadeFrames = 166.0f;
constexpr float kExitFadeFrames = 140.0f;
constexpr int kLineLength = 1024;  // lines of at most 1023 characters
constexpr int kFontColumns = 60;
constexpr int kFontRows = 25;
constexpr double kSoundRate = 44100.0;
constexpr int kMessageSize = 512;

// What the director shows besides the layouts, loaded by demoInit.
Material* loaderMaterial = nullptr;
Material* exitMaterial = nullptr;
Material* scrollerMaterial = nullptr;
BitmapFont* font = nullptr;
FlareSet* flareSet = nullptr;

// Lockstep music: the fraction of a sound frame the frames so far have
// left over.
double soundCarry = 0.0;

// The authoring overlay.
FrameStats frameStats;
bool figuresShown = false;
char message[kMessageSize];

using SteadyClock = std::chrono::steady_clock;
double steadyMs() {
    return std::chrono::duration<double, std::milli>(SteadyClock::now().time_since_epoch()).count();
}

const char* skipSpaces(const char* p) {
    while (*p == ' ') ++p;
    return p;
}

const char* skipToSpace(const char* p) {
    while (*p && *p != ' ') ++p;
    return p;
}

Layout* findLayout(Timeline& timeline, const char* name) {
    for (int i = 0; i < timeline.layoutCount; ++i)
        if (strcasecmp(timeline.layouts[i].name, name) == 0) return &timeline.layouts[i];
    return nullptr;
}

Layout* appendLayout(Timeline& timeline, const char* name, LayoutLoader loader) {
    int count = timeline.layoutCount + 1;
    auto* grown = trackedArray<Layout>(count, __LINE__, kModule);
    if (!grown) fatalError(__LINE__, kModule, "Null pointer !");
    if (timeline.layouts) {
        std::memcpy(grown, timeline.layouts, sizeof(Layout) * timeline.layoutCount);
        trackedFree(timeline.layouts, __LINE__, kModule);
    }
    timeline.layouts = grown;
    timeline.layoutCount = count;
    Layout* layout = &grown[count - 1];
    size_t length = strnlen(name, sizeof layout->name - 1);
    std::memcpy(layout->name, name, length);  // the record is zero-filled
    loader(layout->name, *layout);
    return layout;
}

void addSegment(Layout& layout, int firstFrame, int lastFrame, int offset) {
    auto* segment = new (__LINE__, kModule) FrameSegment;
    if (!segment) fatalError(__LINE__, kModule, "Null pointer !");
    segment->firstFrame = firstFrame;
    segment->lastFrame = lastFrame;
    segment->offset = offset;
    segment->next = layout.segments;
    layout.segments = segment;
}

// A line of the timeline file, for the place of its faults.
struct TimelineLine {
    const char* fileName;
    int number;  // from 1
};

// Notes the line as the place of the fault about to be raised.
void noteLine(const TimelineLine& at, const char* reason) { noteFaultPlace(at.fileName, at.number, -1, reason); }

// Reads one segment line; `previousEnd` is the end frame of the line before.
void readSegmentLine(Timeline& timeline, const char* line, const TimelineLine& at, int& previousEnd,
                     LayoutLoader loader) {
    int endFrame = 0;
    int offset = 0;
    if (std::sscanf(line, "%i", &endFrame) != 1) {
        noteLine(at, "the line does not begin with an end frame");
        fatalError(__LINE__, kModule, "Format error !");
    }
    if (endFrame <= previousEnd) {
        char reason[96];
        std::snprintf(reason, sizeof reason, "end frame %i is not after %i, where the line before ends", endFrame,
                      previousEnd);
        noteLine(at, reason);
        fatalError(__LINE__, kModule, "Logic error !");
    }

    const char* p = skipToSpace(skipSpaces(line));
    if (!*p) {
        noteLine(at, "no offset after the end frame");
        fatalError(__LINE__, kModule, "Format error !");
    }
    p = skipSpaces(p);
    if (std::sscanf(p, "%i", &offset) != 1) {
        noteLine(at, "the offset is not a number");
        fatalError(__LINE__, kModule, "Format error !");
    }
    p = skipToSpace(p);
    if (!*p) {
        noteLine(at, "no layout name after the offset");
        fatalError(__LINE__, kModule, "Format error !");
    }
    p = skipSpaces(p);

    char name[kLineLength];
    size_t length = std::strcspn(p, "\t\r\n");
    std::memcpy(name, p, length);
    name[length] = '\0';

    if (std::strcmp(name, "<END>") == 0) {
        timeline.finalFrame = previousEnd;
        logMessage("\n PROGRAM: -- LastFrame will be %i ", previousEnd);
    } else {
        logMessage("\n PROGRAM: -- Adding %s [(%i) (%i) (%i)] of layouts", name, previousEnd, endFrame, offset);
        Layout* layout = findLayout(timeline, name);
        if (!layout) layout = appendLayout(timeline, name, loader);
        addSegment(*layout, previousEnd, endFrame, offset);
    }
    previousEnd = endFrame;
}

}  // namespace

Timeline timeline;
DirectorOptions directorOptions;

namespace {

[[noreturn]] void timelineCannotOpen() { fatalError(__LINE__, kModule, "Cannot open timeline.mx !"); }

}  // namespace

void readTimeline(const char* fileName, Timeline& timeline, LayoutLoader loader) {
    // Closed however the reading ends, also when a fatal error is taken back.
    std::unique_ptr<FILE, int (*)(FILE*)> file(openDataFile(fileName, "r"), std::fclose);
    if (!file) {
        noteFaultPlace(fileName, 0, -1, openFailureReason(errno));
        timelineCannotOpen();
    }
    int previousEnd = 0;
    char line[kLineLength];
    // A line longer than the buffer is read on as the next line, which
    // keeps the number of the line it is part of.
    TimelineLine at{fileName, 0};
    bool lineEnded = true;
    while (std::fgets(line, sizeof line, file.get())) {
        if (lineEnded) ++at.number;
        lineEnded = std::strchr(line, '\n') != nullptr;
        if (line[0] == '#') continue;
        if (line[0] == '\n' || line[0] == '\0') {
            noteLine(at, "blank line");
            fatalError(__LINE__, kModule, "Format error !");
        }
        readSegmentLine(timeline, line, at, previousEnd, loader);
    }
    file.reset();
    if (timeline.layoutCount == 0) {
        noteFaultPlace(fileName, 0, -1, "no line names a layout");
        fatalError(__LINE__, kModule, "No scenes in pool !");
    }
}

void requirePresentation(const char* folderShown) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(openDataFile("timeline.mx", "r"), std::fclose);
    if (file) return;
    const int error = errno;
    const std::string reason = std::string("this folder holds no presentation (") +
                               (error == ENOENT ? std::string("it has no timeline.mx")
                                                : std::string("timeline.mx: ") + openFailureReason(error)) +
                               ")";
    noteFaultPlace(folderShown, 0, -1, reason.c_str());
    timelineCannotOpen();
}

float advanceFrameClock(Timeline& timeline, std::uint32_t nowMs) {
    auto reading = static_cast<std::uint32_t>(nowMs * 0.001 * 1000.0);
    float step = 0.0f;
    if (timeline.lastTickMs != 0)
        step = static_cast<float>(static_cast<std::uint32_t>(reading - timeline.lastTickMs) * 0.001 * kFramesPerSecond);
    timeline.lastTickMs = reading;
    timeline.currentFrame += step;
    return step;
}

void selectLayout(Timeline& timeline) {
    int frame = static_cast<int>(timeline.currentFrame);
    for (int i = 0; i < timeline.layoutCount; ++i) {
        for (FrameSegment* segment = timeline.layouts[i].segments; segment; segment = segment->next) {
            if (segment->firstFrame <= frame && frame <= segment->lastFrame) {
                timeline.currentLayout = &timeline.layouts[i];
                timeline.segmentBase = segment->firstFrame + segment->offset;
                return;
            }
        }
    }
    if (frame == 0 || timeline.layoutCount == 0)
        fatalError(__LINE__, kModule, "No scenes for this framesegment found !");
    timeline.currentLayout = &timeline.layouts[timeline.layoutCount - 1];
    timeline.segmentBase = 0;
}

void releaseTimeline(Timeline& timeline) {
    for (int i = 0; i < timeline.layoutCount; ++i) {
        releaseLayout(timeline.layouts[i]);
        FrameSegment* segment = timeline.layouts[i].segments;
        while (segment) {
            FrameSegment* next = segment->next;
            delete segment;
            segment = next;
        }
    }
    trackedFree(timeline.layouts, __LINE__, kModule);
    timeline.layouts = nullptr;
    timeline.layoutCount = 0;
    timeline.currentLayout = nullptr;
}

namespace {

// Draws every layout of the timeline and the overlay, and the director's
// pictures, once behind the loader picture.
void warmUp() {
    std::vector<Layout*> layouts;
    for (int i = 0; i < timeline.layoutCount; ++i) layouts.push_back(&timeline.layouts[i]);
    layouts.push_back(&overlayLayout());
    Material* const pictures[] = {loaderMaterial, exitMaterial, scrollerMaterial};
    warmUpLayouts(layouts.data(), static_cast<int>(layouts.size()), pictures, 3,
                  directorOptions.warmUpRaisesFaults ? WarmUpFaults::Raised : WarmUpFaults::Quiet);
}

}  // namespace

LoadCounts demoLoadCounts() {
    LoadCounts counts{timeline.layoutCount + 1, 1 + overlayLayout().layerCount, glDriver->textureCount()};
    for (int i = 0; i < timeline.layoutCount; ++i) counts.scenes += 1 + timeline.layouts[i].layerCount;
    return counts;
}

void demoInit() {
    planLoadAhead("timeline.mx", "layout.overlay");
    // The exit picture decodes on a worker while the loader picture loads
    // and shows.
    exitMaterial = newDirectorMaterial("DATA/LOADER2.JPG", GL_ONE_MINUS_SRC_ALPHA);
    exitMaterial->decodeAhead();
    loaderMaterial = createDirectorMaterial("DATA/LOADER.JPG", GL_ONE_MINUS_SRC_ALPHA);
    showLoaderScreen(loaderMaterial);
    checkGlError(__LINE__, kModule);
    exitMaterial->preload();
    checkGlError(__LINE__, kModule);
    font = new (__LINE__, kModule) BitmapFont("DATA/FONT.GIF", kFontColumns, kFontRows);
    if (!font) fatalError(__LINE__, kModule, "Null pointer !");
    checkGlError(__LINE__, kModule);
    flareSet = createFlareSet("flare/CANDLE.JPG");
    EffectRegistry::setFlareSet(flareSet);
    checkGlError(__LINE__, kModule);
    // The effects' random numbers start from the C library's unseeded state
    // with every load, so a seek that loads again draws the same ones.
    std::srand(1);
    readTimeline("timeline.mx", timeline);
    if (directorOptions.untilFrame >= 0 && directorOptions.untilFrame < timeline.finalFrame)
        timeline.finalFrame = directorOptions.untilFrame;
    checkGlError(__LINE__, kModule);
    loadOverlay();
    scrollerMaterial = createDirectorMaterial("data/scroll.png", GL_ONE_MINUS_SRC_COLOR);
    checkGlError(__LINE__, kModule);
    if (directorOptions.warmUp) warmUp();
    endLoadAhead();
    if (directorOptions.dev) devViewInit();
    musicInit();
    soundCarry = 0.0;
    frameStats.clear();
    message[0] = '\0';
    timeline.running = true;
}

namespace {

// Advances the frame position by the clock, or by the fixed step of a
// deterministic run (its first frame still has step 0); after a seek
// without a fixed step, by the seek's step once.
float advanceFrame() {
    if (directorOptions.fixedStep < 0.0f) {
        std::uint32_t now = directorOptions.clock ? directorOptions.clock() : platformClockMs();
        if (timeline.pendingStep < 0.0f) return advanceFrameClock(timeline, now);
        const float step = timeline.pendingStep;
        timeline.pendingStep = -1.0f;
        timeline.lastTickMs = 0;
        advanceFrameClock(timeline, now);  // only starts the clock afresh
        timeline.currentFrame += step;
        return step;
    }
    float step = timeline.lastTickMs != 0 ? directorOptions.fixedStep : 0.0f;
    timeline.lastTickMs = 1;  // marks the first frame as timed
    timeline.currentFrame += step;
    return step;
}

// Mixes the music of a frame's step (lockstep), carrying the fraction of a
// sound frame over to the next.
void mixMusicOf(float step) {
    soundCarry += step * (kSoundRate / kFramesPerSecond);
    const double frames = std::floor(soundCarry);
    soundCarry -= frames;
    musicAdvance(static_cast<int>(frames));
}

// True when the frame position has reached the end of the presentation.
bool presentationOver() { return timeline.finalFrame <= timeline.currentFrame || timeline.exitDone; }

// What every frame does between advancing the position and the fades:
// layout, music levels, track indicator, the layout and the overlay. With
// FramePass::Advance nothing is drawn and the mouse is not read.
void playFrame(float step, EffectRegistry::FramePass pass) {
    if (timeline.currentFrame >= kInteractiveFrame) timeline.interactive = true;
    selectLayout(timeline);
    EffectRegistry::setMusicLevels({musicLevelLeft(), musicLevelRight(), musicLevelMixed()});
    if (timeline.interactive) showTrackIndicator(*timeline.currentLayout);
    renderLayout(step, timeline.currentFrame - timeline.segmentBase, *timeline.currentLayout, pass);
    if (timeline.interactive) {
        if (pass == EffectRegistry::FramePass::Draw)
            drawOverlay(step, timeline.currentFrame, scrollerMaterial);
        else
            advanceOverlay(step, timeline.currentFrame);
    }
    if (timeline.currentFrame >= kLoaderFadeFrames || !timeline.loaderFadeActive) timeline.loaderFadeActive = false;
}

DevViewStatus devStatus() {
    const Layout* layout = timeline.currentLayout;
    return {timeline.currentFrame, layout ? layout->name : "", layout ? layout->mainScene.scriptName : "",
            frameStats.summary(steadyMs()), timeline.paused};
}

// The authoring overlay over whatever the frame shows.
void drawDevOverlay() {
    if (figuresShown) devViewDrawFigures(devStatus());
    if (message[0]) devViewDrawMessage(message);
}

// Keeps the picture for the pause (without the overlay), draws the overlay,
// then the snapshots and the swap; records the frame's time.
void finishFrame(double startedMs) {
    if (directorOptions.dev) {
        devViewKeepFrame();
        drawDevOverlay();
    }
    if (directorOptions.beforeSwap) directorOptions.beforeSwap(timeline.currentFrame);
    glDriver->swapBuffers();
    const double endMs = steadyMs();
    frameStats.add(endMs, endMs - startedMs);
    if (directorOptions.fpsLog)
        std::fprintf(directorOptions.fpsLog, "%.3f %.3f\n", timeline.currentFrame, endMs - startedMs);
}

// A paused frame: the held picture and the overlay.
void showHeldFrame() {
    devViewDrawHeldFrame();
    drawDevOverlay();
    glDriver->swapBuffers();
}

// Draws one frame of `step` frames (the fixed step, the clock's or a seek's).
void drawFrame(float step, double startedMs) {
    if (directorOptions.lockstepMusic || timeline.paused) mixMusicOf(step);
    if (presentationOver()) {
        input.quitRequested = 1;
        return;
    }
    playFrame(step, EffectRegistry::FramePass::Draw);
    if (timeline.loaderFadeActive)
        drawFadedPicture(loaderMaterial, (kLoaderFadeFrames - timeline.currentFrame) * (1.0f / kLoaderFadeFrames));

    if (input.key == kKeyEscape && !timeline.exitStarted) {
        timeline.exitStarted = true;
        timeline.exitStartFrame = timeline.currentFrame;
    }
    if (!timeline.exitStarted) {
        finishFrame(startedMs);
        return;
    }
    float sinceEscape = timeline.currentFrame - timeline.exitStartFrame;
    if (sinceEscape >= kExitFadeFrames || timeline.loaderFadeActive) timeline.exitDone = true;
    float remaining = (kExitFadeFrames - sinceEscape) * (1.0f / kExitFadeFrames);
    drawFadedPicture(exitMaterial, 1.0f - (remaining > 0.0f ? remaining : 0.0f));
    finishFrame(startedMs);
}

// A frame as drawn, but nothing drawn (lens-flare scenes excepted) and no
// input read; the exit fade that Escape started runs on.
void runWithoutDrawing(float step) {
    if (presentationOver()) return;
    playFrame(step, EffectRegistry::FramePass::Advance);
    if (timeline.exitStarted &&
        (timeline.currentFrame - timeline.exitStartFrame >= kExitFadeFrames || timeline.loaderFadeActive))
        timeline.exitDone = true;
}

// One frame of a seek: mixes its music, then runs it undrawn.
void advanceWithoutDrawing(float step) {
    mixMusicOf(step);
    runWithoutDrawing(step);
}

// Loads the timeline's layouts and the overlay again and puts everything a
// run carries from frame to frame back to where demoInit left it. The new
// layouts are loaded before the old ones are released.
void startOver() {
    // What is loaded so far is released again when a recovered fatal error
    // leaves the load half done.
    struct Loaded {
        Timeline timeline;
        Layout overlay{};
        bool kept = false;
        ~Loaded() {
            if (kept) return;
            EffectRegistry::destroyScene();  // the scene being read
            releaseTimeline(timeline);
            releaseLayout(overlay);
        }
    } fresh;
    EffectRegistry::context() = SceneContext();
    std::srand(1);
    readTimeline("timeline.mx", fresh.timeline);
    if (directorOptions.untilFrame >= 0 && directorOptions.untilFrame < fresh.timeline.finalFrame)
        fresh.timeline.finalFrame = directorOptions.untilFrame;
    loadLayout("layout.overlay", fresh.overlay);
    fresh.kept = true;
    releaseTimeline(timeline);
    releaseOverlay();
    overlayLayout() = fresh.overlay;
    fresh.timeline.running = true;
    fresh.timeline.paused = timeline.paused;
    timeline = fresh.timeline;
    overlayState = OverlayState();
    EffectRegistry::resetSharedState();
    musicRestart();
    soundCarry = 0.0;
}

}  // namespace

void demoFrame() {
    if (!timeline.running) return;
    if (timeline.paused) {
        showHeldFrame();
        return;
    }
    const double startedMs = steadyMs();
    drawFrame(advanceFrame(), startedMs);
}

bool demoFrameUndrawn() {
    if (!timeline.running || timeline.paused) return false;
    const float step = advanceFrame();
    if (presentationOver()) return false;
    runWithoutDrawing(step);
    return true;
}

float demoSeekStep() { return directorOptions.fixedStep > 0.0f ? directorOptions.fixedStep : 1.0f; }

void demoSeek(float frame) {
    const double startedMs = steadyMs();
    const float step = demoSeekStep();
    musicSetPaused(true);
    const bool atStart = timeline.lastTickMs == 0 && timeline.currentFrame == 0.0f;
    if (frame < timeline.currentFrame)
        startOver();
    else if (atStart)
        musicRestart();  // the output may have played a little since the music started
    int frames = 0;
    for (;;) {
        const bool first = timeline.lastTickMs == 0;
        const float next = first ? timeline.currentFrame : timeline.currentFrame + step;
        if (next >= frame || presentationOver() || interruptSignal()) break;
        timeline.lastTickMs = 1;
        timeline.currentFrame = next;
        advanceWithoutDrawing(first ? 0.0f : step);
        ++frames;
    }
    if (directorOptions.fixedStep < 0.0f) timeline.pendingStep = timeline.lastTickMs == 0 ? 0.0f : step;
    musicSetPaused(timeline.paused);
    logMessage("\n PROGRAM: -- Seek to frame %.2f: %i frames run in %.2f s; track %i at %.3f s ", frame, frames,
               (steadyMs() - startedMs) * 0.001, musicCurrentTrack(), musicPosition());
}

void demoSetPaused(bool paused) {
    if (paused == timeline.paused) return;
    timeline.paused = paused;
    musicSetPaused(paused);
    if (!paused && directorOptions.fixedStep < 0.0f) {
        timeline.lastTickMs = 0;  // the clock starts afresh: no jump over the pause
        timeline.pendingStep = 0.0f;
    }
}

void demoStepForward() {
    if (!timeline.running || !timeline.paused) return;
    const double startedMs = steadyMs();
    const float step = timeline.lastTickMs == 0 ? 0.0f : demoSeekStep();
    timeline.lastTickMs = timeline.lastTickMs == 0 ? 1 : timeline.lastTickMs;
    timeline.currentFrame += step;
    drawFrame(step, startedMs);
}

void demoRedraw() {
    if (!timeline.running || !timeline.paused || timeline.lastTickMs == 0) return;
    drawFrame(0.0f, steadyMs());
}

void demoShowFigures(bool shown) { figuresShown = shown; }

bool demoFiguresShown() { return figuresShown; }

void demoSetMessage(const char* text) { std::snprintf(message, sizeof message, "%s", text ? text : ""); }

const char* demoMessage() { return message; }

void demoShutdown() {
    checkGlError(__LINE__, kModule);
    timeline.running = false;
    musicShutdown();
    if (directorOptions.dev) devViewShutdown();
    releaseTimeline(timeline);
    releaseOverlay();
    releaseDirectorMaterial(scrollerMaterial);
    scrollerMaterial = nullptr;
    checkGlError(__LINE__, kModule);
    delete font;
    font = nullptr;
    checkGlError(__LINE__, kModule);
    EffectRegistry::setFlareSet(nullptr);
    releaseFlareSet(flareSet);
    flareSet = nullptr;
    checkGlError(__LINE__, kModule);
    releaseDirectorMaterial(loaderMaterial);
    loaderMaterial = nullptr;
    releaseDirectorMaterial(exitMaterial);
    exitMaterial = nullptr;
    checkGlError(__LINE__, kModule);
}
