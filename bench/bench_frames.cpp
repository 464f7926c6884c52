// Cost of whole frames of the sample presentation on the offscreen driver
// (director, layouts, scenes, overlay from frame 500 on), against frames
// that only clear and swap, and the memory the run holds.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <GL/gl.h>

#include "director/demo.h"
#include "gfx/gldriver.h"
#include "support/sample_screen.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

// The sample presentation loaded once for the whole run, in a scratch folder.
qvbench::LoadedSample& stage() {
    static qvbench::LoadedSample loaded(kWidth, kHeight);
    return loaded;
}

double peakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

void BM_ClearAndSwap(benchmark::State& state) {
    if (!stage().ready()) return state.SkipWithError("the sample presentation did not load");
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glDriver->swapBuffers();
    }
    glFinish();
    state.SetItemsProcessed(state.iterations());
}

// One frame per iteration, the frame position advancing by one each time:
// the first iteration starts the timeline at frame 0.
void BM_PresentationFrames(benchmark::State& state) {
    if (!stage().ready()) return state.SkipWithError("the sample presentation did not load");
    for (auto _ : state) demoFrame();
    glFinish();
    state.SetItemsProcessed(state.iterations());
    state.counters["frame"] = timeline.currentFrame;
    state.counters["peak_MB"] = peakMegabytes();
}

}  // namespace

BENCHMARK(BM_ClearAndSwap)->Unit(benchmark::kMillisecond)->Iterations(300)->UseRealTime();
BENCHMARK(BM_PresentationFrames)->Unit(benchmark::kMillisecond)->Iterations(1500)->UseRealTime();
