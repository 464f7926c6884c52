// Process entry of the player: command line, setup dialog, window, driver,
// director, the message/frame loop and the ordered teardown.
#pragma once

// Runs the player with the process's arguments; returns the exit status
// (0 normal end or cancelled dialog, 2 bad command line). Fatal errors end
// the process from inside with status 1.
int quorvaneMain(int argc, char** argv);
