// Process entry of the player: command line, setup dialog, window, driver,
// director, the message/frame loop and the ordered teardown.
#pragma once

#include "platform/window.h"

// Runs the player with the process's arguments; returns the exit status
// (0 normal end or cancelled dialog, 1 when the window cannot be opened,
// 2 bad command line). Fatal errors end the process from inside with 1.
int quorvaneMain(int argc, char** argv);

// The window procedure: turns one input message into the input state and
// drags a windowed presentation with the right mouse button.
void windowProcedure(const WindowEvent& event);

// Window position after dragging to (x, y): with the display mode forced it
// is not moved; otherwise it stays inside the desktop and off negative
// coordinates.
void clampWindowPosition(int& x, int& y, int width, int height, const DesktopRect& desktop);
