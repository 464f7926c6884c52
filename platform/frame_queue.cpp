// Frame queue: a short queue of equal-sized pictures handed over by the
// main thread to a thread of its own, which writes them one after another
// with the writer it was given (the capture's encoders).
#include "platform/frame_queue.h"

#include <chrono>
#include <cstring>

#include "diag/misc.h"

namespace {
constexpr const char* kModule = "frame_queue";
}

FrameQueue::~FrameQueue() { finish(); }

void FrameQueue::start(size_t frameBytes, int capacity, Writer writer) {
    writer_ = std::move(writer);
    frameBytes_ = frameBytes;
    capacity_ = capacity;
    frames_ = trackedArray<unsigned char>(static_cast<int>(frameBytes * capacity), __LINE__, kModule);
    next_ = 0;
    head_ = queued_ = 0;
    ending_ = failed_ = false;
    writeSeconds_ = 0;
    thread_ = std::thread(&FrameQueue::run, this);
}

bool FrameQueue::add(const unsigned char* frame) {
    return addFilled([this, frame](unsigned char* slot) { std::memcpy(slot, frame, frameBytes_); });
}

// Only the thread that adds makes a place queued, so the free place at the
// tail stays free while it is filled unlocked.
bool FrameQueue::addFilled(const std::function<void(unsigned char* frame)>& fill) {
    if (!thread_.joinable()) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return queued_ < capacity_ || failed_; });
    if (failed_) return false;
    const int tail = (head_ + queued_) % capacity_;
    lock.unlock();
    fill(frames_ + static_cast<size_t>(tail) * frameBytes_);
    lock.lock();
    if (failed_) return false;
    ++queued_;
    changed_.notify_all();
    return true;
}

// The thread: writes queued pictures in order until the queue ends or a
// write fails. The picture being written stays counted as queued, so add
// never overwrites it.
void FrameQueue::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        changed_.wait(lock, [this] { return queued_ > 0 || ending_; });
        if (queued_ == 0) return;
        const unsigned char* frame = frames_ + static_cast<size_t>(head_) * frameBytes_;
        const long number = next_;
        lock.unlock();
        const auto begin = std::chrono::steady_clock::now();
        const bool written = writer_(frame, number);
        const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        lock.lock();
        writeSeconds_ += spent;
        head_ = (head_ + 1) % capacity_;
        --queued_;
        ++next_;
        if (!written) {
            failed_ = true;
            queued_ = 0;
        }
        changed_.notify_all();
        if (failed_) return;
    }
}

bool FrameQueue::finish() {
    if (!thread_.joinable()) return !failed_;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
    }
    changed_.notify_all();
    thread_.join();
    trackedFree(frames_, __LINE__, kModule);
    frames_ = nullptr;
    return !failed_;
}
