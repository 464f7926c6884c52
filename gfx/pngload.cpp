// PNG reader: decodes a PNG file over libpng and uploads it, scaled to a
// power of two and with its mipmap chain on request, into the bound texture.
#include "gfx/pngload.h"

#include <GL/gl.h>
#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "diag/load_timing.h"
#include "diag/misc.h"
#include "platform/datapath.h"

namespace {

constexpr const char* kModule = "pngload";
constexpr double kDefaultScreenGamma = 2.2;
constexpr png_uint_32 kChunkCacheMax = 128;          // ancillary chunks kept
constexpr png_alloc_size_t kChunkMallocMax = 8 << 20;  // bytes of one chunk

unsigned char opaqueAlpha(unsigned char, unsigned char, unsigned char) { return 255; }

PngAlphaCallback alphaCallback = opaqueAlpha;

// Everything one decode holds. It lives in pngLoad's frame, outside the
// function that calls setjmp, so the recovery path sees the values the
// decode left behind.
struct PngDecode {
    const char* fileName;
    FILE* file;
    png_structp png;
    png_infop info;
    unsigned char* pixels;  // height rows of width x channels bytes
    png_bytep* rows;
    int width;
    int height;
    int depth;
    int channels;  // 3 or 4 after the transforms
    bool fileAlpha;
};

[[noreturn]] void onPngError(png_structp png, png_const_charp message) {
    auto* d = static_cast<PngDecode*>(png_get_error_ptr(png));
    // libpng reads a chunk whole before it judges it, so the position is
    // the end of the chunk at fault.
    const long at = std::ftell(d->file);
    logMessage("\n DEBUG: PNG %s: %s at byte %ld !", d->fileName, message, at);
    noteFaultPlace(d->fileName, 0, at, (std::string("bad PNG data (") + message + ")").c_str());
    png_longjmp(png, 1);
}

void onPngWarning(png_structp png, png_const_charp message) {
    auto* d = static_cast<PngDecode*>(png_get_error_ptr(png));
    logMessage("\n DEBUG: PNG %s warning: %s ", d->fileName, message);
}

double screenGamma() {
    const char* viewing = std::getenv("VIEWING_GAMMA");
    double value = 0.0;
    if (viewing && std::sscanf(viewing, "%lf", &value) == 1 && value > 0.0) return kDefaultScreenGamma / value;
    return kDefaultScreenGamma;
}

// Reads the file into d->pixels as 8-bit RGB or RGBA. libpng's errors
// longjmp back here, so this function holds no object with a destructor;
// the caller releases whatever `d` holds. Returns 1 on success, 0 on failure.
int decodePng(PngDecode* d) {
    d->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, d, onPngError, onPngWarning);
    if (!d->png) return 0;
    d->info = png_create_info_struct(d->png);
    if (!d->info) return 0;
    if (setjmp(png_jmpbuf(d->png))) return 0;

    png_init_io(d->png, d->file);
    png_set_user_limits(d->png, kPngMaxSide, kPngMaxSide);
    png_set_chunk_cache_max(d->png, kChunkCacheMax);
    png_set_chunk_malloc_max(d->png, kChunkMallocMax);
    png_read_info(d->png, d->info);

    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int colourType = 0;
    png_get_IHDR(d->png, d->info, &width, &height, &d->depth, &colourType, nullptr, nullptr, nullptr);
    if (static_cast<long long>(width) * height > kPngMaxPixels) {
        logMessage("\n DEBUG: PNG %s: image too large ( %u %u ) !", d->fileName, width, height);
        noteFaultPlace(d->fileName, 0, -1, "the picture is too large");
        return 0;
    }
    d->width = static_cast<int>(width);
    d->height = static_cast<int>(height);
    d->fileAlpha = (colourType & PNG_COLOR_MASK_ALPHA) || png_get_valid(d->png, d->info, PNG_INFO_tRNS);

    png_set_expand(d->png);  // palette to RGB, small grey to 8 bits, tRNS to alpha
    png_set_scale_16(d->png);
    png_set_gray_to_rgb(d->png);
    double fileGamma = 0.0;
    if (!png_get_gAMA(d->png, d->info, &fileGamma)) fileGamma = 1.0 / kDefaultScreenGamma;
    png_set_gamma(d->png, screenGamma(), fileGamma);
    png_set_interlace_handling(d->png);
    png_read_update_info(d->png, d->info);

