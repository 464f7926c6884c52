// Memory over a long steady play: the sample presentation at 320x240, one
// frame unit a frame, headless, with the process's resident size taken at
// frame 3000 and at the end. Two plays: a timeline of only the sky stage
// (its sky box, clouds and two lens flares over and over) for 30 000 frames,
// and the whole sample for 72 000 frames. A play whose resident size at the
// end exceeds the one at frame 3000 by more than 5% is reported as an error.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "director/demo.h"
#include "director/xm_play.h"
#include "support/bench_util.h"
#include "support/sample_screen.h"

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kSettledFrame = 3000;
constexpr double kAllowedGrowth = 0.05;
constexpr double kMiB = 1024.0 * 1024.0;

// Plays the presentation in the working folder up to `endFrame`, with
// "timeline.mx" replaced by `timelineText` unless that is null.
void soak(benchmark::State& state, const char* timelineText, int endFrame) {
    qvbench::SampleScreen screen(kWidth, kHeight);
    if (!screen.ready()) return state.SkipWithError("no offscreen window");
    if (timelineText) {
        FILE* file = std::fopen("timeline.mx", "w");
        if (!file || std::fputs(timelineText, file) < 0 || std::fclose(file) != 0)
            return state.SkipWithError("cannot write timeline.mx");
    }
    for (auto _ : state) {
        timeline = Timeline{};
        musicUseHeadlessOutput(true);
        directorOptions.fixedStep = 1.0f;
        directorOptions.untilFrame = endFrame;
        demoInit();
        while (timeline.currentFrame + 1.0f < kSettledFrame) demoFrame();
        const double settled = qvbench::residentBytes();
        while (timeline.currentFrame + 1.0f < endFrame) demoFrame();
        const double end = qvbench::residentBytes();
        demoShutdown();
        double growth = (end - settled) / settled;
        state.counters["resident_3000_MiB"] = settled / kMiB;
        state.counters["resident_end_MiB"] = end / kMiB;
        state.counters["growth_percent"] = 100.0 * growth;
        if (growth > kAllowedGrowth) {
            char message[160];
            std::snprintf(message, sizeof message, "the resident size grew from %.1f MiB at frame %d to %.1f MiB",
                          settled / kMiB, kSettledFrame, end / kMiB);
            state.SkipWithError(message);
        }
    }
}

void BM_SkyStageSoak(benchmark::State& state) { soak(state, "# only the sky stage\n200000 0 sky.lay\n", 30000); }

void BM_SampleSoak(benchmark::State& state) { soak(state, nullptr, 72000); }

}  // namespace

BENCHMARK(BM_SkyStageSoak)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_SampleSoak)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
