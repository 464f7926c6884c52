// Capture: plays the presentation headless at a fixed step, with its music
// mixed in lockstep, into a folder of numbered PNG pictures and a WAV file,
// or through the ffmpeg program into one video file; also a segment of those
// frames after an undrawn pre-roll, or the sound alone.
#include "app/capture.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "diag/misc.h"
#include "director/demo.h"
#include "director/xm_play.h"
#include "platform/ffmpeg_pipe.h"
#include "platform/interrupt.h"
#include "platform/frame_reader.h"
#include "platform/png_sequence.h"
#include "platform/snapshot.h"
#include "platform/wav_file.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kModule = "capture";
constexpr int kRate = 44100;
constexpr float kFramesPerSecond = 33.0f;  // the director's frame units
constexpr int kNoEnd = 100000000;  // the final frame of a timeline without "<END>"
constexpr int kPicturesInFlight = 3;  // pictures being read back: two frames drawn before one is taken

struct CaptureState {
    CaptureRequest request;
    bool video = false;
    std::string partial;  // where the output grows until it is complete
    FrameReader reader;
    short* sound = nullptr;
    // Holds kRate / fps + 1 frames of two samples each, which covers the largest count
    // soundFramesOf returns: at 240 pictures a second that is 184, and 44100 / 240 + 1 = 184.
    int soundCapacity = 0;  // frames `sound` holds
    WavFile wav;
    PngSequence pictures;
    FfmpegPipe encoder;

    long frame = 0;           // video frames run (those before --frames undrawn)
    long soundFrames = 0;     // sound frames mixed for the frames written
    bool pictureTaken = false;
    bool failed = false;
    std::string failure;
    double readSeconds = 0;
    double pictureSeconds = 0;  // handing pictures to their writer
    double soundSeconds = 0;    // writing sound
    double prerollSeconds = 0;  // running the frames before --frames
};

CaptureState state;

double seconds(Clock::duration span) { return std::chrono::duration<double>(span).count(); }

// Ignores case, so "CLIP.MP4" is a video name. The text must be longer than the ending: a bare
// ".mp4" has no stem and is treated as a folder.
bool endsWith(const std::string& text, const char* ending) {
    const size_t length = std::char_traits<char>::length(ending);
    return text.size() > length && strcasecmp(text.c_str() + text.size() - length, ending) == 0;
}

// A video or a WAV file: one file, removed when it is not completed.
bool fileOutput() { return state.video || state.request.soundOnly; }

const char* outputKind() { return state.video ? "video" : state.request.soundOnly ? "sound" : "folder"; }

// Keeps only the first reason, because later errors are usually consequences of it and would hide
// the cause in reportFailure.
void fail(const std::string& why) {
    if (state.failed) return;
    state.failed = true;
    state.failure = why;
}

// Sound frames of video frame `frame`: exactly rate / fps a frame on average,
// the remainders spread so that every whole second holds 44100.
int soundFramesOf(long frame) {
    // Subtracting two rounded-down running totals keeps the error from building up. At 240
    // pictures a second frames 0 to 3 get 183, 184, 184 and 184 sound frames, together 735,
    // exactly 4 * 44100 / 240.
    const long long fps = state.request.fps;
    return static_cast<int>((frame + 1) * kRate / fps - frame * kRate / fps);
}

// Leaves the output looking incomplete: a partial video or WAV file is
// removed, a partial folder keeps its ".partial" name. Also the fatal-error hook.
void abandonOutput() {
    if (!fileOutput()) return;
    if (state.video) state.encoder.abandon();
    std::error_code ignored;
    fs::remove(state.partial, ignored);
}

void releaseBuffers() {
    state.reader.stop();
    trackedFree(state.sound, __LINE__, kModule);
    state.sound = nullptr;
}

// Threads encoding a PNG folder: every core but the main thread's and the
// rasteriser's. llvmpipe draws on LP_NUM_THREADS threads when that is set;
// otherwise it has a thread on every core, but those are idle most of a
// frame, and the encoders run below them (see FrameQueue).
int pngEncoderThreads() {
    const int cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    const char* rasteriser = std::getenv("LP_NUM_THREADS");
    const int drawing = rasteriser ? std::clamp(std::atoi(rasteriser), 0, cores) : 0;
    return std::clamp(cores - drawing - 1, 2, 16);
}

// Hands the oldest picture read back to its writer.
void handOver(const unsigned char* bgrx) {
    const auto begin = Clock::now();
    const bool written = state.video ? state.encoder.writeVideo(bgrx) : state.pictures.add(bgrx);
    if (!written)
        fail(state.video ? "ffmpeg stopped reading the pictures" : "cannot write " + state.pictures.failedFile());
    state.pictureSeconds += seconds(Clock::now() - begin);
}

