// The flash check command (--check-flashes): a presentation rendered as a
// capture renders it, or a folder of captured pictures, analysed frame by
// frame on a thread beside the one producing them.
#include "app/flash_command.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "app/capture.h"
#include "diag/flash_check.h"
#include "diag/flash_plot.h"
#include "platform/frame_queue.h"
#include "platform/png_picture.h"
#include "platform/snapshot.h"

namespace {

namespace fs = std::filesystem;

constexpr int kQueued = 3;            // frames waiting for the analysis
// Turns video frame numbers into the positions the director counts in: at 60 frames a second,
// video frame 120 is position 120 * 33 / 60 = 66.
constexpr double kFrameUnits = 33.0;  // the director's frame positions a second

// Kept in one place because the queue's callback and the capture's consumer capture nothing and
// find the analyser, the queue and the picture size here.
struct FlashCheckState {
    FlashCheckRequest request;
    bool rendered = false;  // frames of the presentation, not pictures of a folder
    std::unique_ptr<FlashAnalyser> analyser;
    FrameQueue queue;  // last: its thread stops before the analyser goes
};

FlashCheckState state;

// `state.request.fps` must be set before this call. The analyser is made before the queue starts
// because the callback dereferences it for each frame.
void startAnalysis(int width, int height, PixelLayout layout) {
    state.analyser = std::make_unique<FlashAnalyser>(width, height, state.request.fps, layout);
    const int pixelBytes = layout == PixelLayout::Bgra ? 4 : 3;
    // The cast comes first so that the whole product is computed in size_t. Rows are packed
    // without padding: a 1024x768 BGRA frame takes 1024 * 768 * 4 = 3145728 bytes.
    state.queue.start(static_cast<size_t>(width) * height * pixelBytes, kQueued, [](const unsigned char* pixels, long) {
        state.analyser->addFrame(pixels);
        return true;
    });
}

// Expects seconds that are not negative. Minutes are cut to a whole number and do not roll over
// into hours: 75.5 gives 1 minute and 15.5 left, "1:15.50".
std::string clockTime(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%d:%05.2f", static_cast<int>(seconds) / 60,
                  seconds - 60 * (static_cast<int>(seconds) / 60));
    return text;
}

// `last` belongs to the interval, so its end time is that of the frame after it. At 60 frames a
// second, 60 to 120 gives "frames 60-120 (0:01.00-0:02.02, frame positions 33.0-66.0)".
std::string framesText(long first, long last) {
    // A double, so that the divisions below keep fractions of a second.
    const double fps = state.request.fps;
    char text[160];
    std::snprintf(text, sizeof text, "frames %ld-%ld (%s-%s", first, last, clockTime(first / fps).c_str(),
                  clockTime((last + 1) / fps).c_str());
    std::string out = text;
    if (state.rendered) {
        std::snprintf(text, sizeof text, ", frame positions %.1f-%.1f", first * kFrameUnits / fps,
                      last * kFrameUnits / fps);
        out += text;
    }
    return out + ")";
}

// Gives 0 for an empty list, so a run without values still prints a number.
double most(const std::vector<double>& values) {
    double largest = 0.0;
    for (const double value : values) largest = std::max(largest, value);
    return largest;
}

