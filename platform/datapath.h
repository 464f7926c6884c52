// Data file names: presentations are authored on Windows, where names ignore
// case and may use backslashes. Every data file the program opens goes
// through this resolver. While an archive is mounted (platform/archive.h)
// the data files come from it instead of the disk, found the same way; a
// name that leaves the presentation folder (absolute, or climbing with
// "..") is found nowhere then.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// Returns the path under which `path` exists: the path as written when it
// exists, otherwise the path with backslashes read as "/" and each component
// matched case-insensitively inside its folder (logging one "\n DEBUG: "
// line). When nothing matches, returns the written path with backslashes
// read as "/" and every folder that did match resolved, so that a file
// created there lands beside its siblings.
std::string resolveDataPath(const char* path);

// Opens a data file for reading ("r" or "rb") through resolveDataPath. Null
// when it cannot be opened; anything but a regular file (a named pipe, a
// device, a folder) is the fatal "NAME is not a regular file !", decided
// without waiting on it.
FILE* openDataFile(const char* path, const char* mode);

// True when resolveDataPath finds an existing regular file for `path`.
bool dataFileExists(const char* path);

// The names of the regular files in the data folder `folder` (resolved as
// any data name), in no particular order.
std::vector<std::string> dataFolderFiles(const char* folder);

// Notes of what a load reads, for watching the files of a presentation:
// while a recorder is set it is called with the resolved path of every data
// file openDataFile opens (or fails to open) and of every file named to
// noteDataFile. Null removes it.
using DataFileRecorder = void (*)(const std::string& path);
void setDataFileRecorder(DataFileRecorder recorder);
// Reports `path` to the recorder as if it had been opened: a file that a
// cache serves without reading it again.
void noteDataFile(const char* path);
