// The C library heap's settings for the player's process.
#pragma once

// Keeps large freed blocks in the heap for reuse instead of handing them back
// to the system. Called once at process start, before the presentation loads.
void platformKeepLargeBlocks();
