// Setup dialog window: shows the start-up choices in a small window of its
// own before the presentation window exists and writes them into Settings.
#pragma once

#include "app/settings.h"

// Shows the dialog "Quorvane - setup" in its own SDL window with a GL
// context and runs it until OK or Enter (returns true), or Cancel, Escape or
// closing the window (returns false). Every change of a control is written
// into `target` at once. SDL_Init(SDL_INIT_VIDEO) must have been called; no
// GL context needs to exist. The window, its context and the dialog's GUI
// state are gone on return; SDL stays initialised. Returns false, with one
// log line, when the window or its context cannot be created.
bool runSetupDialog(Settings& target);
