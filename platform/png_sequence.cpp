// Numbered PNG pictures ("frame000000.png", ...) written into a folder from
// a short queue by a few threads of their own: each encodes a picture in
// memory, and the files are written in the pictures' order, so that
// encoding overlaps the drawing of the next frames (used by the capture).
#include "platform/png_sequence.h"

#include <cstdio>
#include <vector>

#include "platform/snapshot.h"

namespace {
// Pictures queued beside those being encoded.
constexpr int kWaitingFrames = 2;
}

void PngSequence::start(const std::string& folder, int width, int height, int threads, long firstNumber) {
    failedFile_.clear();
    turn_ = 0;
    failed_ = false;
    queue_.start(
        static_cast<size_t>(width) * height * 4, threads + kWaitingFrames,
        [this, folder, width, height, firstNumber](const unsigned char* bgrx, long number) {
            char name[32];
            std::snprintf(name, sizeof name, "/frame%06ld.png", firstNumber + number);
            std::vector<unsigned char> png;
            const bool encoded = encodeBgrxPng(png, bgrx, width, height, true);
            return writeInTurn(number, folder + name, png, encoded);
        },
        threads);
}

bool PngSequence::writeInTurn(long number, const std::string& path, const std::vector<unsigned char>& png,
                              bool encoded) {
    std::unique_lock<std::mutex> lock(turnMutex_);
    turnChanged_.wait(lock, [this, number] { return turn_ == number; });
    // After a failure the later pictures are not written.
    bool written = !failed_ && encoded;
    if (written) {
        FILE* file = std::fopen(path.c_str(), "wb");
        written = file && std::fwrite(png.data(), 1, png.size(), file) == png.size();
        if (file && std::fclose(file) != 0) written = false;
    }
    if (!written && !failed_) {
        failed_ = true;
        failedFile_ = path;
    }
    ++turn_;
    turnChanged_.notify_all();
    return written;
}
