// Capture speed: `quorvane --capture` of the sample presentation's opening
// into a PNG folder and into an .mp4, at 640x480, 1024x768 and 1920x1080,
// against a render-only headless run of the same frames at the same step
// (`--step 33/fps --lockstep`, no capture). The runs of one size take turns,
// a few rounds of each; the counters are the medians of whole-process wall
// times and the capture times over the render-only time, with the time
// split of the last PNG capture as the program's summary line reports it.
#include <benchmark/benchmark.h>


#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/bench_util.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kUntilFrame = "400";  // 727 video frames at 60 a second
constexpr const char* kStep = "0.55";       // 33 frame units / 60 video frames a second
constexpr int kRounds = 3;

bool ffmpegInstalled() { return std::system("ffmpeg -version >/dev/null 2>&1") == 0; }

struct Run {
    bool ok = false;
    double seconds = 0;   // wall time of the whole process
    std::string summary;  // a capture's "capture: wrote ..." line
};

// Runs the player with `options` on the sample, timing the whole process.
Run runPlayer(const std::string& options) {
    const std::string errors = qvbench::sampleFolder().root() + "/stderr.txt";
    const std::string command =
        std::string(QV_BINARY_DIR) + "/quorvane " + options + " '" + qvbench::sampleFolder().root() + "/sample' 2> '" + errors + "'";
    Run run;
    const auto begin = std::chrono::steady_clock::now();
    run.ok = std::system(command.c_str()) == 0;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    std::ifstream in(errors);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("capture: wrote ", 0) == 0) run.summary = line;
    return run;
}

Run runCapture(const std::string& out, const std::string& size) {
    Run run = runPlayer("--capture '" + out + "' --size " + size + " --until-frame " + kUntilFrame);
    std::error_code ignored;
    fs::remove_all(out, ignored);
    return run;
}

Run runRenderOnly(const std::string& size) {
    return runPlayer(std::string("--headless --size ") + size + " --step " + kStep + " --lockstep --until-frame " +
                     kUntilFrame);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

double field(const std::string& summary, const std::string& pattern) {
    std::smatch match;
    return std::regex_search(summary, match, std::regex(pattern)) ? std::stod(match[1]) : 0.0;
}

void BM_CaptureAgainstRenderOnly(benchmark::State& state) {
    if (!qvbench::sampleFolder().ready()) return state.SkipWithError("the sample presentation could not be written");
    const std::string size = std::to_string(state.range(0)) + "x" + std::to_string(state.range(1));
    const bool video = ffmpegInstalled();
    std::vector<double> render, png, mp4;
    std::string pngSummary;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            const Run plain = runRenderOnly(size);
            const Run folder = runCapture(qvbench::sampleFolder().root() + "/out", size);
            if (!plain.ok || !folder.ok) return state.SkipWithError("a run failed");
            render.push_back(plain.seconds);
            png.push_back(folder.seconds);
            pngSummary = folder.summary;
            if (video) {
                const Run file = runCapture(qvbench::sampleFolder().root() + "/out.mp4", size);
                if (!file.ok) return state.SkipWithError("the video capture failed");
                mp4.push_back(file.seconds);
            }
        }
    }
    const double renderSeconds = median(render);
    state.counters["render_only_s"] = renderSeconds;
    state.counters["png_s"] = median(png);
    state.counters["png_ratio"] = median(png) / renderSeconds;
    if (video) {
        state.counters["mp4_s"] = median(mp4);
        state.counters["mp4_ratio"] = median(mp4) / renderSeconds;
    }
    state.counters["png_x_real_time"] = field(pngSummary, R"(([0-9.]+) x real time)");
    state.counters["png_wait_encoder_s"] = field(pngSummary, R"(waiting for the encoder ([0-9.]+) s)");
    if (!video) state.SetLabel("ffmpeg is not installed: no mp4 runs");
}

}  // namespace

BENCHMARK(BM_CaptureAgainstRenderOnly)
    ->Args({640, 480})
    ->Args({1024, 768})
    ->Args({1920, 1080})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
