// Process entry of the player: command line, setup dialog, window, driver,
// director, the message/frame loop and the ordered teardown.
#include "app/winmain.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "app/capture.h"
#include "app/command_line.h"
#include "app/input.h"
#include "app/settings.h"
#include "diag/misc.h"
#include "director/demo.h"
#include "director/dev_watch.h"
#include "director/xm_play.h"
#include "gfx/gldriver.h"
#include "platform/heap.h"
#include "platform/setup_dialog.h"
#include "platform/snapshot.h"

InputState input;

namespace {
constexpr const char* kModule = "winmain";
constexpr const char* kWindowTitle = "Quorvane Windows";

SDL_Window* window = nullptr;

struct DragState {
    bool dragging = false;
    int startCursorX = 0, startCursorY = 0;
    int startWindowX = 0, startWindowY = 0;
    int windowX = 0, windowY = 0;
};
DragState drag;

std::vector<SnapshotRequest> pendingSnapshots;
bool devKeys = false;
constexpr float kJumpFrames = 330.0f;  // Page Up / Page Down: 10 seconds
constexpr std::uint32_t kWatchPeriodMs = 500;  // how often --dev looks for changed files
constexpr int kPausedFrameMs = 15;

void driverTeardown() {
    if (!glDriver) return;
    GlDriver* driver = glDriver;
    glDriver = nullptr;
    delete driver;
}

void takeSnapshots(float currentFrame) {
    for (auto it = pendingSnapshots.begin(); it != pendingSnapshots.end();) {
        if (currentFrame >= it->frame) {
            if (writeBackBufferPng(it->file.c_str(), glDriver->width, glDriver->height))
                logMessage("\n PROGRAM: -- Snapshot of frame %.2f written to %s ", currentFrame, it->file.c_str());
            else
                logMessage("\n PROGRAM: -- Cannot write snapshot %s ", it->file.c_str());
            it = pendingSnapshots.erase(it);
        } else {
            ++it;
        }
    }
}

// Before a capture frame's swap: the snapshots asked for, then the frame.
void takeSnapshotsAndCapture(float currentFrame) {
    takeSnapshots(currentFrame);
    captureFrame();
}

void updatePosition(const WindowEvent& event) {
    input.mouseX = event.x & 0xffff;
    input.mouseY = event.y & 0xffff;
    if (!drag.dragging) return;
    int cursorX = 0, cursorY = 0;
    platformCursorScreenPosition(cursorX, cursorY);
    int x = drag.startWindowX + (cursorX - drag.startCursorX);
    int y = drag.startWindowY + (cursorY - drag.startCursorY);
    if (settings.forceVideoMode) return;
    clampWindowPosition(x, y, settings.width, settings.height, platformDesktopRect());
    drag.windowX = x;
    drag.windowY = y;
    platformPlaceWindow(window, x, y, settings.width, settings.height);
}

void updateButtons(const WindowEvent& event) {
    input.mouseButtons = event.buttons;
    if (event.buttons == kButtonRight && !drag.dragging) {
        drag.startWindowX = drag.windowX;
        drag.startWindowY = drag.windowY;
        drag.dragging = true;
        platformCaptureMouse(true);
        platformCursorScreenPosition(drag.startCursorX, drag.startCursorY);
    }
    if (input.mouseButtons == kButtonRight) input.mouseButtons = CLICK_RIGHT;
    if (input.mouseButtons == kButtonLeft) input.mouseButtons = CLICK_LEFT;
}

}  // namespace

void clampWindowPosition(int& x, int& y, int width, int height, const DesktopRect& desktop) {
    if (x + width > desktop.right) x = desktop.right - width;
    if (y + height > desktop.bottom) y = desktop.bottom - height;
    if (x < 0) x = 0;
    if (y < 0) y = 0;
}

void setDevKeys(bool on) { devKeys = on; }

