// Snapshots: writes the current back buffer of the GL context to a PNG file
// (used by --snapshot and by render tests).
#include "platform/snapshot.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

void appendBytes(png_structp png, png_bytep data, png_size_t length) {
    auto* bytes = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
    bytes->insert(bytes->end(), data, data + length);
}

void flushNothing(png_structp) {}

// Writes packed rows (bottom row first, as GL returns them) of RGB pixels,
// or of blue, green, red and a byte to drop with `bgrx`, to `file`, or to
// `bytes` when `file` is null. Kept free of C++ objects: libpng leaves
// through longjmp on errors.
bool writePng(FILE* file, std::vector<unsigned char>* bytes, const unsigned char* pixels, int width, int height,
              bool fast, bool bgrx) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    if (file)
        png_init_io(png, file);
    else
        png_set_write_fn(png, bytes, appendBytes, flushNothing);
    if (fast) {
        png_set_compression_level(png, 1);
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    }
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // libpng copies each row before it turns the pixels into RGB.
    if (bgrx) {
        png_set_bgr(png);
        png_set_filler(png, 0, PNG_FILLER_AFTER);
    }
    const size_t rowBytes = static_cast<size_t>(width) * (bgrx ? 4 : 3);
    for (int row = height - 1; row >= 0; --row)
        png_write_row(png, const_cast<png_bytep>(pixels + static_cast<size_t>(row) * rowBytes));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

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
    bool written = file && writePng(file, nullptr, rgb, width, height, fast, false);
    if (file && std::fclose(file) != 0) written = false;
    return written;
}

bool encodeBgrxPng(std::vector<unsigned char>& png, const unsigned char* bgrx, int width, int height, bool fast) {
    png.clear();
    return writePng(nullptr, &png, bgrx, width, height, fast, true);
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
