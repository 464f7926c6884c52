// Presentation window on SDL2: creation, the event queue translated into the
// window messages the shell's window procedure expects, dragging support,
// the error box and the millisecond clock.
#pragma once

#include <cstdint>

struct SDL_Window;

// Mouse button mask bits as the window procedure sees them.
constexpr int kButtonLeft = 1;
constexpr int kButtonRight = 2;
constexpr int kButtonShift = 4;
constexpr int kButtonCtrl = 8;
constexpr int kButtonMiddle = 16;

// One input message taken from the queue.
struct WindowEvent {
    enum Type { None, Quit, KeyDown, KeyUp, MouseMove, LeftDown, LeftUp, RightDown, RightUp, Other };
    Type type = None;
    int virtualKey = 0;  // KeyDown/KeyUp: Windows virtual-key code, 0 when unmapped
    bool repeat = false; // KeyDown: sent again while the key is held
    int x = 0, y = 0;    // mouse messages: client coordinates
    int buttons = 0;     // mouse messages: button mask after the event
};

struct DesktopRect {
    int left, top, right, bottom;
};

// Starts SDL's video (and timer) subsystem. With `headless` the offscreen
// driver is used, which needs no display server. False when no video driver
// can start; `why` then holds SDL's reason.
bool platformInit(bool headless, const char** why);
// Ends SDL.
void platformShutdown();
// True when a display server is reachable without the offscreen driver.
bool platformHasDisplay();

// Asks for the pixel format of the next window: double buffering when
// `doubleBuffer`, RGBA 8/8/8/8, the given depth bits, 8 stencil bits.
void platformRequestPixelFormat(bool doubleBuffer, int depthBits);

// Creates the borderless OpenGL presentation window titled `title` at 0,0,
// `width` x `height`, kept on top when `topmost`. Null on failure.
SDL_Window* platformCreateWindow(const char* title, int width, int height, bool topmost);
void platformDestroyWindow(SDL_Window* window);
// The window the error box belongs to (null before it exists).
void platformSetMainWindow(SDL_Window* window);

// Takes the next waiting event, translated; false when the queue is empty.
bool platformPollEvent(WindowEvent& event);

// Cursor position on the desktop, the desktop rectangle, window placement,
// mouse capture and cursor visibility, used by window dragging.
void platformCursorScreenPosition(int& x, int& y);
DesktopRect platformDesktopRect();
void platformPlaceWindow(SDL_Window* window, int x, int y, int width, int height);
void platformCaptureMouse(bool capture);
void platformShowCursor();

// Error presenter for the fatal-error reporter: a message box captioned
// "ERROR" owned by the main window, and the message on standard error.
void platformShowErrorBox(const char* message);

// Milliseconds since the platform started, as an unsigned 32-bit count.
std::uint32_t platformClockMs();

// Windows virtual-key code for an SDL key code, 0 when there is none.
int virtualKeyFromSdl(int sdlKey);
