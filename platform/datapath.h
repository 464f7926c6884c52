// Data file names: presentations are authored on Windows, where names ignore
// case and may use backslashes. Every data file the program opens goes
// through this resolver.
#pragma once

#include <cstdio>
#include <string>

// Returns the path under which `path` exists: the path as written when it
// exists, otherwise the path with backslashes read as "/" and each component
// matched case-insensitively inside its folder (logging one "\n DEBUG: "
// line). When nothing matches, returns the written path with backslashes
// read as "/" and every folder that did match resolved, so that a file
// created there lands beside its siblings.
std::string resolveDataPath(const char* path);

// fopen through resolveDataPath.
FILE* openDataFile(const char* path, const char* mode);

// True when resolveDataPath finds an existing regular file for `path`.
bool dataFileExists(const char* path);
