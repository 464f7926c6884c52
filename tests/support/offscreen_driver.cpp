// Test fixture piece: a hidden presentation window with the one GL driver on
// SDL's offscreen video driver, as the shell would create them.
#include "support/offscreen_driver.h"

#include <cstdlib>
#include <stdexcept>

#include "gfx/gldriver.h"
#include "platform/window.h"

namespace qvtest {

OffscreenDriver::OffscreenDriver(int width, int height) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    if (!platformInit(true, nullptr)) throw std::runtime_error("no offscreen video driver");
    platformRequestPixelFormat(true, 24);
    window_ = platformCreateWindow("test", width, height, false);
    if (!window_) throw std::runtime_error("no window");
    glDriver = new (__LINE__, "test") GlDriver(window_, 40, width, height, 32, false);
}

OffscreenDriver::~OffscreenDriver() {
    delete glDriver;
    glDriver = nullptr;
    platformDestroyWindow(window_);
    platformShutdown();
}

}  // namespace qvtest