// Prints the failing intervals and the summary, draws the plot; the exit
// status.
int report() {
    // Reads the analyser without a lock, so callers finish the queue first.
    const FlashAnalyser& analyser = *state.analyser;
    const std::vector<FlashInterval> failures = analyser.failures();
    const double field = static_cast<double>(analyser.fieldWidth()) * analyser.fieldHeight();
    int general = 0;
    for (const FlashInterval& interval : failures) {
        const bool isGeneral = interval.kind == FlashKind::General;
        // Adds 1 for a general interval; the summary counts the remainder as red.
        general += isGeneral;
        std::printf("flashes: %s: %s, %g flashes in one second, area %d pixels (%.0f%% of a 10 degree field)\n",
                    framesText(interval.firstFrame, interval.lastFrame).c_str(), isGeneral ? "general" : "red",
                    interval.flashes, interval.area, 100.0 * interval.area / field);
    }
    const long frames = static_cast<long>(analyser.frames().size());
    char scope[200];
    std::snprintf(scope, sizeof scope,
                  "%ld frames (%s) at %ix%i, %i frames/s; the most flashes in one second: %g general, %g red",
                  frames, clockTime(static_cast<double>(frames) / state.request.fps).c_str(),
                  state.request.width, state.request.height, state.request.fps,
                  most(analyser.flashesPerSecond(FlashKind::General)), most(analyser.flashesPerSecond(FlashKind::Red)));
    if (failures.empty())
        std::printf("flash check passed: no second with more than three flashes in %s\n", scope);
    else
        std::printf("flash check failed: %zu interval%s with more than three flashes in one second (%d general, %zu "
                    "red) in %s\n",
                    failures.size(), failures.size() == 1 ? "" : "s", general, failures.size() - general, scope);
    // Flushed here so that the summary comes out before an error about the plot, even when stdout
    // is buffered.
    std::fflush(stdout);
    // The plot is drawn for a pass as well as a failure. If it cannot be written the status is 1,
    // even after a printed pass.
    if (!state.request.plot.empty()) {
        const std::vector<unsigned char> plot = drawFlashPlot(analyser);
        if (!writeRgbPng(state.request.plot.c_str(), plot.data(), kFlashPlotWidth, kFlashPlotHeight, false)) {
            std::fprintf(stderr, "quorvane: cannot write the flash plot %s\n", state.request.plot.c_str());
            return 1;
        }
    }
    return failures.empty() ? 0 : 1;
}

// Six digits, padded with zeros: 12 gives "/frame000012.png".
std::string pictureName(const std::string& folder, long number) {
    char name[32];
    std::snprintf(name, sizeof name, "/frame%06ld.png", number);
    return folder + name;
}

}  // namespace

// Only picture 0 is looked for, so numbering must start there. With the error_code overload a path
// that cannot be examined gives false instead of an exception.
bool isPictureFolder(const std::string& folder) {
    std::error_code error;
    return fs::is_regular_file(pictureName(folder, 0), error);
}

int checkFlashesOfPictures(const std::string& folder, const FlashCheckRequest& request) {
    state.request = request;
    state.rendered = false;
    std::vector<unsigned char> rgb;
    std::string why;
    std::error_code error;
    for (long number = 0;; ++number) {
        const std::string name = pictureName(folder, number);
        // The first gap ends the sequence: with pictures 0, 1 and 3, two are analysed. Picture 0
        // skips this test, so its absence is reported as a read error and not taken for an empty
        // sequence.
        if (number > 0 && !fs::exists(name, error)) break;
        int width = 0, height = 0;
        if (!readRgbPng(name, rgb, width, height, why)) {
            std::fprintf(stderr, "quorvane: cannot read the picture %s: %s\n", name.c_str(), why.c_str());
            state.queue.finish();
            return 1;
        }
        // The first picture sets the size for the analyser and the queue, replacing the size in
        // the request; a later picture of another size ends the check with status 1.
        if (number == 0) {
            state.request.width = width;
            state.request.height = height;
            startAnalysis(width, height, PixelLayout::Rgb);
        } else if (width != state.request.width || height != state.request.height) {
            std::fprintf(stderr, "quorvane: the picture %s is %ix%i, the pictures before it %ix%i\n", name.c_str(),
                         width, height, state.request.width, state.request.height);
            state.queue.finish();
            return 1;
        }
        state.queue.add(rgb.data());
    }
    state.queue.finish();
    return report();
}

bool flashCheckBegin(const FlashCheckRequest& request) {
    state.request = request;
    state.rendered = true;
    // BGRA: the quickest read-back, straight into the queue.
    startAnalysis(request.width, request.height, PixelLayout::Bgra);
    CaptureRequest capture;
    capture.fps = request.fps;
    capture.width = request.width;
    capture.height = request.height;
    // The size read here must stay the one given to `startAnalysis`, as the read-back fills a
    // frame of that many bytes.
    capture.consumer = [] {
        return state.queue.addFilled([](unsigned char* frame) {
            readBackBufferBgra(frame, state.request.width, state.request.height);
        });
    };
    if (captureBegin(capture)) return true;
    // The queue was started before the capture was tried, so it has to be ended here too.
    state.queue.finish();
    return false;
}

// Needs a successful `flashCheckBegin` first. The queue is finished whatever the capture returned,
// but a status other than 0 is passed on without a report, so a run cut short prints no verdict.
int flashCheckRun(int untilFrame) {
    const int status = captureRun(untilFrame);
    state.queue.finish();
    return status == 0 ? report() : status;
}