    d->channels = png_get_channels(d->png, d->info);
    const png_size_t rowBytes = png_get_rowbytes(d->png, d->info);
    d->pixels = static_cast<unsigned char*>(trackedAlloc(static_cast<int>(rowBytes * height), __LINE__, kModule));
    d->rows = trackedArray<png_bytep>(d->height, __LINE__, kModule);
    for (int y = 0; y < d->height; ++y) d->rows[y] = d->pixels + rowBytes * y;
    png_read_image(d->png, d->rows);
    return 1;
}

// The texture side for an image side: powers of two up to the maximum stay,
// larger sides shrink to the maximum, others grow to the next power of two.
int textureSide(int side, int maxSize) {
    if (side >= maxSize) return maxSize;
    int power = 1;
    while (power < side) power <<= 1;
    return std::min(power, maxSize);
}

// Nearest-neighbour copy of `src` at the new size: target pixel (i, j) takes
// source row trunc(i * height / newHeight) and column trunc(j * width / newWidth).
unsigned char* rescale(const unsigned char* src, int width, int height, int channels, int newWidth,
                       int newHeight) {
    auto* dst = static_cast<unsigned char*>(trackedAlloc(newWidth * newHeight * channels, __LINE__, kModule));
    const float xRatio = static_cast<float>(width) / newWidth;
    const float yRatio = static_cast<float>(height) / newHeight;
    unsigned char* out = dst;
    for (int i = 0; i < newHeight; ++i) {
        const int sy = std::min(static_cast<int>(i * yRatio), height - 1);
        for (int j = 0; j < newWidth; ++j) {
            const int sx = std::min(static_cast<int>(j * xRatio), width - 1);
            const unsigned char* in = src + (static_cast<long long>(sy) * width + sx) * channels;
            for (int c = 0; c < channels; ++c) *out++ = in[c];
        }
    }
    return dst;
}

// The next mipmap level: each pixel the rounded average of a 2 x 2 block (a
// side of 1 stays 1 and averages the pixels along the other side).
unsigned char* halve(const unsigned char* src, int width, int height, int channels, int& newWidth,
                     int& newHeight) {
    newWidth = std::max(1, width / 2);
    newHeight = std::max(1, height / 2);
    auto* dst = static_cast<unsigned char*>(trackedAlloc(newWidth * newHeight * channels, __LINE__, kModule));
    unsigned char* out = dst;
    for (int y = 0; y < newHeight; ++y) {
        const int y0 = std::min(2 * y, height - 1);
        const int y1 = std::min(2 * y + 1, height - 1);
        for (int x = 0; x < newWidth; ++x) {
            const int x0 = std::min(2 * x, width - 1);
            const int x1 = std::min(2 * x + 1, width - 1);
            for (int c = 0; c < channels; ++c) {
                const int sum = src[(y0 * width + x0) * channels + c] + src[(y0 * width + x1) * channels + c] +
                                src[(y1 * width + x0) * channels + c] + src[(y1 * width + x1) * channels + c];
                *out++ = static_cast<unsigned char>((sum + 2) / 4);
            }
        }
    }
    return dst;
}

// RGBA copy of RGB pixels with the alpha from the callback.
unsigned char* addCallbackAlpha(const unsigned char* rgb, int pixelCount, PngAlphaCallback alphaCallback) {
    auto* rgba = static_cast<unsigned char*>(trackedAlloc(pixelCount * 4, __LINE__, kModule));
    for (int i = 0; i < pixelCount; ++i) {
        rgba[4 * i] = rgb[3 * i];
        rgba[4 * i + 1] = rgb[3 * i + 1];
        rgba[4 * i + 2] = rgb[3 * i + 2];
        rgba[4 * i + 3] = alphaCallback(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
    }
    return rgba;
}

// Drops the alpha bytes of RGBA pixels in place, leaving packed RGB.
void dropAlpha(unsigned char* pixels, int pixelCount) {
    for (int i = 0; i < pixelCount; ++i) {
        pixels[3 * i] = pixels[4 * i];
        pixels[3 * i + 1] = pixels[4 * i + 1];
        pixels[3 * i + 2] = pixels[4 * i + 2];
    }
}

}  // namespace

