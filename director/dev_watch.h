// The file watch of a --dev run: when a scene script, material script,
// texinfo file, picture or other file that a scene's load read changes, or
// a layout file, that scene or layout is loaded again and plays on at the
// current frame. A load that fails is logged and shown, and what played
// before plays on.
#pragma once

// Notes the modification times of every file the loaded layouts, their
// scenes and the overlay read. Call after demoInit (and it is called again
// after every reload).
void devWatchStart();

// Looks for changed files and loads again what read them. Returns the
// number of scenes and layouts loaded again (failed loads included). A load
// runs with the fatal-error recovery set and then draws, unseen, the first
// frame of its layout with what it loaded (at the layout's current local
// time when it plays, else at 0): what that frame refuses (a camera the
// scene lacks, a torus knot of 3 segments) fails the reload too. A failure
// is logged as
// "\n PROGRAM: -- Reload of NAME failed, the previous scene plays on: MESSAGE "
// and shown in the overlay until a later reload succeeds; what the failed
// reload allocated is given back.
int devWatchPoll();

// demoSeek for the authoring keys: a load error on the way (a seek back
// loads the layouts again) is logged and shown as for a reload and the run
// stays where it was; the blocks of the failed load stay allocated.
void devSeek(float frame);

// Forgets the notes.
void devWatchStop();
