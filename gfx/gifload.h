// GIF decoder: the first image of a GIF file as one palette index per pixel
// plus the 256-entry RGB palette that the texture manager looks them up in.
#pragma once

// Largest image (width x height) the decoder accepts.
// Fuzz builds lower the limit (QV_DECODED_MAX_PIXELS), as the image
// libraries' own fuzz targets do: a few header bytes can ask for the full
// size, and filling it would make one input take a large part of a second.
#ifndef QV_DECODED_MAX_PIXELS
#define QV_DECODED_MAX_PIXELS (1LL << 26)
#endif
constexpr long long kGifMaxPixels = QV_DECODED_MAX_PIXELS;

// One decoded GIF image. `pixels` holds width x height palette indices, rows
// from the top, left to right. It comes from trackedAlloc; the caller owns it
// and releases it with trackedFree.
struct GifImage {
    int width;
    int height;
    unsigned char* pixels;
};

// Decodes the first image of `fileName` (opened through openDataFile).
// `palette` receives 768 bytes: 256 entries of red, green, blue, taken from
// the image's local colour table when it has one, else from the global
// table; entries the file does not define are 0.
//
// Extension blocks before the image are skipped, interlaced rows are put in
// their places. Decoding stops with success at the end code or once every
// pixel is written; pixels the data never reaches stay index 0 when an end
// code ends the data. Returns 1 on success, 0 on failure (unreadable file,
// wrong signature, no image, zero or more than kGifMaxPixels pixels, more
// pixels than the rest of the file could code, LZW
// minimum code size outside 2..9, a code above the next free code, or data
// that ends before the end code with pixels still missing); every failure
// logs one "\n DEBUG: GIF ..." line, leaves `image` zeroed and frees
// everything it allocated.
int decodeGif(const char* fileName, GifImage& image, unsigned char* palette);
