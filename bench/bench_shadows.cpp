// Cost of shadow maps: frames of the sample presentation's shadow stage
// rendered with 8-bit and 16-bit shadow maps against the same scene with
// shadows off, all in one run on the offscreen driver.
#include <benchmark/benchmark.h>


#include <fstream>
#include <sstream>
#include <string>

#include <GL/gl.h>

#include "app/settings.h"
#include "effects/efx0.h"
#include "gfx/gldriver.h"
#include "scene/engine.h"
#include "support/sample_screen.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr float kStageFrames = 450.0f;

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The sample's shadow scene loaded three times: shadows off, shadows with
// 8-bit maps and with 16-bit maps (when the driver has fragment programs).
class Stage {
public:
    Stage() {
        if (!screen_.ready()) return;
        std::string script = readText("shadows.scr");
        const std::string on = "\"shadowrender\" \"<1>\"";
        size_t at = script.find(on);
        if (at == std::string::npos) return;
        std::ofstream("shadows-off.scr") << script.substr(0, at) + "\"shadowrender\" \"<0>\"" +
                                                script.substr(at + on.size());
        plain_ = load("shadows-off.scr", false);
        eightBit_ = load("shadows.scr", false);
        sixteenBit_ = load("shadows.scr", true);
        ready_ = true;
    }
    ~Stage() {
        for (SceneContext* context : {&plain_, &eightBit_, &sixteenBit_})
            if (context->scene) {
                EffectRegistry::restore(*context);
                EffectRegistry::destroyScene();
            }
    }
    bool ready() const { return ready_; }
    const SceneContext& plain() const { return plain_; }
    const SceneContext& eightBit() const { return eightBit_; }
    const SceneContext& sixteenBit() const { return sixteenBit_; }

private:
    static SceneContext load(const char* script, bool sixteenBit) {
        settings.shadowMaps16Bit = sixteenBit;
        EffectRegistry::loadScene(script);
        return EffectRegistry::context();
    }

    qvbench::SampleScreen screen_{kWidth, kHeight};
    SceneContext plain_{};
    SceneContext eightBit_{};
    SceneContext sixteenBit_{};
    bool ready_ = false;
};

Stage& stage() {
    static Stage loaded;
    return loaded;
}

// One frame per iteration, finished before the next: the scene advances one
// frame each time through its whole loop.
void renderFrames(benchmark::State& state, const SceneContext& context) {
    EffectRegistry::restore(context);
    float frame = 0.0f;
    for (auto _ : state) {
        EffectRegistry::renderFrame(1.0f, frame);
        glDriver->swapBuffers();
        glFinish();
        frame = frame + 1.0f < kStageFrames ? frame + 1.0f : 0.0f;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["map_texels"] = context.scene->shadowMapSize;
}

void BM_ShadowsOff(benchmark::State& state) {
    if (!stage().ready()) return state.SkipWithError("the sample presentation did not load");
    renderFrames(state, stage().plain());
}

void BM_Shadows8Bit(benchmark::State& state) {
    if (!stage().ready()) return state.SkipWithError("the sample presentation did not load");
    if (stage().eightBit().scene->shadowMode != kShadowMode8Bit) return state.SkipWithError("not 8-bit");
    renderFrames(state, stage().eightBit());
}

void BM_Shadows16Bit(benchmark::State& state) {
    if (!stage().ready()) return state.SkipWithError("the sample presentation did not load");
    if (stage().sixteenBit().scene->shadowMode != kShadowMode16Bit)
        return state.SkipWithError("no fragment programs: no 16-bit shadow maps");
    renderFrames(state, stage().sixteenBit());
}

}  // namespace

BENCHMARK(BM_ShadowsOff)->Unit(benchmark::kMillisecond)->Iterations(450)->UseRealTime();
BENCHMARK(BM_Shadows8Bit)->Unit(benchmark::kMillisecond)->Iterations(450)->UseRealTime();
BENCHMARK(BM_Shadows16Bit)->Unit(benchmark::kMillisecond)->Iterations(450)->UseRealTime();
