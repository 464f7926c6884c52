// Numbered PNG pictures ("frame000000.png", ...) written into a folder by a
// thread of their own from a short queue, so that encoding overlaps the
// drawing of the next frames (used by the capture).
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class PngSequence {
public:
    PngSequence() = default;
    // Finishes the pictures still queued.
    ~PngSequence();
    PngSequence(const PngSequence&) = delete;
    PngSequence& operator=(const PngSequence&) = delete;

    // Starts the writer for pictures of `width` x `height` into `folder`.
    void start(const std::string& folder, int width, int height);
    // Queues the next picture (RGB rows bottom first, as GL reads them),
    // waiting while the queue is full. False once a picture could not be
    // written.
    bool add(const unsigned char* rgb);
    // Writes what is queued and stops the writer; false when a picture could
    // not be written (failedFile names it).
    bool finish();
    const std::string& failedFile() const { return failedFile_; }
    // Seconds the writer spent encoding.
    double encodeSeconds() const { return encodeSeconds_; }

private:
    static constexpr int kQueuedFrames = 4;

    void writePictures();

    std::string folder_;
    int width_ = 0;
    int height_ = 0;
    size_t frameBytes_ = 0;
    unsigned char* frames_ = nullptr;  // kQueuedFrames pictures, one tracked block
    long next_ = 0;                    // number of the next picture queued
    int head_ = 0;
    int queued_ = 0;
    bool ending_ = false;
    std::string failedFile_;
    double encodeSeconds_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread writer_;
};
