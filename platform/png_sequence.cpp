// Numbered PNG pictures ("frame000000.png", ...) written into a folder by a
// thread of their own from a short queue, so that encoding overlaps the
// drawing of the next frames (used by the capture).
#include "platform/png_sequence.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "diag/misc.h"
#include "platform/snapshot.h"

namespace {
constexpr const char* kModule = "png_sequence";
}

PngSequence::~PngSequence() { finish(); }

void PngSequence::start(const std::string& folder, int width, int height) {
    folder_ = folder;
    width_ = width;
    height_ = height;
    frameBytes_ = static_cast<size_t>(width) * height * 3;
    frames_ = trackedArray<unsigned char>(static_cast<int>(frameBytes_ * kQueuedFrames), __LINE__, kModule);
    next_ = 0;
    head_ = queued_ = 0;
    ending_ = false;
    failedFile_.clear();
    writer_ = std::thread(&PngSequence::writePictures, this);
}

bool PngSequence::add(const unsigned char* rgb) {
    if (!writer_.joinable()) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return queued_ < kQueuedFrames || !failedFile_.empty(); });
    if (!failedFile_.empty()) return false;
    const int tail = (head_ + queued_) % kQueuedFrames;
    std::memcpy(frames_ + static_cast<size_t>(tail) * frameBytes_, rgb, frameBytes_);
    ++queued_;
    changed_.notify_all();
    return true;
}

void PngSequence::writePictures() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        changed_.wait(lock, [this] { return queued_ > 0 || ending_; });
        if (queued_ == 0) return;
        const unsigned char* frame = frames_ + static_cast<size_t>(head_) * frameBytes_;
        char name[32];
        std::snprintf(name, sizeof name, "/frame%06ld.png", next_);
        const std::string path = folder_ + name;
        lock.unlock();
        const auto begin = std::chrono::steady_clock::now();
        const bool written = writeRgbPng(path.c_str(), frame, width_, height_, true);
        const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        lock.lock();
        encodeSeconds_ += spent;
        head_ = (head_ + 1) % kQueuedFrames;
        --queued_;
        ++next_;
        if (!written) {
            failedFile_ = path;
            queued_ = 0;
        }
        changed_.notify_all();
        if (!written) return;
    }
}

bool PngSequence::finish() {
    if (!writer_.joinable()) return failedFile_.empty();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
    }
    changed_.notify_all();
    writer_.join();
    trackedFree(frames_, __LINE__, kModule);
    frames_ = nullptr;
    return failedFile_.empty();
}
