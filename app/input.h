// Input state of the player: written by the window procedure, polled by the
// frame code, plus the quit flag that ends the main loop.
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

struct InputState {
    int key = 0;           // virtual key of the last key press, 0 after a release
    int mouseX = 0;        // client coordinates of the last mouse message
    int mouseY = 0;
    int mouseButtons = 0;  // button mask of the last mouse message (CLICK_* for lone buttons)
    int quitRequested = 0; // set by the frame code when the presentation is over
};

extern InputState input;
