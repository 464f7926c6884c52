// Frame times of the frames drawn in the last second: the figures of the
// authoring overlay (last, average and worst frame time, frames per second).
#pragma once

class FrameStats {
public:
    struct Summary {
        double lastMs;     // the newest frame's time, 0 before the first
        double averageMs;  // over the frames that ended in the last second
        double worstMs;
        int framesPerSecond;  // frames that ended in the last second
    };

    // Adds a frame that took `ms` milliseconds and ended at `endMs` on a
    // steady millisecond clock (never earlier than the frame added before).
    void add(double endMs, double ms);
    // The figures at `nowMs` (not earlier than the last frame's end).
    Summary summary(double nowMs) const;
    // Forgets every frame.
    void clear();

private:
    static constexpr int kCapacity = 2048;  // frames kept: more than a second at any rate that matters
    struct Frame {
        double endMs;
        double ms;
    };
    Frame frames_[kCapacity] = {};
    int newest_ = -1;  // index of the newest frame, -1 when empty
    int count_ = 0;
};
