// JPEG and BMP readers: decode a file into 32-bit pixels for the texture
// manager, JPEG over libjpeg, BMP (uncompressed, 8 and 24 bit) on our own.
#pragma once

// Largest image (width x height) either reader accepts.
// Fuzz builds lower the limit (QV_DECODED_MAX_PIXELS), as the image
// libraries' own fuzz targets do: a few header bytes can ask for the full
// size, and filling it would make one input take a large part of a second.
#ifndef QV_DECODED_MAX_PIXELS
#define QV_DECODED_MAX_PIXELS (1LL << 26)
#endif
constexpr long long kDecodedMaxPixels = QV_DECODED_MAX_PIXELS;

// Progressive JPEG files with more scans than this are refused: every scan
// walks the whole coefficient buffer, so the count bounds the decode time.
constexpr int kJpegMaxScans = 100;

// A decoded image: width x height pixels 0x00RRGGBB (bits 24..31 zero), rows
// from the top of the picture, left to right. `pixels` comes from
// trackedAlloc; the caller owns it and releases it with trackedFree.
struct DecodedImage {
    int width;
    int height;
    unsigned int* pixels;
};

// Blocks of the first component one byte of Huffman-coded data may stand
// for at most: eight times the one bit a block takes at the least.
constexpr long long kJpegBlocksPerByte = 64;

// Decodes a JPEG file (opened through openDataFile) with one (grey) or three
// (colour) output components. Returns 1 on success; 0 on failure, with
// `image` zeroed and nothing left allocated. Logs "\n FreeJPG: -- Cannot open
// %s " for a file that cannot be opened, "\n FreeJPG: -- Any error !" and the
// library's message with the byte it had read up to for any library error,
// "\n FreeJPG: -- Unsupported num of components !" for other component counts
// (CMYK), and its own lines for images above kDecodedMaxPixels, with more
// than kJpegMaxScans scans or with more blocks than the file's size could
// code (kJpegBlocksPerByte). The library's warnings (a file cut short,
// corrupt data it decodes past) leave the picture loaded and are one load
// warning naming the file (logWarning). No library error ends the process.
int readJpeg(const char* fileName, DecodedImage& image);

// Decodes an uncompressed Windows bitmap (opened through openDataFile) of 8
// or 24 bits per pixel, stored bottom-up (positive height) or top-down
// (negative height). An 8-bit palette whose used-colours field exceeds 256
// is read as its first 256 entries; indices beyond the palette give black.
// Returns 1 on success; 0 on failure, with `image` zeroed and nothing left
// allocated. Fails silently when the file cannot be opened, is shorter than
// its two headers or lacks the "BM" signature; logs
// "\n DEBUG: Bitmap !(24 or 8 bit) cnt = %i !" for other bit counts,
// "\n DEBUG: Bitmap->Compress == TRUE !" for compressed files, and its own
// "\n DEBUG: Bitmap ..." lines for information headers shorter than 40 bytes,
// sizes that are zero, above kDecodedMaxPixels or larger than the file holds,
// and palettes that cannot be read.
int readBmp(const char* fileName, DecodedImage& image);
