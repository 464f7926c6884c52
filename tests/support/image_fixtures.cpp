// Image fixtures: writers of small BMP, GIF, JPEG and PNG files (as byte
// strings) for the image reader tests, with knobs for malformed variants.
#include "support/image_fixtures.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>

#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

namespace qvtest {

namespace {

// Builds image files in memory, writing BMP and GIF byte by byte and leaving JPEG and PNG to
// libjpeg and libpng, and hands each back as a string that may hold zero bytes. GIF indices pass
// through gifLzwCodes, which packs codes with BitPacker, and then gifFile, which cuts the bytes
// into sub-blocks; codes from gifPackCodes can enter at that last step. A finished PNG can be
// damaged in place, after which fixPngCrcs makes its checksums match again. BMP and GIF numbers go
// in low byte first, PNG numbers high byte first.
void put16(std::string& out, unsigned value) {
    out += static_cast<char>(value & 0xff);
    out += static_cast<char>((value >> 8) & 0xff);
}

void put32(std::string& out, std::uint32_t value) {
    put16(out, value & 0xffff);
    put16(out, value >> 16);
}

void putBig32(std::string& out, size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((value >> (24 - 8 * i)) & 0xff);
}

std::uint32_t getBig32(const std::string& in, size_t at) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(in[at + i]);
    return value;
}

}  // namespace

// ---------------------------------------------------------------- BMP

std::string bmpFile(const BmpLayout& layout) {
    const long long rows = layout.height < 0 ? -static_cast<long long>(layout.height) : layout.height;
    const int bytesPerPixel = layout.bitCount / 8;
    // Depths of 4 or 32 bits give 0 or 4 here and so write headers without rows, whatever the
    // vectors hold.
    const bool hasData = bytesPerPixel == 3 ? !layout.pixels.empty() : bytesPerPixel == 1 && !layout.indices.empty();
    // Rounds up to whole 32-bit units: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4
    // units, so 16 bytes of which one is padding.
    const long long rowBytes = (static_cast<long long>(layout.width) * layout.bitCount + 31) / 32 * 4;
    const std::uint32_t dataOffset = 14 + layout.infoSize + 4 * static_cast<std::uint32_t>(layout.palette.size());

    std::string pixelData;
    for (long long stored = 0; hasData && stored < rows; ++stored) {
        // The source vectors run from the top, so with 3 rows and a positive height the first
        // stored row is y = 2.
        const long long y = layout.height > 0 ? rows - 1 - stored : stored;
        std::string row;
        for (int x = 0; x < layout.width; ++x) {
            const size_t at = static_cast<size_t>(y) * layout.width + x;
            if (bytesPerPixel == 1) {
                row += static_cast<char>(layout.indices[at]);
            } else {
                const std::uint32_t p = layout.pixels[at];
                row += static_cast<char>(p & 0xff);
                row += static_cast<char>((p >> 8) & 0xff);
                row += static_cast<char>((p >> 16) & 0xff);
            }
        }
        row.resize(rowBytes, '\0');
        pixelData += row;
    }

    std::string out = "BM";
    put32(out, dataOffset + static_cast<std::uint32_t>(pixelData.size()));
    put32(out, 0);
    put32(out, dataOffset);
    std::string info;
    put32(info, layout.infoSize);
    put32(info, static_cast<std::uint32_t>(layout.width));
    put32(info, static_cast<std::uint32_t>(layout.height));
    put16(info, 1);
    put16(info, layout.bitCount);
    put32(info, layout.compression);
    put32(info, static_cast<std::uint32_t>(pixelData.size()));
    put32(info, 2835);
    put32(info, 2835);
    put32(info, layout.usedColours);
    put32(info, 0);
    // Cuts the 40 bytes of fields for a smaller infoSize, or adds zeros for a larger one, so
    // dataOffset holds either way.
    info.resize(layout.infoSize, '\0');
    out += info;
    for (std::uint32_t colour : layout.palette) put32(out, colour);
    return out + pixelData;
}

// ---------------------------------------------------------------- GIF

namespace {

// Collects codes least significant bit first.
struct BitPacker {
    std::string bytes;
    std::uint32_t bits = 0;
    int count = 0;

    void put(int code, int size) {
        // The code must fit in size bits, or its excess would mix into the next code. With at most
        // 7 bits waiting, a 12-bit code stays well inside the 32 bits.
        bits |= static_cast<std::uint32_t>(code) << count;
        count += size;
        while (count >= 8) {
            bytes += static_cast<char>(bits & 0xff);
            bits >>= 8;
            count -= 8;
        }
    }

    std::string finish() {
        if (count > 0) bytes += static_cast<char>(bits & 0xff);
        count = 0;
        bits = 0;
        return bytes;
    }
};

// Colour table size field for a table of bytes.size() / 3 entries.
int tableSizeField(const std::vector<std::uint8_t>& table) {
    // The field stands for 2 << field entries: 4 entries give 1 and 256 give 7.
    int field = 0;
    while ((2 << field) < static_cast<int>(table.size() / 3)) ++field;
    return field;
}

std::string subBlocks(const std::string& data) {
    std::string out;
    for (size_t at = 0; at < data.size(); at += 255) {
        const std::string part = data.substr(at, 255);
        out += static_cast<char>(part.size());
        out += part;
    }
    return out + '\0';
}

}  // namespace

