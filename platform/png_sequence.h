// Numbered PNG pictures ("frame000000.png", ...) written into a folder by a
// thread of their own from a short queue, so that encoding overlaps the
// drawing of the next frames (used by the capture).
#pragma once

#include <string>

#include "platform/frame_queue.h"

class PngSequence {
public:
    // Starts the writer for pictures of `width` x `height` into `folder`.
    void start(const std::string& folder, int width, int height);
    // Queues the next picture (RGB rows bottom first, as GL reads them),
    // waiting while the queue is full. False once a picture could not be
    // written.
    bool add(const unsigned char* rgb) { return queue_.add(rgb); }
    // Writes what is queued and stops the writer; false when a picture could
    // not be written (failedFile names it).
    bool finish() { return queue_.finish(); }
    const std::string& failedFile() const { return failedFile_; }
    // Seconds the writer spent encoding.
    double encodeSeconds() const { return queue_.writeSeconds(); }

private:
    std::string failedFile_;  // written by the queue's thread before it stops
    FrameQueue queue_;        // last: its thread stops before the rest goes
};
