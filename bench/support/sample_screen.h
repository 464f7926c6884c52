// Benchmark fixture piece: the sample presentation written into a scratch
// folder (made the working folder) and a hidden window with the one GL
// driver on SDL's offscreen video driver, at a chosen size.
#pragma once

#include <string>

struct SDL_Window;

namespace qvbench {

class SampleScreen {
public:
    SampleScreen(int width, int height);
    // Deletes the driver and the window, leaves the folder and removes it.
    ~SampleScreen();
    SampleScreen(const SampleScreen&) = delete;
    SampleScreen& operator=(const SampleScreen&) = delete;

    // False when the folder, the window or the driver could not be made.
    bool ready() const { return ready_; }
    const std::string& folder() const { return folder_; }

private:
    std::string folder_;
    SDL_Window* window_ = nullptr;
    bool ready_ = false;
};

}  // namespace qvbench