namespace {

// Seeks to the frame nearest to `frame` on the seek step's grid; a paused
// run then draws that frame and holds it.
void seekNear(float frame) {
    devSeek(frame - 0.5f * demoSeekStep());
    if (timeline.paused) demoStepForward();
}

}  // namespace

void devKeyDown(int virtualKey, bool repeat) {
    switch (virtualKey) {
        case kKeySpace:
            if (!repeat) demoSetPaused(!timeline.paused);
            break;
        case kKeyF1:
            if (!repeat) demoShowFigures(!demoFiguresShown());
            break;
        case kKeyRight:
            demoStepForward();
            break;
        case kKeyLeft:
            if (timeline.paused) seekNear(timeline.currentFrame - demoSeekStep());
            break;
        case kKeyPageUp:
            seekNear(timeline.currentFrame - kJumpFrames);
            break;
        case kKeyPageDown:
            seekNear(timeline.currentFrame + kJumpFrames);
            break;
        default:
            break;
    }
}

void windowProcedure(const WindowEvent& event) {
    switch (event.type) {
        case WindowEvent::KeyDown:
            input.key = event.virtualKey;
            if (devKeys) devKeyDown(event.virtualKey, event.repeat);
            break;
        case WindowEvent::KeyUp:
            input.key = 0;
            break;
        case WindowEvent::MouseMove:
            updatePosition(event);
            updateButtons(event);
            break;
        case WindowEvent::LeftDown:
        case WindowEvent::LeftUp:
        case WindowEvent::RightDown:
            updateButtons(event);
            break;
        case WindowEvent::RightUp:
            if (drag.dragging) {
                platformCaptureMouse(false);
                drag.dragging = false;
            }
            updatePosition(event);
            updateButtons(event);
            break;
        default:
            break;
    }
}

namespace {

// --check: after everything a run loads at its start, loads every module of
// the playlist as well and reports what was loaded and how long it took.
void reportCheck(std::chrono::steady_clock::time_point started) {
    const int modules = musicLoadEveryTrack();
    const LoadCounts counts = demoLoadCounts();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    char summary[256];
    std::snprintf(summary, sizeof summary, "check passed: %i layouts, %i scenes, %i textures, %i modules loaded in %.2f s",
                  counts.layouts, counts.scenes, counts.textures, modules, seconds);
    logMessage("\n PROGRAM: -- %s ", summary);
    std::printf("quorvane: %s\n", summary);
}

}  // namespace

