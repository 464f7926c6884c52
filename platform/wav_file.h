// WAV files: 16-bit stereo PCM written as it comes, the header completed
// when the file is closed (used by the capture).
#pragma once

#include <cstdio>

class WavFile {
public:
    WavFile() = default;
    ~WavFile();
    WavFile(const WavFile&) = delete;
    WavFile& operator=(const WavFile&) = delete;

    // Creates `path` for `rate` frames per second; false when it cannot be
    // written.
    bool open(const char* path, int rate);
    // Appends `frames` stereo frames (left sample first); false on a write
    // error.
    bool write(const short* samples, int frames);
    // Writes the final sizes into the header and closes the file; false on
    // a write error. A file that is not closed keeps sizes of 0.
    bool close();
    long framesWritten() const { return frames_; }

private:
    std::FILE* file_ = nullptr;
    int rate_ = 0;
    long frames_ = 0;
    bool failed_ = false;
};