// Extends the current string while it is in the table, then writes its code and stores the string
// one byte longer. With a minCodeSize of 2, the stream 1, 1, 1 gives the codes 4 (clear), 1, 6 and
// 5 (end), each 3 bits wide. Stream values must be below the clear code.
std::string gifLzwCodes(const std::vector<std::uint8_t>& stream, int minCodeSize, bool clearWhenFull) {
    const int clear = 1 << minCodeSize;
    const int endCode = clear + 1;
    BitPacker out;
    std::unordered_map<int, int> table;  // prefix * 256 + byte -> code
    int codeSize = minCodeSize + 1;
    int nextFree = clear + 2;

    // After each data code the decoder defines one more entry; the code size
    // grows once the next entry would not fit.
    auto emit = [&](int code) {
        out.put(code, codeSize);
        if (nextFree < 4096) {
            ++nextFree;
            // nextFree runs one ahead of the decoder, which defines no entry for the first code
            // after a clear. From 3 bits the width therefore grows when nextFree reaches 9, as the
            // decoder's next entry is 8.
            if (nextFree > (1 << codeSize) && codeSize < 12) ++codeSize;
        } else if (clearWhenFull) {
            // Written at the old width, because the decoder falls back to the short one only after
            // reading the clear code.
            out.put(clear, codeSize);
            table.clear();
            codeSize = minCodeSize + 1;
            nextFree = clear + 2;
        }
    };

    out.put(clear, codeSize);
    if (!stream.empty()) {
        int prefix = stream[0];
        for (size_t i = 1; i < stream.size(); ++i) {
            const int key = prefix * 256 + stream[i];
            auto found = table.find(key);
            if (found != table.end()) {
                prefix = found->second;
                continue;
            }
            // Has to precede emit, which moves nextFree on. At 4096 no 12-bit code is left, so
            // nothing is added.
            if (nextFree < 4096) table[key] = nextFree;
            emit(prefix);
            prefix = stream[i];
        }
        emit(prefix);
    }
    out.put(endCode, codeSize);
    return out.finish();
}

// Adds no clear or end code of its own. The pairs (4,3), (1,3), (5,3) pack into the bytes 4C 01.
std::string gifPackCodes(const std::vector<std::pair<int, int>>& codes) {
    BitPacker out;
    for (const auto& [code, size] : codes) out.put(code, size);
    return out.finish();
}

std::string gifExtension(int label, const std::string& data) {
    std::string out = "!";
    out += static_cast<char>(label);
    return out + subBlocks(data);
}

std::string gifFile(const GifLayout& layout, const std::string& codeBytes) {
    std::string out = layout.signature;
    put16(out, layout.width);
    put16(out, layout.height);
    // 0x80 flags the table, 0x70 fills the colour resolution bits and the low three bits hold the
    // size, so 4 entries give 0xF1.
    out += static_cast<char>(layout.globalTable.empty() ? 0 : 0x80 | 0x70 | tableSizeField(layout.globalTable));
    out += '\0';  // background colour
    out += '\0';  // aspect ratio
    out.append(layout.globalTable.begin(), layout.globalTable.end());
    for (const std::string& extension : layout.extensions) out += extension;
    out += ',';
    put16(out, 0);
    put16(out, 0);
    put16(out, layout.width);
    put16(out, layout.height);
    int packed = layout.interlaced ? 0x40 : 0;
    if (!layout.localTable.empty()) packed |= 0x80 | tableSizeField(layout.localTable);
    out += static_cast<char>(packed);
    out.append(layout.localTable.begin(), layout.localTable.end());
    out += static_cast<char>(layout.minCodeSize);
    out += subBlocks(codeBytes);
    return out + ';';
}

std::string gifImage(const GifLayout& layout, const std::vector<std::uint8_t>& indices, bool clearWhenFull) {
    std::vector<std::uint8_t> stream;
    if (!layout.interlaced) {
        stream = indices;
    } else {
        static const int kStart[4] = {0, 4, 2, 1};
        static const int kStep[4] = {8, 8, 4, 2};
        // A picture 5 rows high goes out in the order 0, 4, 2, 1, 3.
        for (int pass = 0; pass < 4; ++pass)
            for (int y = kStart[pass]; y < layout.height; y += kStep[pass])
                stream.insert(stream.end(), indices.begin() + y * layout.width,
                              indices.begin() + (y + 1) * layout.width);
    }
    return gifFile(layout, gifLzwCodes(stream, layout.minCodeSize, clearWhenFull));
}

// ---------------------------------------------------------------- JPEG

