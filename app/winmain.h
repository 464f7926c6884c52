// Process entry of the player: command line, setup dialog, window, driver,
// director, the message/frame loop and the ordered teardown.
#pragma once

#include "platform/window.h"

// Runs the player with the process's arguments; returns the exit status
// (0 normal end or cancelled dialog, 1 when the window cannot be opened,
// 2 bad command line). Fatal errors end the process from inside with 1.
int quorvaneMain(int argc, char** argv);

// The window procedure: turns one input message into the input state and
// drags a windowed presentation with the right mouse button; with the
// authoring keys on, also acts on them (devKeyDown). A key press or left
// click stays in the input state until a frame has seen it (inputFrameSeen),
// also when it is released before that frame.
void windowProcedure(const WindowEvent& event);

// After a frame: the presses it has seen no longer hold the input state, and
// the messages that waited for it take effect.
void inputFrameSeen();

// One pass of the main loop: one waiting message goes to the window
// procedure or, when none waits, one frame is rendered (a --dev run first
// looks for changed files now and then) and inputFrameSeen follows. False
// when the loop ends: the window was closed or the presentation is over.
bool mainLoopPass();

// Switches the authoring keys of a --dev run on or off (off by default).
void setDevKeys(bool on);

// One authoring key: Space pauses or resumes, Left and Right step one frame
// back or forward while paused, Page Up and Page Down jump 330 frames (10
// seconds) back or forward, F1 shows or hides the figures, Escape resumes a
// paused run so that its next frame starts the exit fade as without --dev.
// Repeats of a held key step and jump again; Space and F1 act once per
// press. Other keys do nothing.
void devKeyDown(int virtualKey, bool repeat);

// Window position after dragging to (x, y): with the display mode forced it
// is not moved; otherwise it stays inside the desktop and off negative
// coordinates.
void clampWindowPosition(int& x, int& y, int width, int height, const DesktopRect& desktop);
