// Fuzz target: the PNG reader over libpng, uploading into a texture of the
// offscreen GL context; the input's length chooses the mipmaps, the
// transparency and the compression, so all of them are reached.
#include <GL/gl.h>

#include "fuzz/harness.h"
#include "gfx/pngload.h"

namespace {
GLuint texture = 0;
unsigned char halfAlpha(unsigned char red, unsigned char, unsigned char) { return red / 2; }
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::initHarness(true);
    glGenTextures(1, &texture);
    pngSetAlphaCallback(halfAlpha);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::writeInput("fuzz.png", data, size);
    fuzz::runInput([size] {
        static const PngTransparency kinds[] = {PngTransparency::Alpha, PngTransparency::Solid,
                                                PngTransparency::Callback};
        glBindTexture(GL_TEXTURE_2D, texture);
        PngInfo info = {};
        pngLoad("fuzz.png", size % 2 ? PngMipmaps::Build : PngMipmaps::None, kinds[size / 2 % 3], &info,
                size / 6 % 2 == 1);
    });
    return 0;
}
