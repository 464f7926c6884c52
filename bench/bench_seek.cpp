// A seek into the sample presentation against drawing the same frames: from
// the start to frame 1800 (the music stage, no lens flares on the way) and to
// 2900 (the end of the first round of the player part, the sky stage with
// its flares drawn while it is run), at 640 x 480 on the offscreen driver.
#include <benchmark/benchmark.h>

#include <GL/gl.h>

#include "director/demo.h"
#include "support/sample_screen.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

// The sample presentation loaded once for the whole run, in a scratch folder.
qvbench::LoadedSample& stage() {
    static qvbench::LoadedSample loaded(kWidth, kHeight);
    return loaded;
}

// Back to the start (the layouts loaded again), outside the timing.
void startOver(benchmark::State& state) {
    state.PauseTiming();
    demoSeek(-1.0f);
    state.ResumeTiming();
}

// Every frame up to the target drawn and swapped.
void BM_DrawTo(benchmark::State& state) {
    if (!stage().ready()) return state.SkipWithError("the sample presentation did not load");
    const float target = static_cast<float>(state.range(0));
    for (auto _ : state) {
        startOver(state);
        while (timeline.currentFrame < target) demoFrame();
        glFinish();
    }
    state.counters["frame"] = timeline.currentFrame;
}

// The same frames run by a seek, which draws none of them (but the scenes
// with lens flares).
void BM_SeekTo(benchmark::State& state) {
    if (!stage().ready()) return state.SkipWithError("the sample presentation did not load");
    const float target = static_cast<float>(state.range(0));
    for (auto _ : state) {
        startOver(state);
        demoSeek(target);
        glFinish();
    }
    demoFrame();
    state.counters["frame"] = timeline.currentFrame;
}

}  // namespace

BENCHMARK(BM_DrawTo)->Arg(1800)->Arg(2900)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SeekTo)->Arg(1800)->Arg(2900)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();
