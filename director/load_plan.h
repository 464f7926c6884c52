// The start-up's read-ahead plan: before the director loads the timeline's
// layouts one after the other, a work-ahead job looks through the timeline,
// the layouts and the first block of each scene script for the .3ds files
// the scenes will read, in the order they will read them, and queues their
// reads, so that workers read the next scenes' files while the main thread
// builds the current one. The plan only guesses: it logs nothing, fails on
// nothing, and a file it misses or names wrongly is read by the scene
// itself as without a plan.
#pragma once

// Main thread: queues the plan for the timeline file and the overlay
// layout, which the director loads after the timeline's layouts.
void planLoadAhead(const char* timelineFile, const char* overlayFile);

// Main thread, after the start-up's loads: drops the plan and every file
// read it queued that no scene took.
void endLoadAhead();
