// The C library heap's settings for the player's process, and the tracked
// heap's limit.
#pragma once

// Keeps large freed blocks in the heap for reuse instead of handing them back
// to the system, backs the heap's first stretch with huge pages where the
// system offers them, and limits the tracked heap to the memory the system
// can still give (available memory and free swap). Called once at process
// start, before the presentation loads.
void platformSetUpHeap();
