// GIF decoder: the first image of a GIF file as one palette index per pixel
// plus the 256-entry RGB palette that the texture manager looks them up in.
#include "gfx/gifload.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "diag/misc.h"
#include "platform/datapath.h"

namespace {

constexpr const char* kModule = "gifload";
constexpr long kMaxFileSize = 64L << 20;
constexpr int kMaxCodes = 4096;        // 12-bit codes
constexpr int kStackSize = kMaxCodes + 1;
constexpr int kMaxCodeSize = 12;

// The whole file in memory and a read position.
struct ByteReader {
    const unsigned char* data;
    long size;
    long pos;

    bool has(long count) const { return size - pos >= count; }
    int byte() { return data[pos++]; }
    int word() {
        int value = data[pos] | (data[pos + 1] << 8);
        pos += 2;
        return value;
    }
};

// LZW codes packed least significant bit first into data sub-blocks of up
// to 255 bytes each.
struct BitReader {
    ByteReader* in;
    int blockLeft;       // bytes left in the current sub-block
    bool ended;          // the terminating empty sub-block or the file end was met
    unsigned int bits;   // bits read but not yet used, lowest first
    int bitCount;

    // Next byte of the sub-block chain, or -1 once the data has ended.
    int nextByte() {
        if (ended) return -1;
        if (blockLeft == 0) {
            if (!in->has(1)) return end();
            blockLeft = in->byte();
            if (blockLeft == 0) return end();
        }
        if (!in->has(1)) return end();
        --blockLeft;
        return in->byte();
    }

    int end() {
        ended = true;
        return -1;
    }

    // Next code of `size` bits, or -1 when the data ends before it.
    int code(int size) {
        while (bitCount < size) {
            int next = nextByte();
            if (next < 0) return -1;
            bits |= static_cast<unsigned int>(next) << bitCount;
            bitCount += 8;
        }
        int value = static_cast<int>(bits & ((1u << size) - 1));
        bits >>= size;
        bitCount -= size;
        return value;
    }
};

// Writes decoded indices into the image in stream order, placing the rows
// of an interlaced image in their four passes.
struct PixelWriter {
    unsigned char* pixels;
    int width;
    int height;
    bool interlaced;
    int x;
    int row;
    int pass;
    long long written;

    bool full() const { return written == static_cast<long long>(width) * height; }