// The one rule for both kinds of output, checked before anything renders:
// an existing output is refused unless --overwrite is given (an empty folder
// for a folder capture holds nothing to lose), and --overwrite replaces only
// an output of the same kind, once the new one is complete. An existing
// partial output is refused whatever the options: it is what an earlier
// capture left, and nobody named it to be replaced.
bool targetIsFree() {
    const std::string& out = state.request.out;
    std::error_code error;
    const fs::file_status partial = fs::symlink_status(state.partial, error);
    if (fs::exists(partial)) {
        std::fprintf(stderr,
                     "quorvane: %s exists (the partial output of an earlier capture?); remove it or capture "
                     "elsewhere\n",
                     state.partial.c_str());
        return false;
    }
    const fs::file_status target = fs::status(out, error);
    if (!fs::exists(target)) return true;
    const bool folder = fs::is_directory(target);
    if (folder == fileOutput()) {
        std::fprintf(stderr, "quorvane: %s exists and is a %s; a %s capture needs another name\n", out.c_str(),
                     folder ? "folder" : "file", outputKind());
        return false;
    }
    if (folder && fs::is_empty(out, error)) return true;
    if (state.request.overwrite) return true;
    std::fprintf(stderr, "quorvane: %s exists; give --overwrite to replace it, or capture elsewhere\n",
                 out.c_str());
    return false;
}

// Gives the complete output its name, in place of the output --overwrite
// replaces.
void takeName(std::error_code& error) {
    std::error_code missing;
    if (!fileOutput() && fs::is_directory(state.request.out, missing)) fs::remove_all(state.request.out, error);
    if (!error) fs::rename(state.partial, state.request.out, error);
}

bool prepareFolder() {
    std::error_code error;
    if (!fs::create_directories(state.partial, error)) {
        std::fprintf(stderr, "quorvane: cannot create the folder %s: %s\n", state.partial.c_str(),
                     error.message().c_str());
        return false;
    }
    if (!state.wav.open((state.partial + "/audio.wav").c_str(), kRate)) {
        std::fprintf(stderr, "quorvane: cannot write into %s\n", state.partial.c_str());
        fs::remove_all(state.partial, error);
        return false;
    }
    state.pictures.start(state.partial, state.request.width, state.request.height, pngEncoderThreads(),
                         state.request.firstFrame);
    return true;
}

bool prepareSoundFile() {
    if (!state.wav.open(state.partial.c_str(), kRate)) {
        std::fprintf(stderr, "quorvane: cannot write %s\n", state.partial.c_str());
        std::error_code ignored;
        fs::remove(state.partial, ignored);
        return false;
    }
    return true;
}

bool prepareVideo() {
    if (!FfmpegPipe::available()) {
        std::fprintf(stderr,
                     "quorvane: the ffmpeg program is needed to capture %s but is not installed; install it "
                     "(Debian: apt-get install ffmpeg) or capture to a folder of PNG pictures and a WAV file\n",
                     state.request.out.c_str());
        return false;
    }
    if (state.request.width % 2 || state.request.height % 2) {
        std::fprintf(stderr, "quorvane: a video needs an even width and height, not %ix%i\n", state.request.width,
                     state.request.height);
        return false;
    }
    if (FILE* probe = std::fopen(state.partial.c_str(), "wbx")) {
        std::fclose(probe);
    } else {
        std::fprintf(stderr, "quorvane: cannot write %s\n", state.partial.c_str());
        return false;
    }
    std::string error;
    const char* container = endsWith(state.request.out, ".mp4") ? "mp4" : "matroska";
    if (!state.encoder.start(state.partial, container, state.request.width, state.request.height, state.request.fps,
                             kRate, error)) {
        std::remove(state.partial.c_str());
        std::fprintf(stderr, "quorvane: %s\n", error.c_str());
        return false;
    }
    return true;
}

std::string soundFileName() { return state.request.soundOnly ? state.request.out : std::string("audio.wav"); }

bool writeFrameSound(int frames) {
    if (state.request.consumer) return true;
    const bool written =
        state.video ? state.encoder.writeAudio(state.sound, frames) : state.wav.write(state.sound, frames);
    if (!written) fail(state.video ? "ffmpeg stopped reading the sound" : "cannot write " + soundFileName());
    return written;
}

// The video frames of a capture to frame position `end`: those numbered n
// with n x 33 / fps < end, counted without the rounding of a float sum.
long framesBefore(double end, int fps) {
    const double limit = end * fps;
    long count = static_cast<long>(std::ceil(limit / kFramesPerSecond));
    while (count > 0 && (count - 1) * static_cast<double>(kFramesPerSecond) >= limit) --count;
    while (count * static_cast<double>(kFramesPerSecond) < limit) ++count;
    return count;
}

