// Video encoding through the `ffmpeg` program: raw RGB frames go to its
// standard input and raw 16-bit stereo sound to a second pipe; ffmpeg,
// at a lower priority than the drawing, encodes them (H.264 and AAC) into
// one file.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/frame_queue.h"

class FfmpegPipe {
public:
    FfmpegPipe() = default;
    // Abandons an encoder still running.
    ~FfmpegPipe();
    FfmpegPipe(const FfmpegPipe&) = delete;
    FfmpegPipe& operator=(const FfmpegPipe&) = delete;

    // Whether an executable `ffmpeg` is on the PATH.
    static bool available();

    // Starts ffmpeg writing `path` as `container` ("mp4" or "matroska"):
    // frames of `width` x `height` pixels at `fps` frames a second, and
    // sound at `rate` frames a second.
    // False with the reason in `error` when it cannot start.
    bool start(const std::string& path, const char* container, int width, int height, int fps, int rate,
               std::string& error);
    // One frame as FrameReader gives it (width x height x 4 bytes: blue,
    // green, red and one to drop, rows bottom first), copied into a short
    // queue that a thread of this object turns into RGB and writes to
    // ffmpeg, so that sound keeps coming while ffmpeg waits for it before
    // it takes more pictures; waits while the queue is full. False once
    // ffmpeg has stopped reading (it ended early).
    bool writeVideo(const unsigned char* bgrx);
    // `frames` stereo frames; false once ffmpeg has stopped reading.
    bool writeAudio(const short* samples, int frames);
    // Ends both streams and waits for ffmpeg; true when it exited normally
    // with status 0.
    bool finish();
    // Stops ffmpeg at once (the output is then incomplete).
    void abandon();
    // Processor seconds ffmpeg used, known once finish has returned.
    double encodeSeconds() const { return encodeSeconds_; }
    // The last `count` lines ffmpeg wrote to its standard error.
    std::string lastLines(int count) const;

private:
    static constexpr int kQueuedFrames = 8;

    bool writeAll(int fd, const void* data, size_t bytes);
    void toRgbTopFirst(const unsigned char* bgrx);
    void closePipes();

    pid_t child_ = -1;
    int videoFd_ = -1;
    int audioFd_ = -1;
    std::string errorLog_;  // file that receives ffmpeg's standard error
    int width_ = 0;
    int height_ = 0;
    std::vector<unsigned char> rgb_;  // the frame being written, as ffmpeg takes it
    double encodeSeconds_ = 0;

    FrameQueue pictures_;  // written to the video pipe by a thread of its own
};
