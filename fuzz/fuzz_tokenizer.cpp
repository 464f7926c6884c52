// Fuzz target: the script tokenizer on raw bytes, walked as the script
// readers walk a file: every block, optional reads of the script keys, then
// required reads of the block's own quoted words until one is fatal.
#include <climits>
#include <cstring>
#include <vector>

#include "fuzz/harness.h"
#include "script/parse.h"

namespace {

const char* const kKeys[] = {
    "\"MainLayer\"", "\"NumOfLayers\"", "\"Layer0\"",    "\"Material0\"", "\"Alpha_line_0\"", "\"Abeg_val_0\"",
    "\"classname\"", "\"filename\"",    "\"name\"",      "\"origin\"",    "\"clearcolor\"",   "\"FrameRange_0\"",
    "\"MatName\"",   "\"Ambient\"",     "\"MatFrames\"", "\"Frame0\"",    "\"Textured\"",     "\"\"",
};

// Each key read as one kind (every kind shares the key search, which is
// where the time goes).
void optionalReads(const Parser& parser, const char* block, int length) {
    int kind = 0;
    for (const char* key : kKeys) {
        switch (kind++ % 4) {
            case 0: parser.readVector(key, false, block, length); break;
            case 1: parser.readFloat(key, false, block, length); break;
            case 2: parser.readFlag(key, false, block, length); break;
            default:
                if (char* text = parser.readText(key, false, block, length)) {
                    if (static_cast<int>(std::strlen(text)) > length) __builtin_trap();
                    trackedFree(text, __LINE__, "fuzz");
                }
                break;
        }
    }
    FrameRangeList ranges = parser.readFrameRanges(block, length);
    isFrameActive(ranges, 50.0f);
    releaseFrameRanges(ranges);
}

// Required reads of the first quoted words of the block, each as the kind
// its place chooses.
void requiredReads(const Parser& parser, const char* block, int length) {
    const char* end = block + length;
    const char* cursor = block;
    for (int read = 0; read < 8; ++read) {
        const char* open = static_cast<const char*>(std::memchr(cursor, '"', end - cursor));
        if (!open) return;
        const char* close = static_cast<const char*>(std::memchr(open + 1, '"', end - open - 1));
        if (!close) return;
        std::string key(open, close + 1);
        switch (read % 4) {
            case 0: parser.readVector(key.c_str(), true, block, length); break;
            case 1: parser.readFloat(key.c_str(), true, block, length); break;
            case 2: parser.readFlag(key.c_str(), true, block, length); break;
            default: trackedFree(parser.readText(key.c_str(), true, block, length), __LINE__, "fuzz"); break;
        }
        cursor = close + 1;
    }
}

void walk(const char* text, int size) {
    Parser parser;
    const char* cursor = text;
    int remaining = size;
    int length = 0;
    std::vector<std::pair<const char*, int>> blocks;
    while (remaining > 0) {
        const char* block = parser.nextBlock(cursor, remaining, length);
        if (!block) break;
        optionalReads(parser, block, length);
        blocks.emplace_back(block, length);
        cursor = block + length;
        remaining = size - static_cast<int>(cursor - text);
    }
    for (auto [block, blockLength] : blocks) requiredReads(parser, block, blockLength);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::initHarness(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > INT_MAX) return 0;
    // An exact-size copy: any read past the script is outside the allocation.
    std::vector<char> text(data, data + size);
    fuzz::runInput([&] { walk(text.data(), static_cast<int>(size)); });
    return 0;
}
