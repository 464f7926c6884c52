// Cost of whole frames of the sample presentation on the offscreen driver
// (director, layouts, scenes, overlay from frame 500 on), against frames
// that only clear and swap, and the memory the run holds.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <GL/gl.h>

#include "director/demo.h"
#include "director/xm_play.h"
#include "gfx/gldriver.h"
#include "platform/window.h"
#include "tools/sample_presentation.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

// The sample presentation loaded once for the whole run, in a scratch folder.
class Stage {
public:
    Stage() {
        folder_ = (std::filesystem::temp_directory_path() / "quorvane-bench-XXXXXX").string();
        if (!mkdtemp(folder_.data()) || !writeSamplePresentation(folder_) || chdir(folder_.c_str()) != 0) return;
        if (!platformInit(true, nullptr)) return;
        platformRequestPixelFormat(true, 24);
        window_ = platformCreateWindow("bench", kWidth, kHeight, false);
        if (!window_) return;
        glDriver = new (__LINE__, "bench") GlDriver(window_, 40, kWidth, kHeight, 32, false);
        musicUseHeadlessOutput(true);
        directorOptions.fixedStep = 1.0f;
        demoInit();
        ready_ = true;
    }
    ~Stage() {
        if (ready_) demoShutdown();
        delete glDriver;
        glDriver = nullptr;
        platformDestroyWindow(window_);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    bool ready() const { return ready_; }

private:
    std::string folder_;
    SDL_Window* window_ = nullptr;
    bool ready_ = false;
};

Stage& stage() {
    static Stage loaded;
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