int quorvaneMain(int argc, char** argv) {
    const auto started = std::chrono::steady_clock::now();
    platformSetUpHeap();
    CommandLine line;
    std::string error;
    if (!parseCommandLine(argc, argv, line, settings, error)) {
        std::fprintf(stderr, "quorvane: %s\n", error.c_str());
        return 2;
    }
    if (line.help) {
        std::fputs(commandLineHelp().c_str(), stdout);
        return 0;
    }
    if (line.version) {
        std::printf("quorvane %s\n", QV_VERSION);
        return 0;
    }
    // A capture's output and the frame-time log are named from where the
    // program was started.
    if (!line.capture.empty()) line.capture = std::filesystem::absolute(line.capture).string();
    if (!line.fpsLog.empty()) line.fpsLog = std::filesystem::absolute(line.fpsLog).string();
    if (chdir(line.folder.c_str()) != 0) {
        std::fprintf(stderr, "quorvane: cannot enter the presentation folder %s\n", line.folder.c_str());
        return 2;
    }
    if (!line.headless && !platformHasDisplay()) {
        std::fprintf(stderr, "quorvane: no display found (DISPLAY is not set); use --headless to run without one\n");
        return 1;
    }
    const char* why = nullptr;
    if (!platformInit(line.headless, &why)) {
        std::fprintf(stderr, "quorvane: cannot start the video system: %s\n", why ? why : "unknown reason");
        return 1;
    }
    if (line.showSetup && !runSetupDialog(settings)) {
        platformShutdown();
        return 0;
    }

    // Window, sized to the desktop until the driver takes it over.
    int pixelFormatFlags = (settings.depthBits == 32 ? kPixelFormatDepth24 : 0) | kPixelFormatDoubleBuffer;
    platformRequestPixelFormat(true, settings.depthBits == 32 ? 24 : 16);
    DesktopRect desktop = platformDesktopRect();
    window = platformCreateWindow(kWindowTitle, desktop.right - desktop.left, desktop.bottom - desktop.top,
                                  settings.forceVideoMode);
    if (!window) {
        std::fprintf(stderr, "quorvane: cannot open the presentation window\n");
        platformShutdown();
        return 1;
    }
    platformSetMainWindow(window);
    setErrorPresenter(platformShowErrorBox);

    logMessage(settings.useSSE ? "\n DEBUG: Using SSE optimized code for math operations "
                               : "\n DEBUG: Using Standard FPU code for math operations ");
    glDriver = new (__LINE__, kModule)
        GlDriver(window, pixelFormatFlags, settings.width, settings.height, settings.colorBits,
                 settings.forceVideoMode);
    if (!glDriver) fatalError(__LINE__, kModule, "Null pointer !");
    registerShutdownHook(driverTeardown);
    glDriver->applyDefaultState();

    pendingSnapshots = line.snapshots;
    directorOptions.fixedStep = line.step;
    directorOptions.untilFrame = line.untilFrame;
    directorOptions.beforeSwap = takeSnapshots;
    directorOptions.lockstepMusic = line.lockstep;
    directorOptions.dev = line.dev;
    // A check draws no frame; QUORVANE_NO_WARMUP is for tests that compare
    // runs with and without the warm-up.
    directorOptions.warmUp = !line.check && std::getenv("QUORVANE_NO_WARMUP") == nullptr;
    setDevKeys(line.dev);
    musicUseHeadlessOutput(line.headless);
    if (line.lockstep) musicUsePulledOutput();
    if (!line.fpsLog.empty()) {
        directorOptions.fpsLog = std::fopen(line.fpsLog.c_str(), "w");
        if (!directorOptions.fpsLog) {
            std::fprintf(stderr, "quorvane: cannot write the frame-time log %s\n", line.fpsLog.c_str());
            driverTeardown();
            platformDestroyWindow(window);
            platformShutdown();
            return 1;
        }
    }
    const bool capturing = !line.capture.empty();
    int status = 0;
    if (capturing) {
        if (!captureBegin({line.capture, line.fps, settings.width, settings.height})) {
            driverTeardown();
            platformDestroyWindow(window);
            platformShutdown();
            return 1;
        }
        directorOptions.beforeSwap = takeSnapshotsAndCapture;
    }
    demoInit();
    if (line.startFrame >= 0.0f) demoSeek(line.startFrame);
    if (line.check) {
        reportCheck(started);
        input.quitRequested = 1;
    }
    if (capturing) {
        status = captureRun(line.untilFrame);
        input.quitRequested = 1;
    }

    if (line.dev) devWatchStart();
    std::uint32_t nextWatch = 0;
    while (input.quitRequested != 1) {
        WindowEvent event;
        if (platformPollEvent(event)) {
            if (event.type == WindowEvent::Quit) break;
            windowProcedure(event);
        } else {
            if (line.dev && platformClockMs() >= nextWatch) {
                devWatchPoll();
                nextWatch = platformClockMs() + kWatchPeriodMs;
            }
            demoFrame();
            // A paused run shows the same picture: no need to spin.
            if (timeline.paused) std::this_thread::sleep_for(std::chrono::milliseconds(kPausedFrameMs));
        }
        if (input.quitRequested == 1) break;
    }

    if (line.dev) devWatchStop();
    demoShutdown();
    if (directorOptions.fpsLog) std::fclose(directorOptions.fpsLog);
    directorOptions.fpsLog = nullptr;
    driverTeardown();
    platformShowCursor();
    allocReport();
    platformDestroyWindow(window);
    window = nullptr;
    platformShutdown();
    return status;
}
