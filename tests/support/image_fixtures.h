// Image fixtures: writers of small BMP, GIF, JPEG and PNG files (as byte
// strings) for the image reader tests, with knobs for malformed variants.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qvtest {

// ---------------------------------------------------------------- BMP

// An uncompressed bitmap: 14-byte file header, `infoSize`-byte information
// header (40 fields, the rest zero), palette, then the rows, each padded to
// a multiple of 4 bytes. Rows are stored bottom-up for a positive `height`,
// top-down for a negative one. Without `pixels` (24 bit) or `indices` (8 bit)
// only the headers and palette are written.
struct BmpLayout {
    int width = 0;
    int height = 0;
    int bitCount = 24;
    int compression = 0;
    int infoSize = 40;
    int usedColours = 0;                // the header field, written as given
    std::vector<std::uint32_t> palette;  // 0x00RRGGBB, every entry written
    std::vector<std::uint32_t> pixels;   // 24 bit: 0x00RRGGBB, rows from the top
    std::vector<std::uint8_t> indices;   // 8 bit: rows from the top
};
std::string bmpFile(const BmpLayout& layout);

// ---------------------------------------------------------------- GIF

// Header, colour tables and image descriptor of a one-image GIF file. A
// colour table is written (and flagged) when it is not empty; its size must
// be a power of two from 2 to 256 entries of 3 bytes.
struct GifLayout {
    std::string signature = "GIF87a";
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> globalTable;  // red, green, blue per entry
    std::vector<std::uint8_t> localTable;
    bool interlaced = false;
    std::vector<std::string> extensions;  // whole blocks written before the image descriptor
    int minCodeSize = 8;
};

// LZW code stream (clear code, data codes, end code), packed least
// significant bit first, for indices in stream order. With `clearWhenFull`
// a clear code follows when the table fills; without, the table stays full.
std::string gifLzwCodes(const std::vector<std::uint8_t>& stream, int minCodeSize, bool clearWhenFull = true);

// Packs hand-picked (code, size in bits) pairs, least significant bit first.
std::string gifPackCodes(const std::vector<std::pair<int, int>>& codes);

// The whole file: header, tables, extensions, image descriptor, minimum code
// size, `codeBytes` in sub-blocks of 255 bytes, the empty block and trailer.
std::string gifFile(const GifLayout& layout, const std::string& codeBytes);

// gifFile around gifLzwCodes of `indices` (rows from the top, reordered into
// the four interlace passes when the layout asks for interlacing).
std::string gifImage(const GifLayout& layout, const std::vector<std::uint8_t>& indices, bool clearWhenFull = true);

// An extension block: introducer, `label`, `data` in sub-blocks, empty block.
std::string gifExtension(int label, const std::string& data);

// ---------------------------------------------------------------- JPEG

enum class JpegMode {
    Baseline,
    Progressive,         // the library's standard progressive script
    ScanPerCoefficient,  // progressive, one scan per AC coefficient and component (190 scans for colour)
};

// A JPEG of `components` 1 (grey), 3 (RGB) or 4 (CMYK) samples per pixel,
// rows from the top, quality 95.
std::string jpegFile(int width, int height, int components, const std::vector<std::uint8_t>& samples,
                     JpegMode mode = JpegMode::Baseline);

// ---------------------------------------------------------------- PNG

// A PNG written by libpng. `rows` holds the samples as libpng takes them for
// the colour type and depth (16-bit samples big-endian), rows from the top.
struct PngLayout {
    int width = 0;
    int height = 0;
    int colourType = 2;  // PNG_COLOR_TYPE_RGB
    int bitDepth = 8;
    std::vector<std::uint8_t> rows;
    std::vector<std::uint8_t> palette;       // red, green, blue per entry (palette images)
    std::vector<std::uint8_t> paletteAlpha;  // tRNS entries for palette images
    double gamma = 0.0;                      // gAMA value; 0 writes none
    bool interlaced = false;
};
std::string pngFile(const PngLayout& layout);

// Rewrites the width and height in the IHDR chunk and fixes its CRC.
void setPngSize(std::string& png, std::uint32_t width, std::uint32_t height);

// Recomputes the CRC of every complete chunk (after deliberate damage).
void fixPngCrcs(std::string& png);

// A PNG file read back as 8-bit RGB, top row first; empty (0 x 0) when it
// cannot be read.
struct RgbPicture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
};
RgbPicture readPngRgb(const std::string& path);

}  // namespace qvtest
