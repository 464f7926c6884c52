// Frame reader: reads each rendered frame's picture back from the GL through
// a few pixel buffer objects. The read into a buffer is asked for at the
// frame's end and the picture taken out of it frames later, so that a GL
// that copies on its own (a graphics card's) does so while the next frames
// are drawn; the software rasteriser copies at once, as a plain read
// would. Pictures are read as blue, green, red and a fourth byte, the
// layout of the GL's own buffers, which needs no conversion on the way
// (used by the capture). Without pixel buffer objects each read waits.
#pragma once

#include <functional>
#include <vector>

class FrameReader {
public:
    // Receives one picture: width x height pixels of 4 bytes, blue, green,
    // red and a fourth byte to ignore, rows packed, the bottom row first
    // (as the GL keeps them). Valid only during the call.
    using Take = std::function<void(const unsigned char* bgrx)>;

    // Prepares `inFlight` buffers for pictures of `width` x `height`, in the
    // current GL context.
    void start(int width, int height, int inFlight);
    // Starts reading the back buffer. When every buffer is in use, the
    // oldest picture is handed to `take` first. False when that picture
    // could not be taken out of its buffer.
    bool read(const Take& take);
    // Hands every picture still being read to `take`, the oldest first;
    // false when one could not be taken out of its buffer.
    bool drain(const Take& take);
    // Gives the buffers back (the context must still be current).
    void stop();

private:
    bool takeOldest(const Take& take);

    int width_ = 0;
    int height_ = 0;
    std::vector<unsigned> buffers_;       // pixel buffer objects, empty without them
    std::vector<unsigned char> picture_;  // the one picture read at once without them
    int oldest_ = 0;                      // buffer of the oldest picture in flight
    int inFlight_ = 0;
};
