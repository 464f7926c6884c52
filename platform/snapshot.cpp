// Snapshots: writes the current back buffer of the GL context to a PNG file
// (used by --snapshot and by render tests).
#include "platform/snapshot.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Writes packed RGB rows (bottom row first, as GL returns them). Kept free
// of C++ objects: libpng leaves through longjmp on errors.
bool writePng(FILE* file, const unsigned char* pixels, int width, int height, bool fast) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    if (fast) {
        png_set_compression_level(png, 1);
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    }
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int row = height - 1; row >= 0; --row)
        png_write_row(png, const_cast<png_bytep>(pixels + static_cast<size_t>(row) * width * 3));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

void waitForRendering() { glFinish(); }

void readBackBuffer(unsigned char* rgb, int width, int height) {
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, rgb);
}

void readBackBufferBgra(unsigned char* bgra, int width, int height) {
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, bgra);
}

bool writeRgbPng(const char* path, const unsigned char* rgb, int width, int height, bool fast) {
    FILE* file = std::fopen(path, "wb");
    bool written = file && writePng(file, rgb, width, height, fast);
    if (file && std::fclose(file) != 0) written = false;
    return written;
}

bool writeBackBufferPng(const char* path, int width, int height) {
    if (width < 1 || height < 1) return false;
    auto* pixels = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(width) * height * 3));
    if (!pixels) return false;
    readBackBuffer(pixels, width, height);
    const bool written = writeRgbPng(path, pixels, width, height, false);
    std::free(pixels);
    return written;
}
