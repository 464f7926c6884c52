// Numbered PNG pictures ("frame000000.png", ...) written into a folder by a
// thread of their own from a short queue, so that encoding overlaps the
// drawing of the next frames (used by the capture).
#include "platform/png_sequence.h"

#include <cstdio>

#include "platform/snapshot.h"

namespace {
constexpr int kQueuedFrames = 4;
}

void PngSequence::start(const std::string& folder, int width, int height) {
    failedFile_.clear();
    queue_.start(static_cast<size_t>(width) * height * 3, kQueuedFrames,
                 [this, folder, width, height](const unsigned char* rgb, long number) {
                     char name[32];
                     std::snprintf(name, sizeof name, "/frame%06ld.png", number);
                     const std::string path = folder + name;
                     if (writeRgbPng(path.c_str(), rgb, width, height, true)) return true;
                     failedFile_ = path;
                     return false;
                 });
}