void pngSetAlphaCallback(PngAlphaCallback callback) { alphaCallback = callback ? callback : opaqueAlpha; }

int pngDecode(const char* fileName, PngMipmaps mipmaps, PngTransparency transparency,
              PngAlphaCallback callback, int maxTextureSize, PngPicture& picture) {
    picture = PngPicture{};
    picture.captured = threadCapture() != nullptr;
    PngDecode d{};
    d.fileName = fileName;
    d.file = openDataFile(fileName, "rb");
    if (!d.file) {
        noteFaultPlace(fileName, 0, -1, openFailureReason(errno));
        logMessage("\n DEBUG: PNG %s: cannot open the file !", fileName);
        return 0;
    }
    const int ok = decodePng(&d);
    png_destroy_read_struct(&d.png, &d.info, nullptr);
    std::fclose(d.file);
    if (d.rows) trackedFree(d.rows, __LINE__, kModule);
    if (!ok) {
        if (d.pixels) trackedFree(d.pixels, __LINE__, kModule);
        return 0;
    }

    const int pixelCount = d.width * d.height;
    int channels = d.channels;
    unsigned char* pixels = d.pixels;
    if (channels == 4 && transparency == PngTransparency::Solid) {
        dropAlpha(pixels, pixelCount);
        channels = 3;
    } else if (channels == 3 && transparency == PngTransparency::Callback) {
        pixels = addCallbackAlpha(d.pixels, pixelCount, callback ? callback : opaqueAlpha);
        trackedFree(d.pixels, __LINE__, kModule);
        channels = 4;
    }

    // Level 0 at the texture size, then on request each half of the one before.
    int w = textureSide(d.width, maxTextureSize);
    int h = textureSide(d.height, maxTextureSize);
    if (w != d.width || h != d.height) {
        unsigned char* scaled = rescale(pixels, d.width, d.height, channels, w, h);
        trackedFree(pixels, __LINE__, kModule);
        pixels = scaled;
    }
    picture.channels = channels;
    picture.levels[0] = {w, h, pixels};
    picture.levelCount = 1;
    while (mipmaps == PngMipmaps::Build && (w > 1 || h > 1) && picture.levelCount < kPngMaxLevels) {
        pixels = halve(pixels, w, h, channels, w, h);
        picture.levels[picture.levelCount++] = {w, h, pixels};
    }
    picture.info = PngInfo{d.width, d.height, d.depth, d.fileAlpha ? 1 : 0, picture.levels[0].width,
                           picture.levels[0].height};
    return 1;
}

void pngUpload(const PngPicture& picture, bool compress) {
    const GLenum format = picture.channels == 4 ? GL_RGBA : GL_RGB;
    GLint internalFormat = static_cast<GLint>(format);
    if (compress) internalFormat = picture.channels == 4 ? GL_COMPRESSED_RGBA_ARB : GL_COMPRESSED_RGB_ARB;
    GLint savedAlignment = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &savedAlignment);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (int index = 0; index < picture.levelCount; ++index) {
        const PngPicture::Level& level = picture.levels[index];
        glTexImage2D(GL_TEXTURE_2D, index, internalFormat, level.width, level.height, 0, format, GL_UNSIGNED_BYTE,
                     level.pixels);
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, savedAlignment);
}

void pngReleasePicture(PngPicture& picture) {
    for (int index = 0; index < picture.levelCount; ++index) {
        if (picture.captured)
            releaseCapturedBlock(picture.levels[index].pixels, __LINE__, kModule);
        else
            trackedFree(picture.levels[index].pixels, __LINE__, kModule);
    }
    picture.levelCount = 0;
}

int pngLoad(const char* fileName, PngMipmaps mipmaps, PngTransparency transparency, PngInfo* info,
            bool compress) {
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    PngPicture picture;
    int ok = 0;
    {
        LoadTimer decoding(LoadPhase::Decode);
        ok = pngDecode(fileName, mipmaps, transparency, alphaCallback, maxSize, picture);
    }
    if (!ok) return 0;
    {
        LoadTimer uploading(LoadPhase::Upload);
        pngUpload(picture, compress);
    }
    pngReleasePicture(picture);
    if (info) *info = picture.info;
    return 1;
}
