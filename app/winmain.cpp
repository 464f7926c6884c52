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
#include "app/flash_command.h"
#include "app/input.h"
#include "app/settings.h"
#include "diag/misc.h"
#include "director/demo.h"
#include "director/dev_watch.h"
#include "director/xm_play.h"
#include "gfx/gldriver.h"
#include "platform/archive.h"
#include "platform/heap.h"
#include "platform/interrupt.h"
#include "platform/setup_dialog.h"
#include "platform/snapshot.h"
#include "script/material_script.h"

// Takes the player from its arguments to its exit status. quorvaneMain opens the platform, the
// window and the driver in that order, passes the command line's choices to the director, then
// captures, checks or loops over events and frames. Events go through windowProcedure, which fills
// the shared `input` and moves a dragged window; the loop ends on a Quit event or once
// input.quitRequested is 1. Snapshots and captured frames are taken by the functions put into
// directorOptions.beforeSwap. The driver is built on the window, so the teardown deletes it before
// the window goes.
InputState input;

namespace {
constexpr const char* kModule = "winmain";
constexpr const char* kWindowTitle = "Quorvane Windows";

SDL_Window* window = nullptr;

// The start fields are frozen when the right button goes down, and the window is placed at its
// start plus the cursor's whole travel since then. Clamping at a desktop edge therefore adds no
// drift. windowX and windowY hold the last position given to the window.
struct DragState {
    bool dragging = false;
    int startCursorX = 0, startCursorY = 0;
    int startWindowX = 0, startWindowY = 0;
    int windowX = 0, windowY = 0;
};
DragState drag;

std::vector<SnapshotRequest> pendingSnapshots;
bool snapshotFailed = false;
bool devKeys = false;
bool watchFiles = false;  // --dev: changed files load again between frames
std::uint32_t nextWatch = 0;
constexpr float kJumpFrames = 330.0f;  // Page Up / Page Down: 10 seconds
constexpr std::uint32_t kWatchPeriodMs = 500;  // how often --dev looks for changed files
constexpr int kPausedFrameMs = 15;

void driverTeardown() {
    // Runs both as a shutdown hook and by direct call, so a second call must find nothing to do.
    if (!glDriver) return;
    GlDriver* driver = glDriver;
    // The global is cleared before the delete, so a call that comes back here while the destructor
    // runs returns at once.
    glDriver = nullptr;
    delete driver;
}

void takeSnapshots(float currentFrame) {
    for (auto it = pendingSnapshots.begin(); it != pendingSnapshots.end();) {
        if (currentFrame >= it->frame) {
            if (writeBackBufferPng(it->file.c_str(), glDriver->width, glDriver->height)) {
                logMessage("\n PROGRAM: -- Snapshot of frame %.2f written to %s ", currentFrame, it->file.c_str());
            } else {
                logMessage("\n PROGRAM: -- Cannot write snapshot %s ", it->file.c_str());
                std::fprintf(stderr, "quorvane: cannot write the snapshot %s\n", it->file.c_str());
                snapshotFailed = true;
            }
            it = pendingSnapshots.erase(it);
        } else {
            ++it;
        }
    }
}

// Snapshots asked for but never taken: the run ended before their frame.
void reportMissedSnapshots() {
    for (const SnapshotRequest& request : pendingSnapshots) {
        std::fprintf(stderr, "quorvane: no snapshot %s: the run ended before frame %g\n", request.file.c_str(),
                     static_cast<double>(request.frame));
        snapshotFailed = true;
    }
    pendingSnapshots.clear();
}

// A check writes no file: its log is kept, and shown on standard output
// when a fatal error ends the check, for the lines that say where.
void showCheckLog() {
    std::fputs(heldLogText().c_str(), stdout);
    std::fputs("\n", stdout);
    std::fflush(stdout);
}

// Before a capture frame's swap: the snapshots asked for, then the frame.
void takeSnapshotsAndCapture(float currentFrame) {
    takeSnapshots(currentFrame);
    captureFrame();
}

// Moves a window being dragged after the cursor.
void followDrag() {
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

// The button mask a mouse message stores, with the lone buttons as click
// codes; the right button alone starts a drag.
int buttonsOf(const WindowEvent& event) {
    if (event.buttons == kButtonRight && !drag.dragging) {
        drag.startWindowX = drag.windowX;
        drag.startWindowY = drag.windowY;
        drag.dragging = true;
        platformCaptureMouse(true);
        platformCursorScreenPosition(drag.startCursorX, drag.startCursorY);
    }
    if (event.buttons == kButtonRight) return CLICK_RIGHT;
    if (event.buttons == kButtonLeft) return CLICK_LEFT;
    return event.buttons;
}

// Stores the button mask of a mouse message, and its position when it has
// one. While a click no frame has seen is stored, a message that would
// change the mask waits for the frame, and so does every one after it.
void storeMouse(const WaitingMouse& message) {
    InputLatch& latch = input.latch;
    if (latch.clickUnseen && (latch.mouseWaiting > 0 || message.buttons != CLICK_LEFT)) {
        if (latch.mouseWaiting < InputLatch::kRoom) {
            latch.waitingMouse[latch.mouseWaiting++] = message;
        } else {
            WaitingMouse& last = latch.waitingMouse[InputLatch::kRoom - 1];
            last.buttons = message.buttons;
            if (message.hasPosition) last = message;
        }
        return;
    }
    if (message.hasPosition) {
        input.mouseX = message.x;
        input.mouseY = message.y;
    }
    input.mouseButtons = message.buttons;
    if (message.buttons == CLICK_LEFT) latch.clickUnseen = true;
}

void storeMouse(int buttons, bool hasPosition, const WindowEvent& event) {
    // The frame code works in the render size, also when the picture is
    // scaled to a larger window.
    int x = event.x, y = event.y;
    if (glDriver) glDriver->windowToRenderPoint(x, y);
    storeMouse({buttons, hasPosition, x & 0xffff, y & 0xffff});
}

// Stores a key message's `key` (a press's virtual key, 0 for a release).
// While a press no frame has seen is stored, a message that would change it
// waits for the frame, and so does every one after it.
void storeKey(int key) {
    InputLatch& latch = input.latch;
    if (latch.keyUnseen && (latch.keysWaiting > 0 || key != input.key)) {
        if (latch.keysWaiting < InputLatch::kRoom)
            latch.waitingKeys[latch.keysWaiting++] = key;
        else
            latch.waitingKeys[InputLatch::kRoom - 1] = key;
        return;
    }
    input.key = key;
    if (key != 0) latch.keyUnseen = true;
}

}  // namespace

void clampWindowPosition(int& x, int& y, int width, int height, const DesktopRect& desktop) {
    if (x + width > desktop.right) x = desktop.right - width;
    if (y + height > desktop.bottom) y = desktop.bottom - height;
    // The top left corner is fixed last, so it wins when the window is larger than the desktop:
    // width 1024 on a desktop ending at 800 gives x = -224, then 0.
    if (x < 0) x = 0;
    if (y < 0) y = 0;
}

void setDevKeys(bool on) { devKeys = on; }

namespace {

// Seeks to the frame nearest to `frame` on the seek step's grid; a paused
// run then draws that frame and holds it.
void seekNear(float frame) {
    // Half a step comes off the target: with a step of 1, a target of 100 asks devSeek for 99.5.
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
        case kKeyEscape:
            // The next frame starts the exit fade, as in a run without --dev.
            demoSetPaused(false);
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

void inputFrameSeen() {
    InputLatch& latch = input.latch;
    const InputLatch seen = latch;
    latch.keyUnseen = false;
    latch.keysWaiting = 0;
    for (int i = 0; i < seen.keysWaiting; ++i) storeKey(seen.waitingKeys[i]);
    latch.clickUnseen = false;
    latch.mouseWaiting = 0;
    for (int i = 0; i < seen.mouseWaiting; ++i) storeMouse(seen.waitingMouse[i]);
}

void windowProcedure(const WindowEvent& event) {
    switch (event.type) {
        case WindowEvent::KeyDown:
            storeKey(event.virtualKey);
            if (devKeys) devKeyDown(event.virtualKey, event.repeat);
            break;
        case WindowEvent::KeyUp:
            storeKey(0);
            break;
        case WindowEvent::MouseMove:
            followDrag();
            storeMouse(buttonsOf(event), true, event);
            break;
        case WindowEvent::LeftDown:
        case WindowEvent::LeftUp:
        case WindowEvent::RightDown:
            storeMouse(buttonsOf(event), false, event);
            break;
        case WindowEvent::RightUp:
            if (drag.dragging) {
                platformCaptureMouse(false);
                drag.dragging = false;
            }
            storeMouse(buttonsOf(event), true, event);
            break;
        default:
            break;
    }
}

bool mainLoopPass() {
    WindowEvent event;
    if (platformPollEvent(event)) {
        if (event.type == WindowEvent::Quit) return false;
        windowProcedure(event);
    } else {
        if (watchFiles && platformClockMs() >= nextWatch) {
            devWatchPoll();
            nextWatch = platformClockMs() + kWatchPeriodMs;
        }
        demoFrame();
        inputFrameSeen();
        // A paused run shows the same picture: no need to spin.
        if (timeline.paused) std::this_thread::sleep_for(std::chrono::milliseconds(kPausedFrameMs));
    }
    return input.quitRequested != 1;
}

namespace {

// --check: after everything a run loads at its start, loads every module of
// the playlist as well and reports what was loaded and how long it took.
void reportCheck(std::chrono::steady_clock::time_point started) {
    // The modules are loaded before the clock is read below, so their time is part of the reported
    // seconds.
    const int modules = musicLoadEveryTrack();
    const LoadCounts counts = demoLoadCounts();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    char summary[256];
    std::snprintf(summary, sizeof summary, "check passed: %i layouts, %i scenes, %i textures, %i modules loaded in %.2f s",
                  counts.layouts, counts.scenes, counts.textures, modules, seconds);
    logMessage("\n PROGRAM: -- %s ", summary);
    std::printf("quorvane: %s\n", summary);
}

// A presentation in an archive: the run works in its state folder, where its
// log goes (a check writes nothing, so it has none), and reads its data
// from the archive.
void enterArchive(const CommandLine& line) {
    const std::string archive = std::filesystem::absolute(line.folder).string();
    if (!line.check) {
        std::string why;
        const std::string state = archiveStateFolder(archive, why);
        if (state.empty() || chdir(state.c_str()) != 0) {
            std::fprintf(stderr, "quorvane: no log is written: %s\n", why.empty() ? std::strerror(errno) : why.c_str());
            setLogDestination(LogDestination::Nowhere);
        } else {
            std::fprintf(stderr, "quorvane: the log of this run is %s/program.log\n", state.c_str());
        }
    }
    mountArchive(archive, line.folder);
    unpackArchiveAhead();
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
    // A capture's output, the frame-time log and snapshots are named from
    // where the program was started.
    if (!line.capture.empty()) line.capture = std::filesystem::absolute(line.capture).string();
    if (!line.captureAudio.empty()) line.captureAudio = std::filesystem::absolute(line.captureAudio).string();
    if (!line.fpsLog.empty()) line.fpsLog = std::filesystem::absolute(line.fpsLog).string();
    for (SnapshotRequest& request : line.snapshots) request.file = std::filesystem::absolute(request.file).string();
    const std::string flashPlot = line.flashPlot.empty() ? "" : std::filesystem::absolute(line.flashPlot).string();
    const FlashCheckRequest flashCheck{line.fps, settings.width, settings.height, flashPlot};
    // A folder of captured pictures is analysed as it is; anything else is
    // a presentation to render.
    if (line.checkFlashes && isPictureFolder(line.folder)) {
        if (line.sized || line.untilFrame >= 0 || !line.snapshots.empty()) {
            std::fprintf(stderr, "quorvane: %s holds captured pictures: --size, --until-frame and --snapshot do not "
                                 "apply\n", line.folder.c_str());
            return 2;
        }
        return checkFlashesOfPictures(line.folder, flashCheck);
    }
    if (line.check) {
        setLogDestination(LogDestination::Memory);
        setTexinfoCompletion(false);
        registerShutdownHook(showCheckLog);
    }
    const bool fromArchive = isArchiveFile(line.folder);
    if (fromArchive) {
        enterArchive(line);
    } else if (chdir(line.folder.c_str()) != 0) {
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
    // Fatal errors show a box from here on, without an owner until the
    // window exists. A folder without a presentation is refused first.
    setErrorPresenter(platformShowErrorBox);
    requirePresentation(fromArchive ? line.folder.c_str() : std::filesystem::current_path().string().c_str());
    if (line.showSetup && !runSetupDialog(settings)) {
        platformShutdown();
        return 0;
    }
    // From here on SIGINT and SIGTERM end the run through the teardown below.
    installInterruptHandlers();

    // Window: a full-screen one is sized to the desktop until the driver
    // sets the display mode; a movable window, and the offscreen surface of
    // a headless run (which keeps the size it is created with), start at the
    // render size.
    int pixelFormatFlags = (settings.depthBits == 32 ? kPixelFormatDepth24 : 0) | kPixelFormatDoubleBuffer;
    platformRequestPixelFormat(true, settings.depthBits == 32 ? 24 : 16);
    int windowWidth = settings.width, windowHeight = settings.height;
    if (settings.forceVideoMode && !line.headless) {
        const DesktopRect desktop = platformDesktopRect();
        windowWidth = desktop.right - desktop.left;
        windowHeight = desktop.bottom - desktop.top;
    }
    window = platformCreateWindow(kWindowTitle, windowWidth, windowHeight, settings.forceVideoMode);
    if (!window) {
        std::fprintf(stderr, "quorvane: cannot open the presentation window\n");
        platformShutdown();
        return 1;
    }
    platformSetMainWindow(window);

    logMessage(settings.useSSE ? "\n DEBUG: Using SSE optimized code for math operations "
                               : "\n DEBUG: Using Standard FPU code for math operations ");
    glDriver = new (__LINE__, kModule)
        GlDriver(window, pixelFormatFlags, settings.width, settings.height, settings.colorBits,
                 settings.forceVideoMode);
    if (!glDriver) fatalError(__LINE__, kModule, "Null pointer !");
    registerShutdownHook(driverTeardown);
    glDriver->applyDefaultState();

    // A check reports what a run would only log.
    setWarningEcho(line.check);
    pendingSnapshots = line.snapshots;
    directorOptions.fixedStep = line.step;
    directorOptions.untilFrame = line.untilFrame;
    directorOptions.beforeSwap = takeSnapshots;
    directorOptions.lockstepMusic = line.lockstep;
    directorOptions.dev = line.dev;
    // A check draws every layout as the warm-up does, its faults raised: what
    // a scene's first drawing and its effects' first generation refuse ends
    // the check as it would end a run. QUORVANE_NO_WARMUP is for tests that
    // compare runs with and without the warm-up.
    directorOptions.warmUp = line.check || std::getenv("QUORVANE_NO_WARMUP") == nullptr;
    directorOptions.warmUpRaisesFaults = line.check;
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
    const bool capturing = !line.capture.empty() || !line.captureAudio.empty() || line.checkFlashes;
    int status = 0;
    if (capturing) {
        const bool soundOnly = !line.captureAudio.empty();
        const CaptureRequest capture{soundOnly ? line.captureAudio : line.capture,
                                     line.fps,
                                     settings.width,
                                     settings.height,
                                     line.overwrite,
                                     line.framesFrom,
                                     line.framesTo,
                                     soundOnly,
                                     {}};
        if (line.checkFlashes ? !flashCheckBegin(flashCheck) : !captureBegin(capture)) {
            driverTeardown();
            platformDestroyWindow(window);
            platformShutdown();
            return 1;
        }
        directorOptions.beforeSwap = takeSnapshotsAndCapture;
    }
    demoInit();
    if (line.startFrame >= 0.0f) demoSeek(line.startFrame);
    if (line.check && !interruptSignal()) {
        reportCheck(started);
        input.quitRequested = 1;
    }
    if (capturing) {
        // An interrupt during the load ends the capture before its first
        // frame, the partial output handled as after any other.
        status = line.checkFlashes ? flashCheckRun(line.untilFrame) : captureRun(line.untilFrame);
        input.quitRequested = 1;
    }

    watchFiles = line.dev && !fromArchive;
    if (watchFiles) devWatchStart();
    if (line.dev && fromArchive) logMessage("\n PROGRAM: -- Files inside the archive are not watched for changes ");
    bool playing = input.quitRequested != 1;  // --check and a capture are over already
    while (playing && !interruptSignal()) playing = mainLoopPass();

    if (watchFiles) devWatchStop();
    if (const int signalNumber = interruptSignal()) {
        logMessage("\n PROGRAM: -- Stopped by signal %i ", signalNumber);
        status = interruptExitStatus();
    } else {
        reportMissedSnapshots();
        if (snapshotFailed && status == 0) status = 1;
    }
    demoShutdown();
    if (directorOptions.fpsLog) std::fclose(directorOptions.fpsLog);
    directorOptions.fpsLog = nullptr;
    driverTeardown();
    platformShowCursor();
    allocReport();
    platformDestroyWindow(window);
    window = nullptr;
    platformShutdown();
    unmountArchive();
    return status;
}