// Standard error: frames done, seconds of video made a second and the time
// left; in place on a terminal, otherwise a line every few seconds.
class Progress {
public:
    Progress(long total, int fps) : total_(total), fps_(fps), terminal_(isatty(2) != 0), started_(Clock::now()) {}

    void update(long done, bool last) {
        const auto now = Clock::now();
        const double every = terminal_ ? 0.25 : 5.0;
        if (!last && seconds(now - shown_) < every) return;
        shown_ = now;
        const double elapsed = seconds(now - started_);
        const double rate = elapsed > 0 ? done / elapsed : 0.0;
        const long left = rate > 0 ? static_cast<long>((total_ - done) / rate + 0.5) : 0;
        std::fprintf(stderr, "%scapture: %ld/%ld frames (%3.0f%%), %.2f s of video a second, %ld:%02ld left%s",
                     terminal_ ? "\r" : "", done, total_, total_ ? 100.0 * done / total_ : 100.0, rate / fps_,
                     left / 60, left % 60, terminal_ && !last ? "" : "\n");
        std::fflush(stderr);
    }

    double elapsed() const { return seconds(Clock::now() - started_); }

private:
    long total_;
    int fps_;
    bool terminal_;
    Clock::time_point started_;
    Clock::time_point shown_{};
};

bool complete() {
    if (state.request.consumer) return true;
    std::error_code error;
    if (state.video) {
        if (!state.encoder.finish()) {
            fail("ffmpeg failed");
            return false;
        }
        takeName(error);
    } else {
        if (!state.request.soundOnly && !state.pictures.finish()) {
            fail("cannot write " + state.pictures.failedFile());
            return false;
        }
        if (!state.wav.close()) {
            fail("cannot write " + soundFileName());
            return false;
        }
        takeName(error);
    }
    if (error) fail("cannot rename " + state.partial + " to " + state.request.out + ": " + error.message());
    return !error;
}

void reportFailure() {
    std::fprintf(stderr, "quorvane: the capture failed: %s\n", state.failure.c_str());
    if (state.request.consumer) return;
    if (fileOutput()) {
        const std::string lines = state.video ? state.encoder.lastLines(10) : std::string();
        if (!lines.empty()) std::fprintf(stderr, "ffmpeg said:\n%s", lines.c_str());
        abandonOutput();
        std::fprintf(stderr, "quorvane: the incomplete %s was removed\n", state.video ? "video" : "sound file");
    } else {
        std::fprintf(stderr, "quorvane: what was written is left in %s\n", state.partial.c_str());
    }
}

}  // namespace

bool captureBegin(const CaptureRequest& request) {
    state.request = request;
    state.video = !request.soundOnly && (endsWith(request.out, ".mp4") || endsWith(request.out, ".mkv"));
    std::string out = request.out;
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    state.request.out = out;
    state.partial = out + ".partial";
    // A reader that stops early must not end the process with SIGPIPE: the
    // write fails instead and is reported.
    std::signal(SIGPIPE, SIG_IGN);
    if (!request.consumer &&
        (!targetIsFree() ||
         !(state.video ? prepareVideo() : request.soundOnly ? prepareSoundFile() : prepareFolder())))
        return false;

    if (!request.soundOnly) state.reader.start(request.width, request.height, kPicturesInFlight);
    state.soundCapacity = kRate / request.fps + 1;
    state.sound = trackedArray<short>(state.soundCapacity * 2, __LINE__, kModule);
    registerShutdownHook(abandonOutput);
    musicUsePulledOutput();
    directorOptions.fixedStep = kFramesPerSecond / request.fps;
    return true;
}

void captureFrame() {
    if (state.failed) return;
    state.pictureTaken = true;
    const auto begin = Clock::now();
    if (state.request.consumer) {
        if (!state.request.consumer()) fail("the frames were not taken");
        state.readSeconds += seconds(Clock::now() - begin);
        return;
    }
    const double handing = state.pictureSeconds;
    if (!state.reader.read(handOver)) fail("cannot read a picture back from the GL");
    state.readSeconds += seconds(Clock::now() - begin) - (state.pictureSeconds - handing);
}