    void put(unsigned char index) {
        pixels[static_cast<long long>(row) * width + x] = index;
        ++written;
        if (++x < width) return;
        x = 0;
        if (!interlaced) {
            ++row;
            return;
        }
        static const int kPassStart[4] = {0, 4, 2, 1};
        static const int kPassStep[4] = {8, 8, 4, 2};
        row += kPassStep[pass];
        while (row >= height && pass < 3) {
            ++pass;
            row = kPassStart[pass];
        }
    }
};

enum class LzwResult { Complete, EndedEarly, Corrupt };

// The code table and the output stack of one decode.
struct LzwTables {
    unsigned char suffix[kMaxCodes];
    unsigned short prefix[kMaxCodes];
    unsigned char stack[kStackSize];
};

// Decodes the LZW stream into `out`. Complete: the end code was read or the
// image is full (later data is ignored). EndedEarly: the data ran out with
// pixels still missing. Corrupt: a code no encoder can produce.
LzwResult decodeLzw(BitReader& bitsIn, int minCodeSize, LzwTables& t, PixelWriter& out) {
    const int clear = 1 << minCodeSize;
    const int endCode = clear + 1;
    const int firstFree = clear + 2;
    int codeSize = minCodeSize + 1;
    int limit = 1 << codeSize;
    int nextFree = firstFree;
    int previous = -1;  // -1: no string yet (stream start or after a clear)
    int firstChar = 0;

    while (!out.full()) {
        int code = bitsIn.code(codeSize);
        if (code < 0) return LzwResult::EndedEarly;
        if (code == endCode) return LzwResult::Complete;
        if (code == clear) {
            codeSize = minCodeSize + 1;
            limit = 1 << codeSize;
            nextFree = firstFree;
            previous = -1;
            continue;
        }
        if (previous < 0) {
            // The first code of a string table must be a root value.
            if (code >= clear) return LzwResult::Corrupt;
            out.put(static_cast<unsigned char>(code));
            previous = code;
            firstChar = code;
            continue;
        }
        if (code > nextFree) return LzwResult::Corrupt;

        const int incoming = code;
        int depth = 0;
        if (code == nextFree) {
            // The string being defined: the previous one plus its own first byte.
            t.stack[depth++] = static_cast<unsigned char>(firstChar);
            code = previous;
        }
        // Every entry's prefix is a lower code, so the walk ends at a root
        // within kMaxCodes steps; the bound keeps the stack safe regardless.
        while (code >= firstFree) {
            if (depth >= kStackSize - 1) return LzwResult::Corrupt;
            t.stack[depth++] = t.suffix[code];
            code = t.prefix[code];
        }
        t.stack[depth++] = static_cast<unsigned char>(code);
        firstChar = code;

        if (nextFree < kMaxCodes) {
            t.suffix[nextFree] = static_cast<unsigned char>(firstChar);
            t.prefix[nextFree] = static_cast<unsigned short>(previous);
            ++nextFree;
            if (nextFree == limit && codeSize < kMaxCodeSize) {
                ++codeSize;
                limit <<= 1;
            }
        }
        previous = incoming;

        while (depth > 0 && !out.full()) out.put(t.stack[--depth]);
    }
    return LzwResult::Complete;
}

// Skips a chain of data sub-blocks up to and including its empty block.
bool skipSubBlocks(ByteReader& in) {
    while (in.has(1)) {
        int length = in.byte();
        if (length == 0) return true;
        if (!in.has(length)) return false;
        in.pos += length;
    }
    return false;
}

// Copies a colour table of 2 << (packed & 7) entries into a zeroed palette.
bool readColourTable(ByteReader& in, int packed, unsigned char* palette) {
    int bytes = 3 * (2 << (packed & 7));
    if (!in.has(bytes)) return false;
    std::memset(palette, 0, 768);
    std::memcpy(palette, in.data + in.pos, bytes);
    in.pos += bytes;
    return true;
}

// Reads the whole file into a tracked buffer; null (with the fault place
// noted) when it cannot be read.
unsigned char* readWholeFile(const char* fileName, long& size) {
    FILE* file = openDataFile(fileName, "rb");
    if (!file) {
        noteFaultPlace(fileName, 0, -1, openFailureReason(errno));
        return nullptr;
    }
    unsigned char* data = nullptr;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        size = std::ftell(file);
        if (size > 0 && size <= kMaxFileSize && std::fseek(file, 0, SEEK_SET) == 0) {
            data = static_cast<unsigned char*>(trackedAlloc(static_cast<int>(size), __LINE__, kModule));
            if (std::fread(data, 1, size, file) != static_cast<size_t>(size)) {
                trackedFree(data, __LINE__, kModule);
                data = nullptr;
            }
        }
    }
    std::fclose(file);
    if (!data) {
        const char* reason = size == 0 ? "the file is empty"
                             : size > kMaxFileSize ? "the file is too large"
                                                   : "the file cannot be read";
        noteFaultPlace(fileName, 0, -1, reason);
    }
    return data;
}

// Walks the blocks after the screen descriptor up to the first image
// descriptor, skipping extensions. False when none comes before the data ends.
bool findImage(ByteReader& in) {
    while (in.has(1)) {
        int introducer = in.byte();
        if (introducer == 0x2c) return true;
        if (introducer != 0x21 || !in.has(1)) return false;
        in.byte();  // extension label
        if (!skipSubBlocks(in)) return false;
    }
    return false;
}

