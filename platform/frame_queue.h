// Frame queue: a short queue of equal-sized pictures handed over by the
// main thread to threads of its own, which write them with the writer they
// were given (the capture's encoders), at a lower priority than the
// process's other threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class FrameQueue {
public:
    // Writes picture number `number` (counting from 0); false stops the
    // queue: later pictures are dropped and add returns false. With more
    // than one thread it runs for several pictures at once, each picture
    // taken in order of number but finished in any order.
    using Writer = std::function<bool(const unsigned char* frame, long number)>;

    FrameQueue() = default;
    // Finishes what is queued.
    ~FrameQueue();
    FrameQueue(const FrameQueue&) = delete;
    FrameQueue& operator=(const FrameQueue&) = delete;

    // Starts `threads` threads for pictures of `frameBytes` bytes, at most
    // `capacity` of them queued or being written.
    void start(size_t frameBytes, int capacity, Writer writer, int threads = 1);
    // Copies the next picture into the queue, waiting while it is full;
    // false once a write has failed (or before start). Called from one
    // thread.
    bool add(const unsigned char* frame);
    // The same, the picture written into the queue by `fill` (on the
    // calling thread, with the queue not held up meanwhile).
    bool addFilled(const std::function<void(unsigned char* frame)>& fill);
    // Writes what is queued and stops the threads; false when a write
    // failed.
    bool finish();
    // Seconds the threads spent writing, together.
    double writeSeconds() const { return writeSeconds_; }

private:
    void run();

    Writer writer_;
    size_t frameBytes_ = 0;
    int capacity_ = 0;
    unsigned char* frames_ = nullptr;  // capacity pictures, one tracked block
    std::vector<bool> written_;        // by room: its picture is written
    long added_ = 0;                   // pictures added
    long taken_ = 0;                   // pictures a thread has taken
    long freed_ = 0;                   // pictures whose room is free again, the oldest first
    bool ending_ = false;
    bool failed_ = false;
    double writeSeconds_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::thread> threads_;
};
