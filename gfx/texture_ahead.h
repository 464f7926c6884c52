// Decode-ahead of textures: pictures the loader will ask for soon are read,
// converted and scaled as work-ahead jobs while the main thread goes on; the
// texture manager's load then takes the ready result and uploads it. What a
// decode logs, writes to standard error or raises is replayed on the main
// thread when its load reaches that picture, so the log, the errors and the
// texture cache come out as in a single-threaded load.
#pragma once

#include <string>

#include "gfx/pngload.h"

// A picture made ready for upload: for PNG files the reader's levels, for
// GIF, JPEG and BMP files the RGBA bytes at their texture size.
struct PreparedTexture {
    int ok;  // 0: the decode failed (its reasons are logged)
    bool isPng;
    PngPicture png;
    int width;
    int height;
    unsigned char* rgba;
    // With mipmaps asked for: the levels below `rgba`, one after the other,
    // each half the one before (a side of 1 stays 1) down to 1 x 1.
    unsigned char* mipmaps;
    bool captured;  // allocated under a diagnostics capture
};

// The CPU part of a texture load (texture manager): decodes `fileName` by its
// extension, applies the alpha mode and scales it for `maxTextureSize`,
// logging what a load logs there. Safe on a worker thread with a capture.
void prepareTexture(const char* fileName, int alphaMode, int mipmap, float alphaScale, int maxTextureSize,
                    PreparedTexture& out);
// Frees the pixel blocks of a prepared texture (main thread).
void releasePreparedTexture(PreparedTexture& prepared);

// Main thread: queues the decode of a picture that a load with these
// parameters will ask for (a work-ahead job, when work ahead is on). Names
// without a picture extension and requests already queued are ignored.
void decodeTextureAhead(const char* fileName, int alphaMode, int mipmap, float alphaScale, int maxTextureSize);

// Main thread: takes the queued decode of exactly this request, waiting for
// it if a worker is at it, and replays what it captured (a captured fatal
// error is raised here). True with `out` filled; false when no worker had
// started on such a request (a queued one is dropped): the caller decodes.
bool takeTextureAhead(const char* fileName, int alphaMode, int mipmap, float alphaScale, PreparedTexture& out);

// Main thread: drops the requests not taken whose picture is the data file
// `path` (a resolved path), which has changed: a later load decodes it anew.
void forgetTextureAhead(const std::string& path);