int captureRun(int untilFrame) {
    const float end = static_cast<float>(untilFrame >= 0 && untilFrame < timeline.finalFrame ? untilFrame
                                                                                               : timeline.finalFrame);
    if (end >= kNoEnd) {
        fail("the timeline has no end (\"<END>\"); give --until-frame F to say where the capture ends");
        reportFailure();
        releaseBuffers();
        return 1;
    }
    const long total = framesBefore(end, state.request.fps);
    const long first = state.request.firstFrame;
    const long last = state.request.endFrame < 0 ? total : std::min(state.request.endFrame, total);
    if (first >= last) {
        fail("--frames " + std::to_string(first) + ":" + std::to_string(state.request.endFrame) + " holds none of the " +
             std::to_string(total) + " frames of this capture (0 to " + std::to_string(total - 1) + ")");
        reportFailure();
        releaseBuffers();
        return 1;
    }
    Progress progress(last - first, state.request.fps);
    double mixSeconds = 0;
    double frameSeconds = 0;
    const auto prerollBegin = Clock::now();
    if (first > 0) std::fprintf(stderr, "capture: running frames 0 to %ld undrawn\n", first - 1);
    while (!state.failed && state.frame < last) {
        if (const int signalNumber = interruptSignal()) {
            fail(std::string("interrupted by ") + (signalNumber == SIGINT ? "SIGINT" : "SIGTERM"));
            break;
        }
        const int soundFrames = soundFramesOf(state.frame);
        auto begin = Clock::now();
        musicAdvance(soundFrames, state.sound);
        mixSeconds += seconds(Clock::now() - begin);

        const bool kept = state.frame >= first;
        begin = Clock::now();
        if (kept && !state.request.soundOnly) {
            state.pictureTaken = false;
            demoFrame();
            if (!state.pictureTaken) break;  // the presentation ended before this frame
        } else if (!demoFrameUndrawn()) {
            break;
        }
        if (kept) {
            frameSeconds += seconds(Clock::now() - begin);
            const auto writeBegin = Clock::now();
            if (!writeFrameSound(soundFrames)) break;
            state.soundSeconds += seconds(Clock::now() - writeBegin);
            state.soundFrames += soundFrames;
        }
        ++state.frame;
        if (state.frame == first) state.prerollSeconds = seconds(Clock::now() - prerollBegin);
        if (state.frame > first) progress.update(state.frame - first, false);
    }
    if (!state.failed && !state.reader.drain(handOver)) fail("cannot read a picture back from the GL");
    if (!state.failed) {
        progress.update(state.frame - first, true);
        complete();
    }
    const int status = interruptSignal() ? interruptExitStatus() : state.failed ? 1 : 0;
    if (state.failed) {
        reportFailure();
    } else {
        const double elapsed = progress.elapsed();
        const long written = state.frame - first;
        const double length = static_cast<double>(written) / state.request.fps;
        const double render = frameSeconds - state.readSeconds - state.pictureSeconds;
        const double encoding = state.video ? state.encoder.encodeSeconds() : state.pictures.encodeSeconds();
        const std::string encoders = state.video ? std::string("ffmpeg's processor time")
                                                 : "on " + std::to_string(pngEncoderThreads()) + " threads together";
        // A segment says where it lies; the sound pass that its frames ran undrawn.
        char segment[160] = "";
        if (first > 0 || last < total)
            std::snprintf(segment, sizeof segment, "; frames %ld to %ld of %ld", first, state.frame - 1, total);
        if (first > 0)
            std::snprintf(segment + std::strlen(segment), sizeof segment - std::strlen(segment),
                          ", the first %ld run undrawn in %.2f s", first, state.prerollSeconds);
        char summary[768];
        if (state.request.soundOnly)
            std::snprintf(summary, sizeof summary,
                          "capture: wrote %s: the sound of %ld frames at %i frames/s, %ld sound frames (%.2f s), "
                          "the frames run undrawn, in %.2f s, %.2f x real time; mixing sound %.2f s",
                          state.request.out.c_str(), written, state.request.fps, state.soundFrames, length, elapsed,
                          elapsed > 0 ? length / elapsed : 0.0, mixSeconds);
        else
            std::snprintf(summary, sizeof summary,
                          "capture: %s%s: %ld frames of %ix%i at %i frames/s and %ld sound frames (%.2f s) in %.2f s, "
                          "%.1f frames/s, %.2f x real time; rendering %.2f s, reading back %.2f s, waiting for the "
                          "encoder %.2f s, encoding %.2f s (%s), mixing sound %.2f s%s",
                          state.request.consumer ? "rendered" : "wrote ", state.request.out.c_str(), written,
                          state.request.width, state.request.height, state.request.fps, state.soundFrames, length,
                          elapsed, elapsed > 0 ? written / elapsed : 0.0, elapsed > 0 ? length / elapsed : 0.0, render,
                          state.readSeconds,
                          state.pictureSeconds + state.soundSeconds, encoding,
                          encoders.c_str(), mixSeconds, segment);
        std::fprintf(stderr, "%s\n", summary);
        logMessage("\n PROGRAM: -- %s ", summary);
    }
    releaseBuffers();
    return status;
}
