// Benchmark fixture piece: the sample presentation written into a scratch
// folder (made the working folder) and a hidden window with the one GL
// driver on SDL's offscreen video driver, at a chosen size; and the sample
// loaded on it.
#include "support/sample_screen.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "director/demo.h"
#include "director/xm_play.h"
#include "gfx/gldriver.h"
#include "platform/heap.h"
#include "platform/window.h"
#include "tools/sample_presentation.h"

namespace fs = std::filesystem;

namespace qvbench {

SampleScreen::SampleScreen(int width, int height) {
    folder_ = (fs::temp_directory_path() / "quorvane-bench-XXXXXX").string();
    if (!mkdtemp(folder_.data()) || !writeSamplePresentation(folder_) || chdir(folder_.c_str()) != 0) return;
    platformSetUpHeap();  // as the player's process does at its start
    if (!platformInit(true, nullptr)) return;
    platformRequestPixelFormat(true, 24);
    window_ = platformCreateWindow("bench", width, height, false);
    if (!window_) return;
    glDriver = new (__LINE__, "bench") GlDriver(window_, 40, width, height, 32, false);
    glDriver->applyDefaultState();
    ready_ = true;
}

SampleScreen::~SampleScreen() {
    delete glDriver;
    glDriver = nullptr;
    platformDestroyWindow(window_);
    std::error_code ignored;
    fs::current_path(fs::temp_directory_path(), ignored);
    fs::remove_all(folder_, ignored);
}

LoadedSample::LoadedSample(int width, int height) : screen_(width, height) {
    if (!screen_.ready()) return;
    musicUseHeadlessOutput(true);
    directorOptions.fixedStep = 1.0f;
    demoInit();
    ready_ = true;
}

LoadedSample::~LoadedSample() {
    if (ready_) demoShutdown();
}

}  // namespace qvbench
