// The `quorvane` program: hands the process over to the player's entry.
#include "app/winmain.h"

int main(int argc, char** argv) { return quorvaneMain(argc, argv); }
