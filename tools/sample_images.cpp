// Sample images: a small RGBA canvas with the drawing the generator needs,
// and encoders to PNG, JPEG, GIF and 8- and 24-bit BMP file bytes.
#include "tools/sample_images.h"

#include <png.h>
// jpeglib.h needs FILE and size_t declared before it.
#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>

#include <algorithm>
#include <cmath>

namespace {

// Colours stay floats in a Picture while drawing, and become bytes only when an encoder runs, each
// encoder returning a whole file as a string. PNG, JPEG and 24-bit BMP take the Picture directly.
// GIF and 8-bit BMP take an IndexedPicture, so quantise has to run first; it dithers onto a fixed
// colour cube, which gives every quantised picture the same palette. The two BMP writers share one
// header builder, and the little-endian helpers serve both BMP and GIF.
float clamp01(float v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

// Rounds to the nearest byte after clamping, so 0.5 becomes 128 and values outside 0 to 1 cannot
// wrap round.
std::uint8_t toByte(float v) { return static_cast<std::uint8_t>(std::lround(clamp01(v) * 255.0f)); }

// Low byte first, as BMP and GIF require, whatever the byte order of the machine.
void putLe16(std::string& out, unsigned v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>((v >> 8) & 0xff);
}

void putLe32(std::string& out, unsigned v) {
    putLe16(out, v & 0xffff);
    putLe16(out, v >> 16);
}

// Cube levels: 6 of red, 7 of green, 6 of blue (252 entries).
constexpr int kRedLevels = 6, kGreenLevels = 7, kBlueLevels = 6;

// Ordered dither thresholds: 0 to 15 once each, arranged so that neighbouring pixels round
// differently and a flat colour turns into a fine pattern.
const float kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

int level(float value, int levels, float dither) {
    float scaled = clamp01(value) * (levels - 1) + dither;
    int l = static_cast<int>(std::floor(scaled));
    return std::min(std::max(l, 0), levels - 1);
}

// Takes libpng's output in pieces and appends them to the string that pngBytes registered as the
// io pointer.
void writePngBytes(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char*>(data), length);
}

void flushPng(png_structp) {}

// BMP file and information headers for `width` x `height` with `bitCount`
// bits per pixel and `paletteEntries` colours before the rows.
std::string bmpHeaders(int width, int height, int bitCount, int paletteEntries, int rowBytes) {
    // The pixel rows start after the 14-byte file header, the 40-byte information header and 4
    // bytes per palette colour: 54 for 24-bit pictures, 1078 with 256 colours.
    unsigned dataOffset = 14 + 40 + 4 * paletteEntries;
    unsigned imageSize = static_cast<unsigned>(rowBytes * height);
    std::string out = "BM";
    putLe32(out, dataOffset + imageSize);
    putLe32(out, 0);
    putLe32(out, dataOffset);
    putLe32(out, 40);
    putLe32(out, static_cast<unsigned>(width));
    putLe32(out, static_cast<unsigned>(height));  // positive: rows bottom-up
    putLe16(out, 1);
    putLe16(out, static_cast<unsigned>(bitCount));
    putLe32(out, 0);  // no compression
    putLe32(out, imageSize);
    putLe32(out, 2835);  // 72 dpi
    putLe32(out, 2835);
    putLe32(out, static_cast<unsigned>(paletteEntries));
    putLe32(out, 0);
    return out;
}

// LZW codes of 9 bits for 8-bit indices: a clear code before every 250
// indices keeps the code table from growing past 9 bits.
std::string gifCodeStream(const std::vector<std::uint8_t>& indices) {
    const int clear = 256, end = 257;
    std::string out;
    unsigned bitBuffer = 0;
    int bitCount = 0;
    auto emit = [&](int code) {
        // Codes are packed from the lowest bit up. At most 7 bits wait here between calls, so the
        // buffer never holds more than 16.
        bitBuffer |= static_cast<unsigned>(code) << bitCount;
        bitCount += 9;
        while (bitCount >= 8) {
            out += static_cast<char>(bitBuffer & 0xff);
            bitBuffer >>= 8;
            bitCount -= 8;
        }
    };
    for (size_t i = 0; i < indices.size(); ++i) {
        // The first index after a clear adds no table entry, so 250 indices add 249, numbered 258
        // to 506. That stays below 512, where a decoder would switch to 10-bit codes.
        if (i % 250 == 0) emit(clear);
        emit(indices[i]);
    }
    emit(end);
    // Pads the last partial byte with zero bits. A single index gives three codes, 27 bits, and so
    // 4 bytes.
    if (bitCount > 0) out += static_cast<char>(bitBuffer & 0xff);
    return out;
}

}  // namespace

