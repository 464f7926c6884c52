// Process entry of the player: command line, setup dialog, window, driver,
// director, the message/frame loop and the ordered teardown.
#include "app/winmain.h"

int quorvaneMain(int, char**) { return 0; }
