// Numbered PNG pictures ("frame000000.png", ...) written into a folder from
// a short queue by a few threads of their own: each encodes a picture in
// memory, and the files are written in the pictures' order, so that
// encoding overlaps the drawing of the next frames (used by the capture).
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>

#include "platform/frame_queue.h"

class PngSequence {
public:
    // Starts `threads` encoders for pictures of `width` x `height` into
    // `folder`, the first named by `firstNumber` ("frame000100.png" for 100).
    void start(const std::string& folder, int width, int height, int threads, long firstNumber = 0);
    // Queues a copy of the next picture (as FrameReader gives it: blue,
    // green, red and a byte to drop, rows bottom first), waiting while the
    // queue is full. False once a picture could not be written.
    bool add(const unsigned char* bgrx) { return queue_.add(bgrx); }
    // Writes what is queued and stops the encoders; false when a picture
    // could not be written (failedFile names it).
    bool finish() { return queue_.finish(); }
    const std::string& failedFile() const { return failedFile_; }
    // Seconds the encoders spent encoding and writing, together.
    double encodeSeconds() const { return queue_.writeSeconds(); }

private:
    // Writes the encoded picture `number` once every earlier one is written.
    bool writeInTurn(long number, const std::string& path, const std::vector<unsigned char>& png, bool encoded);

    std::string failedFile_;  // set by the first picture that fails
    std::mutex turnMutex_;
    std::condition_variable turnChanged_;
    long turn_ = 0;           // the number of the next file written
    bool failed_ = false;
    FrameQueue queue_;        // last: its threads stop before the rest goes
};
