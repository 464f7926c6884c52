// GL test context: a hidden SDL window with an OpenGL 2.1 compatibility
// context on SDL's offscreen video driver, for tests that need GL calls;
// reading a texture back.
#include "support/gl_context.h"

#include <GL/gl.h>
#include <SDL.h>

#include <cstdlib>

namespace qvtest {

// Starts SDL video, then opens a window, then creates a context and makes it current, stopping at
// the first failure with SDL's message in error_. Each finished step is recorded in a member, so
// the destructor undoes just those, in reverse. textureRgba needs a current context such as this
// one.
GlContext::GlContext() {
    // Must precede the SDL start; the final 0 keeps a driver already set in the environment.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        error_ = SDL_GetError();
        return;
    }
    videoStarted_ = true;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    window_ = SDL_CreateWindow("quorvane test", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 64, 64,
                               SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!window_) {
        error_ = SDL_GetError();
        return;
    }
    context_ = SDL_GL_CreateContext(window_);
    if (!context_) {
        error_ = SDL_GetError();
        return;
    }
    if (SDL_GL_MakeCurrent(window_, context_) != 0) {
        error_ = SDL_GetError();
        // Cleared after deletion so the destructor does not delete it again.
        SDL_GL_DeleteContext(context_);
        context_ = nullptr;
    }
}

GlContext::~GlContext() {
    if (context_) SDL_GL_DeleteContext(context_);
    if (window_) SDL_DestroyWindow(window_);
    if (videoStarted_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

std::vector<unsigned char> textureRgba(unsigned name, int level, int& width, int& height) {
    glBindTexture(GL_TEXTURE_2D, name);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &height);
    std::vector<unsigned char> data(static_cast<size_t>(width) * height * 4);
    if (data.empty()) return data;
    // Keeps rows unpadded to match the buffer: at alignment 8, a 3-pixel row would take 16 bytes,
    // not 12.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, data.data());
    return data;
}

}  // namespace qvtest
