// Memory of the sample presentation: the process's peak resident size over a
// headless play through the opening and one round of the player part's
// stages at 1024x768, next to what the presentation itself holds: the texels
// of every texture (each mipmap level) and the arrays of every mesh of its
// scenes, counted at the end of the play. The resident size before loading
// (libraries, GL context, window) is reported as the baseline, and the one
// after loading.
#include <benchmark/benchmark.h>

#include <GL/gl.h>
#include <malloc.h>
#include <sys/resource.h>

#include <cstdio>
#include <set>

#include "director/demo.h"
#include "director/layout.h"
#include "director/xm_play.h"
#include "gfx/gldriver.h"
#include "scene/engine.h"
#include "scene/globject.h"
#include "support/bench_util.h"
#include "support/sample_screen.h"

namespace {

constexpr int kEndFrame = 2900;
constexpr double kMiB = 1024.0 * 1024.0;

// Bytes the C heap has handed out and not taken back (small blocks and
// mapped large ones), whoever asked for them: the libraries, the driver, us.
double heapInUseBytes() {
    struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd);
}

double peakResidentBytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) * 1024.0;  // kilobytes on Linux
}

// Bytes of the levels of the texture bound to `target` (a 2D target or a
// cube map face), from the sizes and component depths the driver reports.
double levelBytes(GLenum target) {
    double bytes = 0.0;
    for (GLint level = 0;; ++level) {
        GLint width = 0, height = 0;
        glGetTexLevelParameteriv(target, level, GL_TEXTURE_WIDTH, &width);
        glGetTexLevelParameteriv(target, level, GL_TEXTURE_HEIGHT, &height);
        if (width == 0 || height == 0) break;
        GLint bits = 0;
        for (GLenum component : {GL_TEXTURE_RED_SIZE, GL_TEXTURE_GREEN_SIZE, GL_TEXTURE_BLUE_SIZE,
                                 GL_TEXTURE_ALPHA_SIZE, GL_TEXTURE_LUMINANCE_SIZE, GL_TEXTURE_INTENSITY_SIZE,
                                 GL_TEXTURE_DEPTH_SIZE}) {
            GLint size = 0;
            glGetTexLevelParameteriv(target, level, component, &size);
            bits += size;
        }
        bytes += static_cast<double>(width) * height * bits / 8.0;
        if (width == 1 && height == 1) break;
    }
    return bytes;
}

// Every texture object the driver holds (the cache's pictures, layer and
// shadow render targets, effect textures).
double textureBytes() {
    double bytes = 0.0;
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    for (GLuint name = 1; name < 4096; ++name) {
        if (!glIsTexture(name)) continue;
        glBindTexture(GL_TEXTURE_2D, name);
        if (glGetError() == GL_NO_ERROR) bytes += levelBytes(GL_TEXTURE_2D);
    }
    glGetError();  // a name of another target reports GL_INVALID_OPERATION above
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
    return bytes;
}

double meshBytes(const MeshObject& mesh) {
    if (mesh.isCustom) return 0.0;
    // Positions and normals of four floats, two texture coordinates, three
    // indices per face; a morph target keeps a second set of the arrays.
    double perVertex = (4 + 4 + 2) * sizeof(float);
    double bytes = mesh.vertexCount * perVertex + mesh.faceCount * 3.0 * sizeof(unsigned int);
    if (mesh.morphReady) bytes += mesh.vertexCount * perVertex;
    return bytes;
}

// Every mesh of every scene of the timeline's layouts, each scene once.
double sceneMeshBytes() {
    std::set<const PLAYER_3DS*> scenes;
    for (int i = 0; i < timeline.layoutCount; ++i) {
        const Layout& layout = timeline.layouts[i];
        scenes.insert(layout.mainScene.scene);
        for (int layer = 0; layer < layout.layerCount; ++layer) scenes.insert(layout.layerScenes[layer].scene);
    }
    double bytes = 0.0;
    for (const PLAYER_3DS* scene : scenes)
        if (scene)
            for (int m = 0; m < scene->meshCount; ++m)
                if (scene->meshes[m]) bytes += meshBytes(*scene->meshes[m]);
    return bytes;
}

void BM_PeakMemory(benchmark::State& state) {
    qvbench::SampleScreen screen(1024, 768);
    if (!screen.ready()) return state.SkipWithError("no offscreen window");
    for (auto _ : state) {
        const double before = qvbench::residentBytes();
        timeline = Timeline{};
        musicUseHeadlessOutput(true);
        directorOptions.fixedStep = 1.0f;
        directorOptions.untilFrame = kEndFrame;
        demoInit();
        glFinish();
        state.counters["resident_loaded_MiB"] = qvbench::residentBytes() / kMiB;
        state.counters["heap_loaded_MiB"] = heapInUseBytes() / kMiB;
        while (timeline.currentFrame + 1.0f < kEndFrame) demoFrame();
        glFinish();
        state.counters["textures_MiB"] = textureBytes() / kMiB;
        state.counters["meshes_MiB"] = sceneMeshBytes() / kMiB;
        state.counters["resident_end_MiB"] = qvbench::residentBytes() / kMiB;
        state.counters["heap_end_MiB"] = heapInUseBytes() / kMiB;
        demoShutdown();
        state.counters["resident_before_MiB"] = before / kMiB;
        state.counters["peak_resident_MiB"] = peakResidentBytes() / kMiB;
    }
}

}  // namespace

BENCHMARK(BM_PeakMemory)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
