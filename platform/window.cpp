// Presentation window on SDL2: creation, the event queue translated into the
// window messages the shell's window procedure expects, dragging support,
// the error box and the millisecond clock.
#include "platform/window.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Not owned here: platformSetMainWindow stores it and platformDestroyWindow clears it. While it is
// null, no window close ends the run and the error box has no parent.
SDL_Window* mainWindow = nullptr;
bool headlessRun = false;
int heldButtons = 0;  // left/right/middle bits held, from the button events seen

// Reads SDL's current modifier state, not one stored with the event, so it can be newer than the
// event being translated. Left and right keys count alike.
int modifierBits() {
    SDL_Keymod mods = SDL_GetModState();
    int bits = 0;
    if (mods & KMOD_SHIFT) bits |= kButtonShift;
    if (mods & KMOD_CTRL) bits |= kButtonCtrl;
    return bits;
}

// The 0 for other buttons makes the update of heldButtons a no-op and turns the event into
// WindowEvent::Other.
int buttonBit(Uint8 sdlButton) {
    switch (sdlButton) {
        case SDL_BUTTON_LEFT: return kButtonLeft;
        case SDL_BUTTON_RIGHT: return kButtonRight;
        case SDL_BUTTON_MIDDLE: return kButtonMiddle;
        default: return 0;
    }
}

}  // namespace

// On failure `why`, if given, points at SDL's own error buffer, which later SDL errors can
// overwrite; on success it is left untouched.
bool platformInit(bool headless, const char** why) {
    headlessRun = headless;
    // SDL picks its video driver inside SDL_Init, so the hint has to be set first.
    if (headless) SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER) != 0) {
        if (why) *why = SDL_GetError();
        return false;
    }
    return true;
}

void platformShutdown() { SDL_Quit(); }

// Looks only at the environment and opens no connection. A variable that is set but empty counts
// as missing: an empty DISPLAY with WAYLAND_DISPLAY=wayland-0 still gives true.
bool platformHasDisplay() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    return (x11 && *x11) || (wayland && *wayland) || (driver && *driver);
}

// SDL reads these attributes when it creates an OpenGL window, so call this before
// platformCreateWindow.
void platformRequestPixelFormat(bool doubleBuffer, int depthBits) {
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, doubleBuffer ? 1 : 0);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, depthBits);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_RED_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_GREEN_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_BLUE_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_ALPHA_SIZE, 0);
}

// Returns null on failure. The new window is not yet the main one; its close is reported as Quit
// only after platformSetMainWindow.
SDL_Window* platformCreateWindow(const char* title, int width, int height, bool topmost) {
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_BORDERLESS | SDL_WINDOW_SHOWN;
    if (topmost) flags |= SDL_WINDOW_ALWAYS_ON_TOP;
    return SDL_CreateWindow(title, 0, 0, width, height, flags);
}

void platformDestroyWindow(SDL_Window* window) {
    // Forget the pointer first, or platformPollEvent and the error box would later hand SDL a
    // destroyed window.
    if (window == mainWindow) mainWindow = nullptr;
    if (window) SDL_DestroyWindow(window);
}

void platformSetMainWindow(SDL_Window* window) { mainWindow = window; }

// Takes one event off the queue. False means the queue was empty; untranslated events still return
// true as Other, so a draining loop doesn't stop at them.
bool platformPollEvent(WindowEvent& out) {
    SDL_Event event;
    if (!SDL_PollEvent(&event)) return false;
    out = WindowEvent();
    switch (event.type) {
        case SDL_QUIT:
            out.type = WindowEvent::Quit;
            break;
        case SDL_WINDOWEVENT:
            // Only the presentation window's close ends the run; events of
            // the setup dialog's window may still wait in the queue.
            out.type = event.window.event == SDL_WINDOWEVENT_CLOSE && mainWindow &&
                               event.window.windowID == SDL_GetWindowID(mainWindow)
                           ? WindowEvent::Quit
                           : WindowEvent::Other;
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            out.type = event.type == SDL_KEYDOWN ? WindowEvent::KeyDown : WindowEvent::KeyUp;
            // Keys without a mapping are still delivered, with virtualKey 0.
            out.virtualKey = virtualKeyFromSdl(event.key.keysym.sym);
            out.repeat = event.key.repeat != 0;
            break;
        case SDL_MOUSEMOTION:
            out.type = WindowEvent::MouseMove;
            out.x = event.motion.x;
            out.y = event.motion.y;
            // heldButtons changes only as button events are taken from the queue, so a motion
            // event gets the buttons held at its place in the queue.
            out.buttons = heldButtons | modifierBits();
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            bool down = event.type == SDL_MOUSEBUTTONDOWN;
            int bit = buttonBit(event.button.button);
            // Updated before `buttons` is built: a left press reports kButtonLeft as held, its
            // release no longer does.
            if (down)
                heldButtons |= bit;
            else
                heldButtons &= ~bit;
            // The middle button is tracked in heldButtons but has no event type of its own.
            if (bit == kButtonLeft)
                out.type = down ? WindowEvent::LeftDown : WindowEvent::LeftUp;
            else if (bit == kButtonRight)
                out.type = down ? WindowEvent::RightDown : WindowEvent::RightUp;
            else
                out.type = WindowEvent::Other;
            out.x = event.button.x;
            out.y = event.button.y;
            out.buttons = heldButtons | modifierBits();
            break;
        }
        default:
            out.type = WindowEvent::Other;
            break;
    }
    return true;
}

