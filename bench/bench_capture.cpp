// Capture speed: `quorvane --capture` of the sample presentation's opening
// into a PNG folder and into an .mp4, at 640x480 and 1024x768, as a ratio to
// real time (1.0: a minute of video takes a minute), with the time split
// into rendering, reading pixels back, encoding and mixing the sound, as the
// program's summary line reports it.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "tools/sample_presentation.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kUntilFrame = "400";  // 727 video frames at 60 a second

// A scratch folder with the sample presentation, for the whole run.
class Scratch {
public:
    Scratch() {
        root_ = (fs::temp_directory_path() / "quorvane-capture-bench-XXXXXX").string();
        ready_ = mkdtemp(root_.data()) && writeSamplePresentation(root_ + "/sample");
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    bool ready() const { return ready_; }
    const std::string& root() const { return root_; }

private:
    std::string root_;
    bool ready_ = false;
};

Scratch& scratch() {
    static Scratch folder;
    return folder;
}

// Runs one capture to `out` at `size`; returns its summary line (empty when
// it failed).
std::string runCapture(const std::string& out, const std::string& size) {
    const std::string errors = scratch().root() + "/stderr.txt";
    const std::string command = std::string(QV_BINARY_DIR) + "/quorvane --capture '" + out + "' --size " + size +
                                " --until-frame " + kUntilFrame + " '" + scratch().root() + "/sample' 2> '" +
                                errors + "'";
    if (std::system(command.c_str()) != 0) return "";
    std::ifstream in(errors);
    std::string line;
    std::string summary;
    while (std::getline(in, line))
        if (line.rfind("capture: wrote ", 0) == 0) summary = line;
    return summary;
}

double field(const std::string& summary, const std::string& pattern) {
    std::smatch match;
    return std::regex_search(summary, match, std::regex(pattern)) ? std::stod(match[1]) : 0.0;
}

void capture(benchmark::State& state, const char* extension) {
    if (!scratch().ready()) return state.SkipWithError("the sample presentation could not be written");
    const std::string size = std::to_string(state.range(0)) + "x" + std::to_string(state.range(1));
    std::string summary;
    int run = 0;
    for (auto _ : state) {
        const std::string out = scratch().root() + "/out" + std::to_string(run++) + extension;
        summary = runCapture(out, size);
        std::error_code ignored;
        fs::remove_all(out, ignored);
        if (summary.empty()) return state.SkipWithError("the capture failed (is ffmpeg installed?)");
    }
    state.counters["frames_per_s"] = field(summary, R"(([0-9.]+) frames/s,)");
    state.counters["x_real_time"] = field(summary, R"(([0-9.]+) x real time)");
    state.counters["render_s"] = field(summary, R"(rendering ([0-9.]+) s)");
    state.counters["read_back_s"] = field(summary, R"(reading back ([0-9.]+) s)");
    state.counters["wait_encoder_s"] = field(summary, R"(waiting for the encoder ([0-9.]+) s)");
    state.counters["encode_s"] = field(summary, R"(encoding ([0-9.]+) s \()");
    state.counters["mix_s"] = field(summary, R"(mixing sound ([0-9.]+) s)");
}

void BM_CapturePngFolder(benchmark::State& state) { capture(state, ""); }
void BM_CaptureMp4(benchmark::State& state) { capture(state, ".mp4"); }

}  // namespace

BENCHMARK(BM_CapturePngFolder)->Args({640, 480})->Args({1024, 768})->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_CaptureMp4)->Args({640, 480})->Args({1024, 768})->Iterations(1)->Unit(benchmark::kSecond);