// Linear in all four channels, alpha included: t = 0 gives `from` and t = 1 gives `to`. t is not
// clamped.
Rgba mix(const Rgba& from, const Rgba& to, float t) {
    return {from.r + (to.r - from.r) * t, from.g + (to.g - from.g) * t, from.b + (to.b - from.b) * t,
            from.a + (to.a - from.a) * t};
}

Picture::Picture(int width, int height, Rgba fill)
    : width_(width), height_(height), pixels_(static_cast<size_t>(width) * height, fill) {}

// Pixels outside the picture are skipped, so shapes may run over the edges. Coverage scales the
// colour's own alpha, which lets a caller soften a rim.
void Picture::blend(int x, int y, const Rgba& colour, float coverage) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    Rgba& p = at(x, y);
    float a = clamp01(colour.a * coverage);
    p.r += (colour.r - p.r) * a;
    p.g += (colour.g - p.g) * a;
    p.b += (colour.b - p.b) * a;
    // Alpha only grows towards 1: half coverage over a pixel of alpha 0.5 gives 0.75, and an
    // opaque pixel stays opaque.
    p.a = p.a + (1.0f - p.a) * a;
}

// Adds light without touching the pixel's alpha, capping each channel at 1. The colour's own alpha
// is ignored; only `amount` scales it.
void Picture::add(int x, int y, const Rgba& colour, float amount) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    Rgba& p = at(x, y);
    p.r = std::min(1.0f, p.r + colour.r * amount);
    p.g = std::min(1.0f, p.g + colour.g * amount);
    p.b = std::min(1.0f, p.b + colour.b * amount);
}

// x1 and y1 are exclusive, and a translucent colour mixes with what is already there.
void Picture::fillRect(int x0, int y0, int x1, int y1, const Rgba& colour) {
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) blend(x, y, colour);
}

IndexedPicture quantise(const Picture& picture) {
    IndexedPicture out;
    out.width = picture.width();
    out.height = picture.height();
    out.palette.assign(256 * 3, 0);
    for (int r = 0; r < kRedLevels; ++r)
        for (int g = 0; g < kGreenLevels; ++g)
            for (int b = 0; b < kBlueLevels; ++b) {
                // Blue varies fastest, then green, then red. The highest index is (5 * 7 + 6) * 6
                // + 5 = 251, so entries 252 to 255 stay black and unused. The pixel loop below
                // must use the same formula.
                int i = (r * kGreenLevels + g) * kBlueLevels + b;
                out.palette[i * 3] = static_cast<std::uint8_t>(r * 255 / (kRedLevels - 1));
                out.palette[i * 3 + 1] = static_cast<std::uint8_t>(g * 255 / (kGreenLevels - 1));
                out.palette[i * 3 + 2] = static_cast<std::uint8_t>(b * 255 / (kBlueLevels - 1));
            }
    out.indices.reserve(static_cast<size_t>(out.width) * out.height);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            const Rgba& p = picture.at(x, y);
            // Centres the 16 thresholds within 0 to 1, from 1/32 to 31/32. All three channels
            // share the pixel's threshold.
            float d = (kBayer[y & 3][x & 3] + 0.5f) / 16.0f;
            int r = level(p.r, kRedLevels, d), g = level(p.g, kGreenLevels, d), b = level(p.b, kBlueLevels, d);
            out.indices.push_back(static_cast<std::uint8_t>((r * kGreenLevels + g) * kBlueLevels + b));
        }
    return out;
}

std::string pngBytes(const Picture& picture, bool withAlpha) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return out;
    png_infop info = png_create_info_struct(png);
    // With no error handler given, libpng reports an error by jumping back here, and the caller
    // then gets an empty string.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return std::string();
    }
    png_set_write_fn(png, &out, writePngBytes, flushPng);
    int channels = withAlpha ? 4 : 3;
    png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width()), static_cast<png_uint_32>(picture.height()), 8,
                 withAlpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row(static_cast<size_t>(picture.width()) * channels);
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const Rgba& p = picture.at(x, y);
            png_byte* px = &row[static_cast<size_t>(x) * channels];
            px[0] = toByte(p.r);
            px[1] = toByte(p.g);
            px[2] = toByte(p.b);
            if (withAlpha) px[3] = toByte(p.a);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// JPEG has no alpha channel, so the picture's alpha is dropped.
