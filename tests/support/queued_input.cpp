// Test helper: input messages put into SDL's event queue, where the player's
// own messages wait, and main-loop passes run until the next frame.
#include "support/queued_input.h"

#include <SDL2/SDL.h>

#include "app/winmain.h"
#include "director/demo.h"

namespace qvtest {

// Feeds made-up SDL events to the player and drives its main loop by hand. Queueing runs no pass
// itself, so a test queues its events first and then runs passes.
void queueKey(int sdlKey, bool down) {
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.sym = sdlKey;
    SDL_PushEvent(&event);
}

void queueLeftButton(bool down, int x, int y) {
    SDL_Event event{};
    event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    event.button.button = SDL_BUTTON_LEFT;
    event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.button.clicks = 1;
    event.button.x = x;
    event.button.y = y;
    SDL_PushEvent(&event);
}

void queueMouseMove(int x, int y) {
    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.x = x;
    event.motion.y = y;
    SDL_PushEvent(&event);
}

bool runToNextFrame() {
    const float before = timeline.currentFrame;
    for (int pass = 0; pass < 200; ++pass) {
        if (!mainLoopPass()) return false;
        // A pass may leave currentFrame as it was, so the change itself marks a new frame.
        if (timeline.currentFrame != before) return true;
    }
    return false;
}

float runLoopToEnd() {
    // The cap is tested first, so reaching it ends the loop without a further pass.
    for (int pass = 0; pass < 100000 && mainLoopPass(); ++pass) {
    }
    return timeline.currentFrame;
}

}  // namespace qvtest
