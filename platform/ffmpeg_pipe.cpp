// Video encoding through the `ffmpeg` program: raw RGB frames go to its
// standard input and raw 16-bit stereo sound to a second pipe; ffmpeg,
// at a lower priority than the drawing, encodes them (H.264 and AAC) into
// one file.
#include "platform/ffmpeg_pipe.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

// The audio descriptor ffmpeg reads as "pipe:3".
constexpr int kAudioDescriptor = 3;
// Pipe capacity asked for, so that neither stream waits on the other for
// long (ffmpeg reads its inputs on threads of their own).
constexpr int kPipeBytes = 1 << 20;
constexpr int kEncoderNice = 5;

// Moves `fd` to a descriptor of at least 10, out of the way of 0 and 3.
int moveHigh(int fd) {
    const int moved = fcntl(fd, F_DUPFD, 10);
    close(fd);
    return moved;
}

}  // namespace

FfmpegPipe::~FfmpegPipe() {
    abandon();
    if (!errorLog_.empty()) std::remove(errorLog_.c_str());
}

bool FfmpegPipe::available() {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/ffmpeg";
        struct stat info;
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

bool FfmpegPipe::start(const std::string& path, const char* container, int width, int height, int fps, int rate,
                       std::string& error) {
    char errorLog[] = "/tmp/quorvane-ffmpeg.XXXXXX";
    const int errorFd = mkstemp(errorLog);
    if (errorFd < 0) {
        error = std::string("cannot create a log file for ffmpeg: ") + std::strerror(errno);
        return false;
    }
    errorLog_ = errorLog;
    int video[2];
    int audio[2];
    if (pipe(video) != 0 || pipe(audio) != 0) {
        error = std::string("cannot create pipes for ffmpeg: ") + std::strerror(errno);
        close(errorFd);
        return false;
    }
    fcntl(video[1], F_SETPIPE_SZ, kPipeBytes);
    fcntl(audio[1], F_SETPIPE_SZ, kPipeBytes);

    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::string frameRate = std::to_string(fps);
    const std::string sampleRate = std::to_string(rate);
    const std::vector<std::string> arguments = {
        "ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y",
        // Raw inputs need no probing: reading ahead on one stream would
        // wait for data of the other that is not written yet.
        "-probesize", "32", "-analyzeduration", "0", "-thread_queue_size", "1024",
        "-f", "rawvideo", "-pix_fmt", "rgb24", "-video_size", size, "-framerate", frameRate, "-i", "pipe:0",
        "-probesize", "32", "-analyzeduration", "0", "-thread_queue_size", "1024",
        "-f", "s16le", "-ar", sampleRate, "-ac", "2", "-i", "pipe:3",
        "-map", "0:v", "-map", "1:a",
        "-c:v", "libx264", "-preset", "veryfast", "-crf", "18", "-pix_fmt", "yuv420p",
        "-c:a", "aac", "-b:a", "192k", "-f", container, path};

    // Everything the child needs is made before the fork: only
    // async-signal-safe calls may follow it in a process with threads.
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    child_ = fork();
    if (child_ < 0) {
        error = std::string("cannot start ffmpeg: ") + std::strerror(errno);
        close(errorFd);
        for (int fd : {video[0], video[1], audio[0], audio[1]}) close(fd);
        return false;
    }
    if (child_ == 0) {
        // A group of its own: Ctrl-C in a terminal reaches the player, which
        // ends the capture and ffmpeg with it, instead of ffmpeg closing a
        // video the player still writes.
        setpgid(0, 0);
        close(video[1]);
        close(audio[1]);
        const int videoIn = moveHigh(video[0]);
        const int audioIn = moveHigh(audio[0]);
        const int errorOut = moveHigh(errorFd);
        if (dup2(videoIn, 0) < 0 || dup2(audioIn, kAudioDescriptor) < 0 || dup2(errorOut, 2) < 0) _exit(127);
        close(videoIn);
        close(audioIn);
        close(errorOut);
        // Below the drawing, as the capture's other encoders.
        setpriority(PRIO_PROCESS, 0, kEncoderNice);
        execvp("ffmpeg", argv.data());
        _exit(127);
    }
    close(errorFd);
    close(video[0]);
    close(audio[0]);
    videoFd_ = video[1];
    audioFd_ = audio[1];
    width_ = width;
    height_ = height;
    rgb_.resize(static_cast<size_t>(width) * height * 3);
    pictures_.start(static_cast<size_t>(width) * height * 4, kQueuedFrames, [this](const unsigned char* bgrx, long) {
        toRgbTopFirst(bgrx);
        return writeAll(videoFd_, rgb_.data(), rgb_.size());
    });
    return true;
}

// The frame's one pass before ffmpeg: rows turned top first and pixels
// into RGB, so that ffmpeg needs no flip of its own.
void FfmpegPipe::toRgbTopFirst(const unsigned char* bgrx) {
    for (int row = 0; row < height_; ++row) {
        const unsigned char* in = bgrx + static_cast<size_t>(height_ - 1 - row) * width_ * 4;
        unsigned char* out = rgb_.data() + static_cast<size_t>(row) * width_ * 3;
        for (int x = 0; x < width_; ++x, in += 4, out += 3) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
        }
    }
}

bool FfmpegPipe::writeAll(int fd, const void* data, size_t bytes) {
    const auto* at = static_cast<const unsigned char*>(data);
    while (bytes > 0) {
        const ssize_t written = write(fd, at, bytes);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;  // EPIPE: ffmpeg has stopped reading
        at += written;
        bytes -= static_cast<size_t>(written);
    }
    return true;
}

bool FfmpegPipe::writeVideo(const unsigned char* bgrx) { return pictures_.add(bgrx); }

bool FfmpegPipe::writeAudio(const short* samples, int frames) {
    return audioFd_ >= 0 && writeAll(audioFd_, samples, static_cast<size_t>(frames) * 4);
}

void FfmpegPipe::closePipes() {
    if (videoFd_ >= 0) close(videoFd_);
    if (audioFd_ >= 0) close(audioFd_);
    videoFd_ = audioFd_ = -1;
}

bool FfmpegPipe::finish() {
    if (audioFd_ >= 0) close(audioFd_);  // ffmpeg may wait for the sound's end before it takes the last pictures
    audioFd_ = -1;
    const bool picturesWritten = pictures_.finish();
    closePipes();
    if (child_ < 0) return false;
    int status = 0;
    rusage usage{};
    while (wait4(child_, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    child_ = -1;
    encodeSeconds_ = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                     (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    return picturesWritten && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void FfmpegPipe::abandon() {
    // Killing ffmpeg first ends a write the writer thread may be waiting in.
    if (child_ >= 0) kill(child_, SIGKILL);
    pictures_.finish();
    closePipes();
    if (child_ < 0) return;
    while (waitpid(child_, nullptr, 0) < 0 && errno == EINTR) {
    }
    child_ = -1;
}

std::string FfmpegPipe::lastLines(int count) const {
    std::ifstream in(errorLog_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    std::string text;
    for (size_t i = lines.size() > static_cast<size_t>(count) ? lines.size() - count : 0; i < lines.size(); ++i)
        text += lines[i] + "\n";
    return text;
}
