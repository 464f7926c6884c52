// Frame reader: reads each rendered frame's picture back from the GL without
// waiting for it to be drawn. The GL copies the back buffer into one of a
// few textures, a copy it queues behind the drawing like any other; the
// picture is taken out of that texture frames later, when both are long
// finished, so that the next frames are drawn meanwhile (used by the
// capture). Reading the back buffer itself, into memory or a pixel buffer
// object, waits until the frame is drawn on the software rasteriser.
#pragma once

#include <functional>
#include <vector>

class FrameReader {
public:
    // Receives one picture: width x height pixels of 4 bytes, blue, green,
    // red and a fourth byte to ignore, rows packed, the bottom row first
    // (as the GL keeps them). Valid only during the call.
    using Take = std::function<void(const unsigned char* bgrx)>;

    // Prepares `inFlight` textures for pictures of `width` x `height`, in
    // the current GL context.
    void start(int width, int height, int inFlight);
    // Starts reading the back buffer. When every texture is in use, the
    // oldest picture is handed to `take` first.
    void read(const Take& take);
    // Hands every picture still being read to `take`, the oldest first.
    void drain(const Take& take);
    // Gives the textures back (the context must still be current).
    void stop();

private:
    void takeOldest(const Take& take);

    int width_ = 0;
    int height_ = 0;
    std::vector<unsigned> textures_;
    std::vector<unsigned char> picture_;  // the picture being handed over
    int oldest_ = 0;                      // texture of the oldest picture in flight
    int inFlight_ = 0;
};
