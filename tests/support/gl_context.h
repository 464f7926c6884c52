// GL test context: a hidden SDL window with an OpenGL 2.1 compatibility
// context on SDL's offscreen video driver, for tests that need GL calls.
#pragma once

#include <string>
#include <vector>

struct SDL_Window;

namespace qvtest {

// Opens a hidden 64 x 64 window with a GL 2.1 compatibility context and makes
// the context current; the destructor deletes the context, closes the window
// and shuts SDL's video subsystem down. Uses SDL_VIDEODRIVER when it is set,
// else the offscreen driver. Check ok() before any GL call.
class GlContext {
public:
    GlContext();
    ~GlContext();
    GlContext(const GlContext&) = delete;
    GlContext& operator=(const GlContext&) = delete;

    bool ok() const { return context_ != nullptr; }
    // SDL's reason when the context could not be created.
    const std::string& error() const { return error_; }

private:
    SDL_Window* window_ = nullptr;
    void* context_ = nullptr;
    bool videoStarted_ = false;
    std::string error_;
};

// The RGBA texels of one level of the 2D texture `name` (left bound), tightly
// packed, with the level's size; empty with a size of 0 x 0 when the texture
// has no such level.
std::vector<unsigned char> textureRgba(unsigned name, int level, int& width, int& height);

}  // namespace qvtest
