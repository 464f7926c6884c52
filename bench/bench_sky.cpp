// Cost of the sky box (faces alone, faces and clouds) and of one lens flare
// (visible with its chain, or hidden: projection and depth read only) at
// 640 x 480 on the offscreen driver, against a frame that only clears.
// Every iteration ends with glFinish, so the GL work is inside the time.
#include <benchmark/benchmark.h>



#include <GL/gl.h>
#include <GL/glu.h>

#include "effects/flare.h"
#include "effects/skybox.h"
#include "gfx/gldriver.h"
#include "support/sample_screen.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

// The sample presentation's sky and flare pictures, loaded once.
class Pictures {
public:
    Pictures() {
        if (!screen_.ready()) return;
        const char* const faces[kSkyFaceCount] = {"DATA/DUSK0.JPG", "DATA/DUSK1.JPG", "DATA/DUSK2.JPG",
                                                  "DATA/DUSK3.JPG", "DATA/DUSK4.JPG", "DATA/DUSK5.JPG"};
        clear = new (__LINE__, "bench") SkyBox(faces, nullptr);
        cloudy = new (__LINE__, "bench") SkyBox(faces, "DATA/DUSKCLD.JPG");
        flares = createFlareSet("flare/CANDLE.JPG");
    }
    ~Pictures() {
        delete clear;
        delete cloudy;
        releaseFlareSet(flares);
    }
    bool ready() const { return flares != nullptr; }

    SkyBox* clear = nullptr;
    SkyBox* cloudy = nullptr;
    FlareSet* flares = nullptr;

private:
    qvbench::SampleScreen screen_{kWidth, kHeight};
};

Pictures& pictures() {
    static Pictures loaded;
    return loaded;
}

void clearFrame() {
    glViewport(0, 0, kWidth, kHeight);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void BM_Clear(benchmark::State& state) {
    if (!pictures().ready()) return state.SkipWithError("the pictures did not load");
    for (auto _ : state) {
        clearFrame();
        glFinish();
    }
}

void BM_SkyBox(benchmark::State& state) {
    if (!pictures().ready()) return state.SkipWithError("the pictures did not load");
    SkyBox& sky = state.range(0) ? *pictures().cloudy : *pictures().clear;
    float t = 0;
    for (auto _ : state) {
        clearFrame();
        sky.setTime(t += 1);
        sky.draw({0, 1, 0.2f}, {0, 0, 1}, 1);
        glFinish();
    }
}

// A flare straight ahead of a camera at the origin; hidden behind a
// full-screen surface written into the depth buffer when range(0) is 0.
void BM_Flare(benchmark::State& state) {
    if (!pictures().ready()) return state.SkipWithError("the pictures did not load");
    bool visible = state.range(0) != 0;
    // dt 0 keeps the intensity: a visible flare draws at full strength, a
    // hidden one (intensity 0) is not drawn at all.
    FlareFade fade{visible ? 1.0f : 0.0f, 0.0f, 0.0f};
    for (auto _ : state) {
        clearFrame();
        glDriver->applyDefaultState();
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        gluPerspective(45.0, 1.33, 1.0, 1000.0);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        if (!visible) {
            glClearDepth(0.0);
            glClear(GL_DEPTH_BUFFER_BIT);
            glClearDepth(1.0);
        }
        updateFlare(fade, *pictures().flares, {20, 10, -100}, {1, 0.8f, 0.6f}, 1, 1, {0, 0, -1}, 0.0f);
        glFinish();
    }
}

}  // namespace

BENCHMARK(BM_Clear)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SkyBox)->ArgName("clouds")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Flare)->ArgName("visible")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();
