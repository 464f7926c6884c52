// Test helper: input messages put into SDL's event queue, where the player's
// own messages wait, and main-loop passes run until the next frame.
#pragma once

namespace qvtest {

// Queues a press (down) or release of the key with SDL key code `sdlKey`.
void queueKey(int sdlKey, bool down);
// Queues a press (down) or release of the left mouse button at x, y.
void queueLeftButton(bool down, int x, int y);
// Queues a move of the mouse to x, y with no button held.
void queueMouseMove(int x, int y);

// Runs main-loop passes (each message waiting first) until one has drawn a
// frame that moved the frame position; false when the loop ended first or
// no such frame came within 200 passes.
bool runToNextFrame();
// Runs main-loop passes until the loop ends (at most 100000); returns the
// frame position then.
float runLoopToEnd();

}  // namespace qvtest
