// Snapshots: writes the current back buffer of the GL context to a PNG file
// (used by --snapshot and by render tests).
#pragma once

#include <vector>

// Reads `width` x `height` RGB pixels from the back buffer and writes them,
// top row first, to `path`. False when the file cannot be written.
bool writeBackBufferPng(const char* path, int width, int height);

// Reads `width` x `height` RGB pixels (3 bytes each, rows packed, bottom row
// first) from the back buffer into `rgb`.
void readBackBuffer(unsigned char* rgb, int width, int height);
// The same as B, G, R, A, 4 bytes a pixel: the layout Mesa keeps, read
// back at about twice the speed of RGB.
void readBackBufferBgra(unsigned char* bgra, int width, int height);
// Writes pixels as readBackBuffer gives them to the PNG file `path`, top row
// first; `fast` trades file size for speed (least compression, no row
// filters). False when the file cannot be written.
bool writeRgbPng(const char* path, const unsigned char* rgb, int width, int height, bool fast);
// The bytes writeRgbPng writes, into `png`, from pixels of 4 bytes: blue,
// green, red and one that is dropped (as FrameReader gives them). False
// when libpng fails.
bool encodeBgrxPng(std::vector<unsigned char>& png, const unsigned char* bgrx, int width, int height, bool fast);