std::string jpegFile(int width, int height, int components, const std::vector<std::uint8_t>& samples,
                     JpegMode mode) {
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // A null buffer makes the library allocate and grow the memory, which the caller then owns and
    // frees.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = components;
    info.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);

    // Declared out here because info.scan_info points into it until compression has finished.
    std::vector<jpeg_scan_info> scans;
    if (mode == JpegMode::Progressive) {
        jpeg_simple_progression(&info);
    } else if (mode == JpegMode::ScanPerCoefficient) {
        jpeg_scan_info dc{};
        dc.comps_in_scan = components;
        for (int c = 0; c < components; ++c) dc.component_index[c] = c;
        scans.push_back(dc);
        for (int c = 0; c < components; ++c) {
            for (int k = 1; k < 64; ++k) {
                jpeg_scan_info ac{};
                ac.comps_in_scan = 1;
                ac.component_index[0] = c;
                ac.Ss = k;
                ac.Se = k;
                scans.push_back(ac);
            }
        }
        // Taken after the last push_back, as a growing vector moves its elements.
        info.scan_info = scans.data();
        info.num_scans = static_cast<int>(scans.size());
    }

    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPLE*>(samples.data()) + static_cast<size_t>(info.next_scanline) * width * components;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string out(reinterpret_cast<char*>(buffer), size);
    std::free(buffer);
    return out;
}

// ---------------------------------------------------------------- PNG

namespace {

void appendToString(png_structp png, png_bytep data, png_size_t length) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), length);
}

// Passed because libpng would otherwise install a default flush that takes the io pointer for a
// FILE.
void flushNothing(png_structp) {}

// Writes the image; libpng's errors longjmp back here, so it keeps to plain
// locals. False when libpng refused the layout.
bool writePng(const PngLayout* layout, png_structp png, png_infop info, png_bytep* rows, std::string* out) {
    // Returns 0 at first and non-zero when libpng jumps back, so it must precede the calls that
    // can fail. Bytes already in out stay there for pngFile to discard.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, out, appendToString, flushNothing);
    png_set_IHDR(png, info, layout->width, layout->height, layout->bitDepth, layout->colourType,
                 layout->interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!layout->palette.empty()) {
        png_color colours[256];
        const int count = static_cast<int>(layout->palette.size() / 3);
        for (int i = 0; i < count; ++i)
            colours[i] = png_color{layout->palette[3 * i], layout->palette[3 * i + 1], layout->palette[3 * i + 2]};
        png_set_PLTE(png, info, colours, count);
    }
    if (!layout->paletteAlpha.empty())
        png_set_tRNS(png, info, layout->paletteAlpha.data(), static_cast<int>(layout->paletteAlpha.size()), nullptr);
    if (layout->gamma > 0.0) png_set_gAMA(png, info, layout->gamma);
    png_write_info(png, info);
    // Makes the seven Adam7 passes by itself when the image is interlaced.
    png_write_image(png, rows);
    png_write_end(png, info);
    return true;
}

}  // namespace

std::string pngFile(const PngLayout& layout) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    const int channels = layout.colourType == PNG_COLOR_TYPE_RGB         ? 3
                         : layout.colourType == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                         : layout.colourType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                         : 1;
    // Samples below 8 bits are packed: 5 grey pixels of 2 bits take (10 + 7) / 8 = 2 bytes.
    const size_t rowBytes = (static_cast<size_t>(layout.width) * channels * layout.bitDepth + 7) / 8;
    std::vector<png_bytep> rows(layout.height);
    for (int y = 0; y < layout.height; ++y)
        rows[y] = const_cast<png_bytep>(layout.rows.data()) + rowBytes * y;
    std::string out;
    // The vector and the string live in this frame, above the setjmp, so a jump skips no
    // destructors.
    const bool written = writePng(&layout, png, info, rows.data(), &out);
    png_destroy_write_struct(&png, &info);
    return written ? out : std::string();
}

void setPngSize(std::string& png, std::uint32_t width, std::uint32_t height) {
    // Signature (8), IHDR length and type (8), then width and height.
    putBig32(png, 16, width);
    putBig32(png, 20, height);
    fixPngCrcs(png);
}

void fixPngCrcs(std::string& png) {
    size_t at = 8;
    while (at + 12 <= png.size()) {
        const std::uint32_t length = getBig32(png, at);
        // The loop condition makes the subtraction non-negative, and comparing this way round
        // keeps a huge length from wrapping.
        if (length > png.size() - at - 12) break;
        const auto* typeAndData = reinterpret_cast<const Bytef*>(png.data() + at + 4);
        // The checksum covers type and data but not the length. The IHDR chunk at 8 with length 13
        // has it at 29, and the next chunk starts at 33.
        putBig32(png, at + 8 + length, static_cast<std::uint32_t>(crc32(0, typeAndData, length + 4)));
        at += 12 + length;
    }
}

RgbPicture readPngRgb(const std::string& path) {
    RgbPicture picture;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return picture;
    image.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return picture;
    // Filled in only after a complete read, so a failure part-way still returns 0 x 0.
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    picture.rgb = std::move(rgb);
    return picture;
}

}  // namespace qvtest