std::string jpegBytes(const Picture& picture, int quality) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(picture.width());
    cinfo.image_height = static_cast<JDIMENSION>(picture.height());
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space, so that is set first; the quality then
    // adjusts the tables the defaults put in place.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(static_cast<size_t>(picture.width()) * 3);
    while (cinfo.next_scanline < cinfo.image_height) {
        int y = static_cast<int>(cinfo.next_scanline);
        for (int x = 0; x < picture.width(); ++x) {
            const Rgba& p = picture.at(x, y);
            row[x * 3] = toByte(p.r);
            row[x * 3 + 1] = toByte(p.g);
            row[x * 3 + 2] = toByte(p.b);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // The buffer and its size are final only once compression has finished. The library allocated
    // it with malloc, so it is copied out and then freed here.
    std::string out(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return out;
}

std::string gifBytes(const IndexedPicture& picture) {
    std::string out = "GIF87a";
    putLe16(out, static_cast<unsigned>(picture.width));
    putLe16(out, static_cast<unsigned>(picture.height));
    out += static_cast<char>(0xF7);  // global table of 256 entries, 8 bits per colour
    out += '\0';                     // background index
    out += '\0';                     // aspect
    // The palette must hold all 768 bytes, as quantise provides, because the flags above promise
    // 256 entries.
    out.append(reinterpret_cast<const char*>(picture.palette.data()), 768);
    out += ',';
    putLe16(out, 0);
    putLe16(out, 0);
    putLe16(out, static_cast<unsigned>(picture.width));
    putLe16(out, static_cast<unsigned>(picture.height));
    out += '\0';  // no local table, not interlaced
    // Minimum code size: 8-bit indices put the clear code at 256 and the end code at 257, and
    // codes start at 9 bits, matching gifCodeStream.
    out += static_cast<char>(8);
    std::string codes = gifCodeStream(picture.indices);
    // The code stream travels in blocks led by a length byte, so each holds at most 255 bytes: 600
    // bytes go out as 255, 255 and 90. A zero length ends them.
    for (size_t at = 0; at < codes.size(); at += 255) {
        size_t length = std::min<size_t>(255, codes.size() - at);
        out += static_cast<char>(length);
        out.append(codes, at, length);
    }
    out += '\0';
    out += ';';
    return out;
}

std::string bmp24Bytes(const Picture& picture) {
    // BMP rows are padded to a multiple of 4 bytes: 10 pixels take 30 bytes and are stored as 32.
    int rowBytes = (picture.width() * 3 + 3) / 4 * 4;
    std::string out = bmpHeaders(picture.width(), picture.height(), 24, 0, rowBytes);
    // Starts with the bottom row, as the positive height in the header announces.
    for (int y = picture.height() - 1; y >= 0; --y) {
        std::string row(static_cast<size_t>(rowBytes), '\0');
        for (int x = 0; x < picture.width(); ++x) {
            const Rgba& p = picture.at(x, y);
            // BMP stores blue first, then green and red.
            row[x * 3] = static_cast<char>(toByte(p.b));
            row[x * 3 + 1] = static_cast<char>(toByte(p.g));
            row[x * 3 + 2] = static_cast<char>(toByte(p.r));
        }
        out += row;
    }
    return out;
}

std::string bmp8Bytes(const IndexedPicture& picture) {
    int rowBytes = (picture.width + 3) / 4 * 4;
    std::string out = bmpHeaders(picture.width, picture.height, 8, 256, rowBytes);
    for (int i = 0; i < 256; ++i) {
        // Palette entries are blue, green, red and a zero byte, while the IndexedPicture keeps red
        // first.
        out += static_cast<char>(picture.palette[i * 3 + 2]);
        out += static_cast<char>(picture.palette[i * 3 + 1]);
        out += static_cast<char>(picture.palette[i * 3]);
        out += '\0';
    }
    for (int y = picture.height - 1; y >= 0; --y) {
        std::string row(static_cast<size_t>(rowBytes), '\0');
        for (int x = 0; x < picture.width; ++x) row[x] = static_cast<char>(picture.indices[y * picture.width + x]);
        out += row;
    }
    return out;
}
