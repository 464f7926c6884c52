// Frame times of the frames drawn in the last second: the figures of the
// authoring overlay (last, average and worst frame time, frames per second).
#include "director/frame_stats.h"

namespace {
constexpr double kWindowMs = 1000.0;
}  // namespace

void FrameStats::add(double endMs, double ms) {
    newest_ = (newest_ + 1) % kCapacity;
    frames_[newest_] = {endMs, ms};
    if (count_ < kCapacity) ++count_;
}

FrameStats::Summary FrameStats::summary(double nowMs) const {
    Summary result{0.0, 0.0, 0.0, 0};
    if (count_ == 0) return result;
    result.lastMs = frames_[newest_].ms;
    double total = 0.0;
    for (int i = 0; i < count_; ++i) {
        const Frame& frame = frames_[(newest_ - i + kCapacity) % kCapacity];
        if (nowMs - frame.endMs >= kWindowMs) break;
        total += frame.ms;
        if (frame.ms > result.worstMs) result.worstMs = frame.ms;
        ++result.framesPerSecond;
    }
    if (result.framesPerSecond > 0) result.averageMs = total / result.framesPerSecond;
    return result;
}

void FrameStats::clear() {
    newest_ = -1;
    count_ = 0;
}
