// XM extent: the walk over an XM module's headers that adds up the bytes
// each part asks for.
#include "platform/xm_extent.h"

#include <cstdio>

namespace {

// Measures how many bytes an XM module asks for by following the sizes stored in its own headers.
// xmExtent moves one offset from the song header over the patterns and then the instruments, and
// asks Reader::has before it reads a field. The first part that does not fit ends the walk through
// cut, so needed is then only a lower bound for the whole file.
constexpr long kHeaderSizeAt = 60;
constexpr long kPatternCountAt = 70;
constexpr long kInstrumentCountAt = 72;
constexpr long kSampleHeaderBytes = 40;

struct Reader {
    const unsigned char* data;
    long size;

    // u16 and u32 do not check the range themselves, so a has call must cover their bytes first.
    // The sum is made in long long, where a 32-bit size from the file cannot overflow it.
    bool has(long long at, long long bytes) const { return at >= 0 && at + bytes <= size; }
    unsigned u16(long long at) const { return data[at] | (data[at + 1] << 8); }
    unsigned long u32(long long at) const {
        // The top byte is widened before the shift, since 128 << 24 does not fit a 32-bit int.
        return data[at] | (data[at + 1] << 8) | (data[at + 2] << 16) | (static_cast<unsigned long>(data[at + 3]) << 24);
    }
};

}  // namespace

XmExtent xmExtent(const unsigned char* data, long size) {
    XmExtent extent{0, ""};
    const Reader in{data, size};
    // The part `what` ("pattern", ...) number `index` of `count` is cut; the
    // whole file needs at least `needed` bytes.
    auto cut = [&](long long needed, const char* what, unsigned index, unsigned count) {
        extent.needed = needed;
        if (count)
            std::snprintf(extent.missing, sizeof extent.missing, "%s %u of %u", what, index, count);
        else
            std::snprintf(extent.missing, sizeof extent.missing, "%s", what);
        return extent;
    };
    if (!in.has(kInstrumentCountAt, 2)) return cut(kInstrumentCountAt + 2, "the song header", 0, 0);
    const unsigned patterns = in.u16(kPatternCountAt);
    const unsigned instruments = in.u16(kInstrumentCountAt);
    long long at = kHeaderSizeAt + static_cast<long long>(in.u32(kHeaderSizeAt));
    if (at > size) return cut(at, "the song header", 0, 0);

    for (unsigned p = 0; p < patterns; ++p) {
        // Header length (4), packing (1), rows (2), packed data size (2).
        if (!in.has(at, 9)) return cut(at + 9, "pattern", p + 1, patterns);
        // With at 336, a header length of 9 and 200 packed bytes the next pattern starts at 545.
        const long long next = at + in.u32(at) + in.u16(at + 7);
        if (next > size) return cut(next, "pattern", p + 1, patterns);
        at = next;
    }
    for (unsigned i = 0; i < instruments; ++i) {
        // Header size (4), name (22), type (1), sample count (2), then for
        // instruments with samples the sample header size (4).
        if (!in.has(at, 29)) return cut(at + 29, "instrument", i + 1, instruments);
        const long long headerEnd = at + in.u32(at);
        const unsigned samples = in.u16(at + 27);
        if (samples == 0) {
            if (headerEnd > size) return cut(headerEnd, "instrument", i + 1, instruments);
            at = headerEnd;
            continue;
        }
        if (!in.has(at, 33)) return cut(at + 33, "instrument", i + 1, instruments);
        long long sampleHeader = in.u32(at + 29);
        if (sampleHeader == 0) sampleHeader = kSampleHeaderBytes;
        long long cursor = headerEnd;
        // Sample headers stand together before the data, so lengths are summed while cursor passes
        // them: two samples of 100 and 50 bytes with 40-byte headers end 80 + 150 bytes after
        // headerEnd.
        long long sampleBytes = 0;
        for (unsigned s = 0; s < samples; ++s) {
            if (!in.has(cursor, 4) || cursor + sampleHeader > size)
                return cut(cursor + sampleHeader, "the sample headers of instrument", i + 1, instruments);
            sampleBytes += in.u32(cursor);
            cursor += sampleHeader;
        }
        if (cursor + sampleBytes > size)
            return cut(cursor + sampleBytes, "the sample data of instrument", i + 1, instruments);
        at = cursor + sampleBytes;
    }
    extent.needed = at;
    return extent;
}
