// Snapshots: writes the current back buffer of the GL context to a PNG file
// (used by --snapshot and by render tests).
#pragma once

// Reads `width` x `height` RGB pixels from the back buffer and writes them,
// top row first, to `path`. False when the file cannot be written.
bool writeBackBufferPng(const char* path, int width, int height);
