// Input state of the player: written by the window procedure, polled by the
// frame code, plus the quit flag that ends the main loop. A press stays in it
// until a frame has seen it, however soon it is released.
#pragma once

// Button masks that stand for a lone left or right button.
constexpr int CLICK_LEFT = 1638;   // 0x666
constexpr int CLICK_RIGHT = 1911;  // 0x777

constexpr int kKeyEscape = 27;
// The authoring keys of a --dev run (virtual-key codes).
constexpr int kKeySpace = 32;
constexpr int kKeyPageUp = 33;
constexpr int kKeyPageDown = 34;
constexpr int kKeyLeft = 37;
constexpr int kKeyRight = 39;
constexpr int kKeyF1 = 0x70;

// What one mouse message stores, kept while it waits for a frame.
struct WaitingMouse {
    int buttons;
    bool hasPosition;
    int x, y;
};

// A key press or left click that no frame has seen yet, kept by the window
// procedure: a message that would change it, and every message after that,
// waits here until a frame has run, and is then stored in turn (the next
// press among them waits for the next frame). When more wait than there is
// room for, the last place takes what the newest stores.
struct InputLatch {
    static constexpr int kRoom = 16;
    bool keyUnseen = false;    // `key` holds a press no frame has seen
    int keysWaiting = 0;
    int waitingKeys[kRoom] = {};  // what each stores in `key`
    bool clickUnseen = false;  // `mouseButtons` holds a CLICK_LEFT no frame has seen
    int mouseWaiting = 0;
    WaitingMouse waitingMouse[kRoom] = {};
};

struct InputState {
    int key = 0;           // virtual key of the last key press, 0 after a release
    int mouseX = 0;        // client coordinates of the last mouse message
    int mouseY = 0;
    int mouseButtons = 0;  // button mask of the last mouse message (CLICK_* for lone buttons)
    int quitRequested = 0; // set by the frame code when the presentation is over
    InputLatch latch;      // the window procedure's; frames read only the fields above
};

extern InputState input;
