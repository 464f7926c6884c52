// Frame reader: reads each rendered frame's picture back from the GL through
// a few pixel buffer objects. The read into a buffer is asked for at the
// frame's end and the picture taken out of it frames later, so that a GL
// that copies on its own (a graphics card's) does so while the next frames
// are drawn; the software rasteriser copies at once, as a plain read
// would. Pictures are read as blue, green, red and a fourth byte, the
// layout of the GL's own buffers, which needs no conversion on the way
// (used by the capture). Without pixel buffer objects each read waits.
#include "platform/frame_reader.h"

#include <SDL2/SDL.h>

#include <GL/gl.h>
#include <GL/glext.h>

namespace {

// Buffer-object entry points (OpenGL 1.5), fetched at start.
PFNGLGENBUFFERSPROC genBuffers = nullptr;
PFNGLDELETEBUFFERSPROC deleteBuffers = nullptr;
PFNGLBINDBUFFERPROC bindBuffer = nullptr;
PFNGLBUFFERDATAPROC bufferData = nullptr;
PFNGLMAPBUFFERPROC mapBuffer = nullptr;
PFNGLUNMAPBUFFERPROC unmapBuffer = nullptr;

bool fetchEntryPoints() {
    genBuffers = reinterpret_cast<PFNGLGENBUFFERSPROC>(SDL_GL_GetProcAddress("glGenBuffers"));
    deleteBuffers = reinterpret_cast<PFNGLDELETEBUFFERSPROC>(SDL_GL_GetProcAddress("glDeleteBuffers"));
    bindBuffer = reinterpret_cast<PFNGLBINDBUFFERPROC>(SDL_GL_GetProcAddress("glBindBuffer"));
    bufferData = reinterpret_cast<PFNGLBUFFERDATAPROC>(SDL_GL_GetProcAddress("glBufferData"));
    mapBuffer = reinterpret_cast<PFNGLMAPBUFFERPROC>(SDL_GL_GetProcAddress("glMapBuffer"));
    unmapBuffer = reinterpret_cast<PFNGLUNMAPBUFFERPROC>(SDL_GL_GetProcAddress("glUnmapBuffer"));
    return genBuffers && deleteBuffers && bindBuffer && bufferData && mapBuffer && unmapBuffer;
}

bool hasPixelBufferObjects() {
    return SDL_GL_ExtensionSupported("GL_ARB_pixel_buffer_object") && fetchEntryPoints();
}

void readInto(void* pixels, int width, int height) {
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
}

}  // namespace

void FrameReader::start(int width, int height, int inFlight) {
    width_ = width;
    height_ = height;
    oldest_ = inFlight_ = 0;
    const size_t bytes = static_cast<size_t>(width) * height * 4;
    if (!hasPixelBufferObjects()) {
        picture_.resize(bytes);
        return;
    }
    buffers_.resize(inFlight);
    genBuffers(inFlight, buffers_.data());
    for (unsigned buffer : buffers_) {
        bindBuffer(GL_PIXEL_PACK_BUFFER_ARB, buffer);
        bufferData(GL_PIXEL_PACK_BUFFER_ARB, static_cast<GLsizeiptr>(bytes), nullptr, GL_STREAM_READ);
    }
    bindBuffer(GL_PIXEL_PACK_BUFFER_ARB, 0);
}

bool FrameReader::read(const Take& take) {
    if (buffers_.empty()) {
        readInto(picture_.data(), width_, height_);
        take(picture_.data());
        return true;
    }
    const bool taken = inFlight_ < static_cast<int>(buffers_.size()) || takeOldest(take);
    const int next = (oldest_ + inFlight_) % static_cast<int>(buffers_.size());
    bindBuffer(GL_PIXEL_PACK_BUFFER_ARB, buffers_[next]);
    readInto(nullptr, width_, height_);
    bindBuffer(GL_PIXEL_PACK_BUFFER_ARB, 0);
    ++inFlight_;
    return taken;
}

bool FrameReader::drain(const Take& take) {
    bool taken = true;
    while (inFlight_ > 0) taken = takeOldest(take) && taken;
    return taken;
}

bool FrameReader::takeOldest(const Take& take) {
    bindBuffer(GL_PIXEL_PACK_BUFFER_ARB, buffers_[oldest_]);
    const void* pixels = mapBuffer(GL_PIXEL_PACK_BUFFER_ARB, GL_READ_ONLY_ARB);
    if (pixels) {
        take(static_cast<const unsigned char*>(pixels));
        unmapBuffer(GL_PIXEL_PACK_BUFFER_ARB);
    }
    bindBuffer(GL_PIXEL_PACK_BUFFER_ARB, 0);
    oldest_ = (oldest_ + 1) % static_cast<int>(buffers_.size());
    --inFlight_;
    return pixels != nullptr;
}

void FrameReader::stop() {
    if (!buffers_.empty()) deleteBuffers(static_cast<GLsizei>(buffers_.size()), buffers_.data());
    buffers_.clear();
    picture_.clear();
    inFlight_ = 0;
}
