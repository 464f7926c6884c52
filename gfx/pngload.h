// PNG reader: decodes a PNG file over libpng and uploads it, scaled to a
// power of two and with its mipmap chain on request, into the bound texture.
#pragma once

// Largest image (width x height) the reader accepts, and the largest side
// libpng is allowed to read at all.
constexpr long long kPngMaxPixels = 1LL << 26;
constexpr int kPngMaxSide = 65535;

// Alpha for one pixel of an image without its own alpha channel, from the
// pixel's red, green and blue bytes (after gamma correction).
using PngAlphaCallback = unsigned char (*)(unsigned char red, unsigned char green, unsigned char blue);

// Sets the callback that PngTransparency::Callback uses; null restores the
// default, which makes every pixel opaque (255). Kept until changed.
void pngSetAlphaCallback(PngAlphaCallback callback);

enum class PngMipmaps {
    None,   // level 0 only
    Build,  // level 0 and every level down to 1 x 1, each half the size of the one before
};

// What the upload's alpha comes from. Transparent palette entries and
// transparent colours (tRNS) count as an alpha channel.
enum class PngTransparency {
    Alpha,     // the file's alpha channel; images without one upload as RGB
    Solid,     // RGB, any alpha channel dropped
    Callback,  // the file's alpha channel, or the alpha callback per pixel for images without one (RGBA)
};

// What pngLoad reports about a loaded file.
struct PngInfo {
    int width;          // of the image in the file
    int height;
    int depth;          // bits per sample in the file
    int alpha;          // 1 when the file has an alpha channel (or tRNS)
    int textureWidth;   // of level 0 as uploaded
    int textureHeight;
};

// Most levels a picture can have: sides up to 65536 halve 17 times.
constexpr int kPngMaxLevels = 17;

// A PNG decoded and made ready for upload: level 0 at its texture size and,
// when mipmaps were asked for, every smaller level. The pixel blocks come
// from trackedAlloc (on a thread with a diagnostics capture, outside the
// table); pngReleasePicture gives them back.
struct PngPicture {
    PngInfo info;
    int channels;  // 3 (GL_RGB) or 4 (GL_RGBA)
    int levelCount;
    struct Level {
        int width;
        int height;
        unsigned char* pixels;
    } levels[kPngMaxLevels];
    bool captured;  // allocated under a capture
};

// The CPU half of pngLoad, safe on a worker thread with a diagnostics
// capture: reads and converts `fileName` with `callback` (null: opaque) for
// PngTransparency::Callback, scales it for `maxTextureSize` and builds the
// mipmap levels. Returns 1 and fills `picture`, or 0 as pngLoad does.
int pngDecode(const char* fileName, PngMipmaps mipmaps, PngTransparency transparency,
              PngAlphaCallback callback, int maxTextureSize, PngPicture& picture);

// The GL half of pngLoad: uploads every level of `picture` into the bound
// texture (compressed with `compress`), unpack alignment 1 meanwhile.
void pngUpload(const PngPicture& picture, bool compress);

// Frees the pixel blocks of a picture from pngDecode (on the main thread).
void pngReleasePicture(PngPicture& picture);

// Reads `fileName` (opened through openDataFile) and uploads it into the
// texture bound to GL_TEXTURE_2D of the current GL context. Every format
// libpng reads is accepted; samples become 8 bits, grey becomes RGB, and the
// colours are gamma corrected for a screen gamma of 2.2, or of 2.2 divided by
// the VIEWING_GAMMA environment variable when that holds a positive number.
// A side that is not a power of two grows to the next one, a side above
// GL_MAX_TEXTURE_SIZE shrinks to it (nearest-neighbour either way). Uploads
// use data format GL_RGBA or GL_RGB with the same internal format, or with
// `compress` GL_COMPRESSED_RGBA_ARB or GL_COMPRESSED_RGB_ARB, the unpack
// alignment 1 during the upload and restored afterwards.
//
// Returns 1 on success and fills `info` (may be null). Returns 0 when the
// file cannot be opened, libpng reports an error, or the image has more than
// kPngMaxPixels pixels; nothing is uploaded then. Failures are logged on
// "\n DEBUG: PNG ..." lines; no memory stays allocated either way.
int pngLoad(const char* fileName, PngMipmaps mipmaps, PngTransparency transparency, PngInfo* info,
            bool compress);
