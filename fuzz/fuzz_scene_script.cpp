// Fuzz target: scene scripts read into the effect registry's current
// context on the offscreen GL driver, with a small scene, a character model,
// pictures and effect material scripts beside them, then destroyed.
//
// Scripts name files: an input whose text could name one outside the
// scratch folder (a "..", or a value starting with a slash or backslash) is
// skipped, since material scripts that do not exist are created.
#include <cstring>
#include <string>

#include "app/settings.h"
#include "effects/efx0.h"
#include "effects/skybox.h"
#include "fuzz/harness.h"
#include "scene/engine.h"

namespace {

bool namesOutside(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    return text.find("..") != std::string::npos || text.find("</") != std::string::npos ||
           text.find("<\\") != std::string::npos;
}

// The scene and the sky box are set in the context only once they are
// complete: they are destroyed properly, which frees what they hold outside
// the tracked allocator (the 3DS data, GL textures of their own). Everything
// else the script had built is given back by the harness.
void destroyCompleteParts() {
    SceneContext& context = EffectRegistry::context();
    delete context.skyBox;
    delete context.scene;
    EffectRegistry::restore(SceneContext{});
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    settings.shadowMapSize = 64;  // the window's size
    fuzz::initHarness(true, fuzz::supportFolder("scene_script"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (namesOutside(data, size)) return 0;
    fuzz::writeInput("fuzz.scr", data, size);
    fuzz::runInput(
        [] {
            EffectRegistry::loadScene("fuzz.scr");
            EffectRegistry::destroyScene();
        },
        destroyCompleteParts);
    return 0;
}