// Desktop coordinates, unlike the window-relative x and y of the mouse events, so they don't shift
// when the window itself moves.
void platformCursorScreenPosition(int& x, int& y) { SDL_GetGlobalMouseState(&x, &y); }

// Covers display 0 only. Right and bottom are exclusive: a 1920x1080 display at x 1920, y 0 gives
// 1920, 0, 3840, 1080. If SDL fails, the rectangle stays all zero.
DesktopRect platformDesktopRect() {
    SDL_Rect bounds{0, 0, 0, 0};
    SDL_GetDisplayBounds(0, &bounds);
    return {bounds.x, bounds.y, bounds.x + bounds.w, bounds.y + bounds.h};
}

void platformPlaceWindow(SDL_Window* window, int x, int y, int width, int height) {
    SDL_SetWindowSize(window, width, height);
    SDL_SetWindowPosition(window, x, y);
    SDL_ShowWindow(window);
    SDL_RaiseWindow(window);
}

void platformCaptureMouse(bool capture) { SDL_CaptureMouse(capture ? SDL_TRUE : SDL_FALSE); }

void platformShowCursor() { SDL_ShowCursor(SDL_ENABLE); }

void platformShowErrorBox(const char* message) {
    std::fprintf(stderr, "ERROR: %s\n", message);
    std::fflush(stderr);
    // The box blocks until dismissed, which a headless run could not do; the text has already
    // reached stderr.
    if (!headlessRun) SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "ERROR", message, mainWindow);
}

// Wraps to 0 after about 49.7 days; unsigned subtraction of two readings stays right across one
// wrap.
std::uint32_t platformClockMs() { return SDL_GetTicks(); }

// Yields Windows virtual-key codes. Each range is contiguous in SDL, so an offset is enough: F5 is
// 0x70 + 4 = 0x74. Letters give their upper-case code whatever the shift state.
int virtualKeyFromSdl(int sdlKey) {
    if (sdlKey >= SDLK_a && sdlKey <= SDLK_z) return 'A' + (sdlKey - SDLK_a);
    if (sdlKey >= SDLK_0 && sdlKey <= SDLK_9) return '0' + (sdlKey - SDLK_0);
    if (sdlKey >= SDLK_F1 && sdlKey <= SDLK_F12) return 0x70 + (sdlKey - SDLK_F1);
    switch (sdlKey) {
        case SDLK_ESCAPE: return 27;
        case SDLK_RETURN: return 13;
        case SDLK_SPACE: return 32;
        case SDLK_BACKSPACE: return 8;
        case SDLK_TAB: return 9;
        case SDLK_LSHIFT: case SDLK_RSHIFT: return 16;
        case SDLK_LCTRL: case SDLK_RCTRL: return 17;
        case SDLK_LALT: case SDLK_RALT: return 18;
        case SDLK_PAUSE: return 19;
        case SDLK_PAGEUP: return 33;
        case SDLK_PAGEDOWN: return 34;
        case SDLK_END: return 35;
        case SDLK_HOME: return 36;
        case SDLK_LEFT: return 37;
        case SDLK_UP: return 38;
        case SDLK_RIGHT: return 39;
        case SDLK_DOWN: return 40;
        case SDLK_INSERT: return 45;
        case SDLK_DELETE: return 46;
        default: return 0;
    }
}
