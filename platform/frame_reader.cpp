// Frame reader: reads each rendered frame's picture back from the GL without
// waiting for it to be drawn. The GL copies the back buffer into one of a
// few textures, a copy it queues behind the drawing like any other; the
// picture is taken out of that texture frames later, when both are long
// finished, so that the next frames are drawn meanwhile (used by the
// capture). Reading the back buffer itself, into memory or a pixel buffer
// object, waits until the frame is drawn on the software rasteriser.
#include "platform/frame_reader.h"

#include <GL/gl.h>
#include <GL/glext.h>

namespace {

// Binds `texture` to the active unit's 2D target for the life of the
// object, then gives the target back what it held.
class BoundTexture {
public:
    explicit BoundTexture(unsigned texture) {
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous_);
        glBindTexture(GL_TEXTURE_2D, texture);
    }
    ~BoundTexture() { glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous_)); }
    BoundTexture(const BoundTexture&) = delete;
    BoundTexture& operator=(const BoundTexture&) = delete;

private:
    GLint previous_ = 0;
};

}  // namespace

void FrameReader::start(int width, int height, int inFlight) {
    width_ = width;
    height_ = height;
    oldest_ = inFlight_ = 0;
    picture_.resize(static_cast<size_t>(width) * height * 4);
    textures_.resize(inFlight);
    glGenTextures(inFlight, textures_.data());
    for (unsigned texture : textures_) {
        BoundTexture bound(texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    }
}

void FrameReader::read(const Take& take) {
    if (inFlight_ == static_cast<int>(textures_.size())) takeOldest(take);
    const int next = (oldest_ + inFlight_) % static_cast<int>(textures_.size());
    BoundTexture bound(textures_[next]);
    glReadBuffer(GL_BACK);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, width_, height_);
    ++inFlight_;
}

void FrameReader::drain(const Take& take) {
    while (inFlight_ > 0) takeOldest(take);
}

void FrameReader::takeOldest(const Take& take) {
    {
        BoundTexture bound(textures_[oldest_]);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_BYTE, picture_.data());
    }
    oldest_ = (oldest_ + 1) % static_cast<int>(textures_.size());
    --inFlight_;
    take(picture_.data());
}

void FrameReader::stop() {
    if (!textures_.empty()) glDeleteTextures(static_cast<GLsizei>(textures_.size()), textures_.data());
    textures_.clear();
    picture_.clear();
    inFlight_ = 0;
}
