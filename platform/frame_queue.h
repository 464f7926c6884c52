// Frame queue: a short queue of equal-sized pictures handed over by the
// main thread to a thread of its own, which writes them one after another
// with the writer it was given (the capture's encoders).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>

class FrameQueue {
public:
    // Writes picture number `number` (counting from 0); false stops the
    // queue: later pictures are dropped and add returns false.
    using Writer = std::function<bool(const unsigned char* frame, long number)>;

    FrameQueue() = default;
    // Finishes what is queued.
    ~FrameQueue();
    FrameQueue(const FrameQueue&) = delete;
    FrameQueue& operator=(const FrameQueue&) = delete;

    // Starts the thread for pictures of `frameBytes` bytes, at most
    // `capacity` of them waiting.
    void start(size_t frameBytes, int capacity, Writer writer);
    // Copies the next picture into the queue, waiting while it is full;
    // false once a write has failed (or before start).
    bool add(const unsigned char* frame);
    // The same, the picture written into the queue by `fill` (on the
    // calling thread, with the queue not held up meanwhile).
    bool addFilled(const std::function<void(unsigned char* frame)>& fill);
    // Writes what is queued and stops the thread; false when a write failed.
    bool finish();
    // Seconds the thread spent writing.
    double writeSeconds() const { return writeSeconds_; }

private:
    void run();

    Writer writer_;
    size_t frameBytes_ = 0;
    int capacity_ = 0;
    unsigned char* frames_ = nullptr;  // capacity pictures, one tracked block
    long next_ = 0;                    // number of the next picture written
    int head_ = 0;
    int queued_ = 0;
    bool ending_ = false;
    bool failed_ = false;
    double writeSeconds_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread thread_;
};
