// Frame queue: a short queue of equal-sized pictures handed over by the
// main thread to threads of its own, which write them with the writer they
// were given (the capture's encoders), at a lower priority than the
// process's other threads.
#include "platform/frame_queue.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "diag/misc.h"

namespace {
constexpr const char* kModule = "frame_queue";
constexpr int kWriterNice = 5;
}

FrameQueue::~FrameQueue() { finish(); }

void FrameQueue::start(size_t frameBytes, int capacity, Writer writer, int threads) {
    writer_ = std::move(writer);
    frameBytes_ = frameBytes;
    capacity_ = capacity;
    frames_ = trackedArray<unsigned char>(static_cast<int>(frameBytes * capacity), __LINE__, kModule);
    written_.assign(capacity, false);
    added_ = taken_ = freed_ = 0;
    ending_ = failed_ = false;
    writeSeconds_ = 0;
    for (int i = 0; i < threads; ++i) threads_.emplace_back(&FrameQueue::run, this);
}

// The room of picture n is n % capacity; it is filled outside the lock,
// since no thread takes the picture before added_ counts it.
bool FrameQueue::add(const unsigned char* frame) {
    return addFilled([this, frame](unsigned char* room) { std::memcpy(room, frame, frameBytes_); });
}

bool FrameQueue::addFilled(const std::function<void(unsigned char* frame)>& fill) {
    if (threads_.empty()) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return added_ - freed_ < capacity_ || failed_; });
    if (failed_) return false;
    unsigned char* room = frames_ + static_cast<size_t>(added_ % capacity_) * frameBytes_;
    lock.unlock();
    fill(room);
    lock.lock();
    if (failed_) return false;
    ++added_;
    changed_.notify_all();
    return true;
}

// A thread: takes the oldest picture no thread has taken and writes it,
// until the queue ends or a write fails. A room is free again once its
// picture and every older one are written, so add never overwrites a
// picture being written.
void FrameQueue::run() {
    // Below the drawing threads, so that writing takes the time they leave.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), kWriterNice);
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        changed_.wait(lock, [this] { return taken_ < added_ || ending_ || failed_; });
        if (failed_ || taken_ == added_) return;
        const long number = taken_++;
        const int room = static_cast<int>(number % capacity_);
        const unsigned char* frame = frames_ + static_cast<size_t>(room) * frameBytes_;
        lock.unlock();
        const auto begin = std::chrono::steady_clock::now();
        const bool written = writer_(frame, number);
        const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        lock.lock();
        writeSeconds_ += spent;
        written_[room] = true;
        while (freed_ < taken_ && written_[freed_ % capacity_]) written_[freed_++ % capacity_] = false;
        if (!written) failed_ = true;
        changed_.notify_all();
    }
}

bool FrameQueue::finish() {
    if (threads_.empty()) return !failed_;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
    }
    changed_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
    trackedFree(frames_, __LINE__, kModule);
    frames_ = nullptr;
    return !failed_;
}
