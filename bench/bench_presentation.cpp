// The sample presentation played headless at a fixed step, one frame unit a
// frame, through its opening and one round of the player part's stages:
// frames per second (median and 5th percentile), the frame time of each
// layout, its worst frame against its 95th percentile (the stall of a stage
// whose states the driver meets for the first time), and the start-up time
// split into what it is spent on; with the warm-up of loading and, as the
// baseline, without it (the driver's shader cache on disk switched off, so
// that every run starts cold). Alongside,
// in the same run and at the same mode, the limit of the renderer: a clear,
// one full-screen quad (flat and blended, or textured, lit and fogged as a
// scene's surface) and a swap.
#include <benchmark/benchmark.h>

#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "diag/load_timing.h"
#include "director/demo.h"
#include "director/layout.h"
#include "director/xm_play.h"
#include "gfx/gldriver.h"
#include "support/sample_screen.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr float kEndFrame = 2900.0f;  // the opening and one round of stages

double seconds(Clock::duration span) { return std::chrono::duration<double>(span).count(); }

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(fraction * (values.size() - 1) + 0.5)];
}

void BM_Presentation(benchmark::State& state) {
    qvbench::SampleScreen screen(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    if (!screen.ready()) return state.SkipWithError("no offscreen window");
    for (auto _ : state) {
        resetLoadTimes();
        timeline = Timeline{};  // each mode plays from the first frame
        musicUseHeadlessOutput(true);
        directorOptions.fixedStep = 1.0f;
        directorOptions.untilFrame = static_cast<int>(kEndFrame);
        directorOptions.warmUp = state.range(2) == 1;
        const auto begin = Clock::now();
        demoInit();
        glFinish();
        const double startup = seconds(Clock::now() - begin);
        const LoadTimes load = loadTimes();

        std::vector<double> frameMs;
        std::map<std::string, std::vector<double>> layoutMs;
        auto previous = Clock::now();
        while (timeline.currentFrame + 1.0f < kEndFrame) {
            demoFrame();
            glFinish();
            const auto now = Clock::now();
            const double ms = seconds(now - previous) * 1000.0;
            previous = now;
            frameMs.push_back(ms);
            if (timeline.currentLayout) layoutMs[timeline.currentLayout->name].push_back(ms);
        }
        demoShutdown();

        std::vector<double> fps;
        for (double ms : frameMs) fps.push_back(1000.0 / ms);
        state.counters["fps_median"] = percentile(fps, 0.5);
        state.counters["fps_p5"] = percentile(fps, 0.05);
        double worstRatio = 0.0;
        for (const auto& [name, times] : layoutMs) {
            const std::string stage = name.substr(0, name.find('.'));
            state.counters["ms_" + stage] = percentile(times, 0.5);
            const double ratio = *std::max_element(times.begin(), times.end()) / percentile(times, 0.95);
            state.counters["worst_p95_" + stage] = ratio;
            worstRatio = std::max(worstRatio, ratio);
        }
        state.counters["worst_p95_max"] = worstRatio;
        state.counters["startup_s"] = startup;
        state.counters["decode_s"] = load.decodeSeconds;
        state.counters["upload_s"] = load.uploadSeconds;
        state.counters["scenes_s"] = load.sceneSeconds;
        state.counters["modules_s"] = load.moduleSeconds;
        state.counters["rest_s"] =
            startup - load.decodeSeconds - load.uploadSeconds - load.sceneSeconds - load.moduleSeconds;
    }
}

// The limit: what a frame costs that clears, covers the screen once and
// swaps. Kind 0 covers it with a blended flat quad; kind 1 with a quad
// textured as a scene's floor is (a 256 x 256 mipmapped repeating picture,
// lit by one light, fogged), the cost of one screen of scene surface.
void BM_Limit(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const bool textured = state.range(2) == 1;
    qvbench::SampleScreen screen(width, height);
    if (!screen.ready()) return state.SkipWithError("no offscreen window");
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-1, 1, -0.75, 0.75, 1, 100);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glEnable(GL_DEPTH_TEST);
    GLuint texture = 0;
    if (textured) {
        std::vector<unsigned char> texels(256 * 256 * 3);
        for (size_t i = 0; i < texels.size(); ++i) texels[i] = static_cast<unsigned char>((i * 7919u) >> 5);
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        gluBuild2DMipmaps(GL_TEXTURE_2D, 4, 256, 256, GL_RGB, GL_UNSIGNED_BYTE, texels.data());
        glEnable(GL_TEXTURE_2D);
        glEnable(GL_LIGHTING);
        glEnable(GL_LIGHT0);
        glEnable(GL_FOG);
        glFogi(GL_FOG_MODE, GL_LINEAR);
        glFogf(GL_FOG_START, 1.0f);
        glFogf(GL_FOG_END, 50.0f);
    } else {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
    std::vector<double> fps;
    auto previous = Clock::now();
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glColor4f(0.3f, 0.5f, 0.7f, 0.5f);
        // A floor seen at a slant: the screen's lower edge is near, its
        // upper edge far, so the mipmap level changes across the screen.
        glBegin(GL_QUADS);
        glNormal3f(0, 0, 1);
        glTexCoord2f(0, 0);
        glVertex3f(-1, -0.75f, -1);
        glTexCoord2f(8, 0);
        glVertex3f(1, -0.75f, -1);
        glTexCoord2f(8, 40);
        glVertex3f(30, 22.5f, -30);
        glTexCoord2f(0, 40);
        glVertex3f(-30, 22.5f, -30);
        glEnd();
        glDriver->swapBuffers();
        glFinish();
        const auto now = Clock::now();
        fps.push_back(1.0 / seconds(now - previous));
        previous = now;
    }
    if (texture) glDeleteTextures(1, &texture);
    state.counters["fps_median"] = percentile(fps, 0.5);
}

}  // namespace

BENCHMARK(BM_Limit)
    ->Args({640, 480, 0})
    ->Args({1024, 768, 0})
    ->Args({640, 480, 1})
    ->Args({1024, 768, 1})
    ->Iterations(600)->Unit(benchmark::kMillisecond)->UseRealTime();
// Every run starts with a cold driver: a shader cache on disk would hand a
// run the programs that an earlier one built. Set before the first context.
[[maybe_unused]] const bool coldDriver = setenv("MESA_SHADER_CACHE_DISABLE", "true", 1) == 0;

BENCHMARK(BM_Presentation)
    ->ArgNames({"w", "h", "warmup"})
    ->Args({640, 480, 0})
    ->Args({640, 480, 1})
    ->Args({1024, 768, 0})
    ->Args({1024, 768, 1})
    ->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
