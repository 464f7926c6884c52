// Test fixture piece: a hidden presentation window with the one GL driver on
// SDL's offscreen video driver, as the shell would create them.
#pragma once

struct SDL_Window;

namespace qvtest {

// Creates the window and `glDriver` with the current `settings`; the
// destructor tears both down. One at a time per process.
class OffscreenDriver {
public:
    OffscreenDriver(int width, int height);
    ~OffscreenDriver();
    OffscreenDriver(const OffscreenDriver&) = delete;
    OffscreenDriver& operator=(const OffscreenDriver&) = delete;

private:
    SDL_Window* window_ = nullptr;
};

}  // namespace qvtest
