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

// The sample presentation on a SampleScreen, loaded as a run loads it
// (headless music, one frame unit a frame) and shut down with it.
class LoadedSample {
public:
    LoadedSample(int width, int height);
    ~LoadedSample();
    LoadedSample(const LoadedSample&) = delete;
    LoadedSample& operator=(const LoadedSample&) = delete;

    bool ready() const { return ready_; }

private:
    SampleScreen screen_;
    bool ready_ = false;
};

}  // namespace qvbench