// Why a decode failed and the byte of the file where it went wrong.
struct GifFailure {
    const char* reason;  // null on success
    long at;
};

// Decodes the image of a file already in memory.
GifFailure decodeFromMemory(ByteReader& in, GifImage& image, unsigned char* palette) {
    const GifFailure endsEarly{"file ends early", in.size};
    if (!in.has(13)) return endsEarly;
    if (std::memcmp(in.data, "GIF89a", 6) != 0 && std::memcmp(in.data, "GIF87a", 6) != 0)
        return {"bad signature", 0};
    in.pos = 10;
    int screenPacked = in.byte();
    in.pos = 13;
    std::memset(palette, 0, 768);
    if ((screenPacked & 0x80) && !readColourTable(in, screenPacked, palette)) return endsEarly;

    if (!findImage(in)) return {"no image", in.pos > 0 ? in.pos - 1 : 0};
    if (!in.has(9)) return endsEarly;
    in.pos += 4;  // left and top position
    const long sizeAt = in.pos;
    int width = in.word();
    int height = in.word();
    int imagePacked = in.byte();
    long long pixelCount = static_cast<long long>(width) * height;
    if (pixelCount < 1 || pixelCount > kGifMaxPixels) return {"bad image size", sizeAt};
    if ((imagePacked & 0x80) && !readColourTable(in, imagePacked, palette)) return endsEarly;

    if (!in.has(1)) return endsEarly;
    int minCodeSize = in.byte();
    if (minCodeSize < 2 || minCodeSize > 9) return {"bad LZW code size", in.pos - 1};
    // A code takes at least minCodeSize + 1 bits and stands for at most
    // kMaxCodes pixels: a header asking for more than the rest of the file
    // could give is refused before the picture's memory is taken.
    const long long codes = (in.size - in.pos) * 8LL / (minCodeSize + 1) + 1;
    if (pixelCount > codes * kMaxCodes) return {"image larger than its data could fill", sizeAt};

    auto* pixels = static_cast<unsigned char*>(trackedAlloc(static_cast<int>(pixelCount), __LINE__, kModule));
    auto* tables = static_cast<LzwTables*>(trackedAlloc(sizeof(LzwTables), __LINE__, kModule));
    BitReader bitsIn{&in, 0, false, 0, 0};
    PixelWriter out{pixels, width, height, (imagePacked & 0x40) != 0, 0, 0, 0, 0};
    LzwResult result = decodeLzw(bitsIn, minCodeSize, *tables, out);
    trackedFree(tables, __LINE__, kModule);
    if (result != LzwResult::Complete) {
        trackedFree(pixels, __LINE__, kModule);
        // The byte holding the bad code or the early terminator, or the
        // file's end when the data ran out there.
        const long at = result == LzwResult::EndedEarly && !in.has(1) ? in.size : in.pos - 1;
        return {result == LzwResult::Corrupt ? "corrupt LZW data" : "image data ends early", at};
    }
    image.width = width;
    image.height = height;
    image.pixels = pixels;
    return {nullptr, 0};
}

}  // namespace

int decodeGif(const char* fileName, GifImage& image, unsigned char* palette) {
    image = GifImage{0, 0, nullptr};
    long size = 0;
    unsigned char* data = readWholeFile(fileName, size);
    if (!data) {
        logMessage("\n DEBUG: GIF %s: cannot read the file !", fileName);
        return 0;
    }
    ByteReader in{data, size, 0};
    const GifFailure failure = decodeFromMemory(in, image, palette);
    trackedFree(data, __LINE__, kModule);
    if (failure.reason) {
        logMessage("\n DEBUG: GIF %s: %s at byte %ld !", fileName, failure.reason, failure.at);
        noteFaultPlace(fileName, 0, failure.at, (std::string("bad GIF data (") + failure.reason + ")").c_str());
        return 0;
    }
    return 1;
}
