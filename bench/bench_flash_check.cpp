// Flash check speed: `quorvane --check-flashes` of the sample presentation's
// opening against a plain headless run of the same frames (the same fixed
// step, the music mixed in lockstep), the two in turn, as the ratio of their
// times; and the analysis of one 1024 x 768 frame against copying it.
#include <benchmark/benchmark.h>


#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "diag/flash_check.h"
#include "support/bench_util.h"

namespace {

constexpr const char* kUntilFrame = "400";  // 727 frames at 60 a second

// Seconds `options` take on the sample; negative when the run fails.
double timedRun(const std::string& options) {
    const std::string command = std::string(QV_BINARY_DIR) + "/quorvane " + options + " --until-frame " + kUntilFrame +
                                " '" + qvbench::sampleFolder().root() + "/sample' > /dev/null 2>&1";
    const auto begin = std::chrono::steady_clock::now();
    const int status = std::system(command.c_str());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    return status == 0 ? seconds : -1.0;
}

void BM_CheckFlashesAgainstPlainRun(benchmark::State& state) {
    if (!qvbench::sampleFolder().ready()) return state.SkipWithError("the sample presentation could not be written");
    double check = 0.0, plain = 0.0;
    for (auto _ : state) {
        const double checkSeconds = timedRun("--check-flashes");
        const double plainSeconds = timedRun("--headless --step 0.55 --lockstep");
        if (checkSeconds < 0 || plainSeconds < 0) return state.SkipWithError("a run failed");
        check += checkSeconds;
        plain += plainSeconds;
    }
    state.counters["check_s"] = check / state.iterations();
    state.counters["plain_s"] = plain / state.iterations();
    state.counters["ratio"] = check / plain;
}

// A frame of moving stripes, changed every frame so that the cells turn.
void stripes(std::vector<unsigned char>& frame, int width, int height, int shift) {
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            unsigned char* p = &frame[(static_cast<size_t>(y) * width + x) * 4];
            p[0] = p[1] = p[2] = static_cast<unsigned char>(((x + shift) / 64) % 2 ? 230 : 20);
        }
}

void BM_AnalyseFrameAgainstCopy(benchmark::State& state) {
    constexpr int width = 1024, height = 768;
    const size_t bytes = static_cast<size_t>(width) * height * 4;
    std::vector<std::vector<unsigned char>> frames(8, std::vector<unsigned char>(bytes));
    for (size_t i = 0; i < frames.size(); ++i) stripes(frames[i], width, height, static_cast<int>(i) * 16);
    std::vector<unsigned char> copy(bytes);
    double analyse = 0.0, copying = 0.0;
    FlashAnalyser analyser(width, height, 60, PixelLayout::Bgra);
    size_t next = 0;
    for (auto _ : state) {
        const unsigned char* frame = frames[next++ % frames.size()].data();
        auto begin = std::chrono::steady_clock::now();
        analyser.addFrame(frame);
        auto end = std::chrono::steady_clock::now();
        analyse += std::chrono::duration<double>(end - begin).count();
        begin = std::chrono::steady_clock::now();
        std::memcpy(copy.data(), frame, bytes);
        benchmark::DoNotOptimize(copy.data());
        end = std::chrono::steady_clock::now();
        copying += std::chrono::duration<double>(end - begin).count();
    }
    state.counters["analyse_ms"] = 1000.0 * analyse / state.iterations();
    state.counters["copy_ms"] = 1000.0 * copying / state.iterations();
    state.counters["ratio"] = analyse / copying;
}

}  // namespace

BENCHMARK(BM_CheckFlashesAgainstPlainRun)->Iterations(3)->Unit(benchmark::kSecond);
BENCHMARK(BM_AnalyseFrameAgainstCopy)->Iterations(300)->Unit(benchmark::kMillisecond);
