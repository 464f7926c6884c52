// Read-ahead of scene files: .3ds files that the scenes loaded soon will
// read are read and checked as work-ahead jobs while the main thread loads
// the scenes before them; a scene's load takes its file ready, with what the
// read logged replayed at that point, as if it had read the file itself.
#pragma once

struct Lib3dsFile;

// Queues the read of the .3ds file `path` (as a scene names it) for a later
// takeOrLoad3dsFile(path); a file named twice is read twice, once for each
// scene. Callable from a work-ahead job. Nothing when work ahead is off.
void load3dsFileAhead(const char* path);

// Main thread: the file read ahead for `path`, in request order, waiting for
// it while a worker reads it, and replaying what the read logged; otherwise
// load3dsFile(path) here. Null, as load3dsFile, for a file that did not load.
Lib3dsFile* takeOrLoad3dsFile(const char* path);

// Main thread: drops every .3ds read not taken, for instance the files of a
// scene whose load stopped or whose script changed before its turn.
void drop3dsFilesAhead();
