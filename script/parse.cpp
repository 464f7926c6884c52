// Script reading: the quoted key/value syntax every data file shares, its
// typed value readers, frame-range lists and the layout file reader.
#include "script/parse.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/datapath.h"

namespace {

constexpr const char* kModule = "parse";
// Every tokenizer failure reaches the reporter under this number; the check
// number inside the message tells which check failed.
constexpr int kReportLine = 174;

constexpr int kCannotOpenCheck = 1074;
constexpr int kBlockCommentCheck = 1033;
constexpr int kBlockUnclosedCheck = 1042;

// What went wrong in a typed read. The check tables below are indexed by it.
enum Fault {
    kNone,
    kNoValues,             // at most one character between the braces
    kKeyCommentOpen,       // key search: comment without line feed
    kKeySkipAtEnd,         // key search: a skipped comment or block ends the area
    kNestedOpen,           // key search: nested block cannot be closed
    kKeyNotFound,          // key would run past the end
    kKeyWithoutValue,      // nothing after the key
    kValueCommentOpen,     // value search: comment without line feed
    kNoOpener,             // no opener before the end
    kOpenerAtEnd,          // opener at the very end
    kBlanksToEnd,          // blanks run to the end
    kBadValues,            // "//" or line feed inside the value
    kNoNumber,             // no number converts
    kTokenToEnd,           // number token runs to the end
    kLastTokenToEnd,       // third number of a vector runs to the end
    kTextToEnd,            // text runs to the end without a closer
    kTrailingBlanksToEnd,  // blanks after the number run to the end
    kNotClosed,            // value not closed by the closer
    kNotAFlag,             // flag neither 0 nor 1
    kFaultCount
};

const char* const kFaultMessages[kFaultCount] = {
    "",
    "Parser::Token have no values !",
    "Parser::Unexpected end of token !",
    "Parser::Unexpected end of token !",
    "Parser::Bad token found !",
    "Parser::Key not found !",
    "Parser::Key have no values !",
    "Parser::Unexpected end of token !",
    "Parser::Unexpected end of token !",
    "Parser::Unexpected end of token !",
    "Parser::Unexpected end of token !",
    "Parser::Bad values !",
    "Parser::Bad values in token !",
    "Parser::Unexpected end of token !",
    "Parser::Unexpected end of token !",
    "Parser::Unexpected end of token !",
    "Parser::Unexpected end of token !",
    "Parser::Syntax error !",
    "Parser::Invalid value [0 or 1 only] !",
};

// Check numbers of each reader, by fault; 0 where a reader has no such check.
using CheckTable = int[kFaultCount];
constexpr CheckTable kVectorChecks = {0,   217, 232, 242, 256, 266, 286, 303, 313, 327,
                                      339, 348, 355, 366, 385, 0,   398, 409, 0};
constexpr CheckTable kFloatChecks = {0,   451, 466, 476, 490, 499, 519, 536, 546, 560,
                                     570, 579, 586, 599, 0,   0,   612, 623, 0};
constexpr CheckTable kFlagChecks = {0,   646, 661, 671, 684, 693, 713, 730, 740, 754,
                                    764, 773, 780, 793, 0,   0,   806, 817, 824};
constexpr CheckTable kTextChecks = {0,   847, 863, 873, 886, 895, 915, 932, 942, 956,
                                    0,   974, 0,   0,   0,   967, 0,   0,   0};

// ---------------------------------------------------------------- character tests

bool isCommentAt(const char* p, const char* end) { return end - p >= 2 && p[0] == '/' && p[1] == '/'; }
bool isOpenerAt(const char* p, const char* end) { return end - p >= 2 && p[0] == '"' && p[1] == '<'; }
bool isCloserAt(const char* p, const char* end) { return end - p >= 2 && p[0] == '>' && p[1] == '"'; }

// The first line feed in [p, end), or null.
const char* lineFeedIn(const char* p, const char* end) {
    if (p >= end) return nullptr;
    return static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
}

// White space that the C library's number conversions skip first.
bool isConversionSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Characters a C number conversion can take after its white space: signs,
// digits, letters (exponents, hexadecimal, "inf", "nan"), the point and the
// parentheses and underscore of "nan(...)".
bool isNumberChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' ||
           c == '-' || c == '.' || c == '(' || c == ')' || c == '_';
}

// The text at `p` that a number conversion could use, as its own zero-
// terminated string: converting it gives what converting the script text in
// place would, without reading past `end`.
std::string numberText(const char* p, const char* end) {
    const char* q = p;
    while (q < end && isConversionSpace(*q)) ++q;
    while (q < end && isNumberChar(*q)) ++q;
    return std::string(p, q);
}

// The brace that closes the block opened at `open`, searching before `end`
// and skipping comments; null when there is none. `commentOpen` tells
// whether the search stopped at a comment without a line feed.
const char* matchingBrace(const char* open, const char* end, bool& commentOpen) {
    commentOpen = false;
    int depth = 0;
    const char* p = open;
    while (p < end) {
        if (isCommentAt(p, end)) {
            const char* lineFeed = lineFeedIn(p + 2, end);
            if (!lineFeed) {
                commentOpen = true;
                return nullptr;
            }
            p = lineFeed + 1;
            continue;
        }
        if (*p == '{') {
            ++depth;
        } else if (*p == '}') {
            if (--depth == 0) return p;
        }
        ++p;
    }
    return nullptr;
}

// One typed read in progress. The search area of a block starts after its
// opening brace and is length - 2 characters long. Each step returns false
// once it fails, with `fault` and the position `at` where it failed.
class ValueScan {
public:
    ValueScan(const char* block, int length) : at(block), block_(block) {
        if (length - 2 > 0) {
            begin_ = block + 1;
            end_ = block + length - 1;
        } else {
            begin_ = end_ = block;
        }
    }

    Fault fault = kNone;
    const char* at;               // scan position, or where the read failed
    const char* value = nullptr;  // first character after the opener

    // Finds `key` outside comments and nested blocks, then the first opener
    // after it. Succeeds with `at` and `value` on the character after the opener.
    bool findValue(const char* key) {
        if (begin_ == end_) return failAt(kNoValues, block_);
        std::size_t keyLength = std::strlen(key);
        const char* p = begin_;
        for (;;) {
            if (p >= end_) return failAt(kKeyNotFound, block_);
            if (isCommentAt(p, end_)) {
                const char* lineFeed = lineFeedIn(p + 2, end_);
                if (!lineFeed) return failAt(kKeyCommentOpen, p);
                if (lineFeed + 1 >= end_) return failAt(kKeySkipAtEnd, p);
                p = lineFeed + 1;
                continue;
            }
            if (*p == '{') {
                bool commentOpen;
                const char* close = matchingBrace(p, end_, commentOpen);
                if (!close) return failAt(kNestedOpen, p);
                if (close + 1 >= end_) return failAt(kKeySkipAtEnd, p);
                p = close + 1;
                continue;
            }
            if (static_cast<std::size_t>(end_ - p) < keyLength) return failAt(kKeyNotFound, block_);
            if (std::memcmp(p, key, keyLength) == 0) break;
            ++p;
        }
        const char* keyAt = p;
        p += keyLength;
        if (p >= end_) return failAt(kKeyWithoutValue, keyAt);
        while (p < end_) {
            if (isCommentAt(p, end_)) {
                const char* lineFeed = lineFeedIn(p + 2, end_);
                if (!lineFeed) return failAt(kValueCommentOpen, p);
                p = lineFeed + 1;
                continue;
            }
            if (isOpenerAt(p, end_)) {
                if (p + 2 >= end_) return failAt(kOpenerAtEnd, p);
                value = at = p + 2;
                return true;
            }
            ++p;
        }
        return failAt(kNoOpener, keyAt);
    }

    // One number token converted with "%f": blanks, the number, then the rest
    // of the token up to a blank (or also the closer when `closerEnds`).
    // `runOut` is the fault when the token reaches the end of the area.
    bool realNumber(float& number, bool closerEnds, Fault runOut) {
        if (!tokenStart()) return false;
        std::string digits = numberText(at, end_);
        char* stop = nullptr;
        number = std::strtof(digits.c_str(), &stop);
        if (stop == digits.c_str()) return failAt(kNoNumber, at);
        return skipToken(closerEnds, runOut);
    }

    // As realNumber with "%i" (so 0x.. is hexadecimal and 0.. octal); the
    // token always ends at a blank or the closer.
    bool wholeNumber(long& number) {
        if (!tokenStart()) return false;
        std::string digits = numberText(at, end_);
        char* stop = nullptr;
        number = std::strtol(digits.c_str(), &stop, 0);
        if (stop == digits.c_str()) return failAt(kNoNumber, at);
        return skipToken(true, kTokenToEnd);
    }

    // Blanks, then the closer.
    bool closer() {
        while (at < end_ && *at == ' ') ++at;
        if (at >= end_) return failAt(kTrailingBlanksToEnd, at);
        if (!isCloserAt(at, end_)) return failAt(kNotClosed, at);
        return true;
    }

    // Walks to the first closer; `at` ends on it.
    bool text() {
        for (const char* p = at; p < end_; ++p) {
            if (isCloserAt(p, end_)) {
                at = p;
                return true;
            }
            if (*p == '\n' || isCommentAt(p, end_)) return failAt(kBadValues, p);
        }
        return failAt(kTextToEnd, value);
    }

    bool failAt(Fault what, const char* where) {
        fault = what;
        at = where;
        return false;
    }

private:
    bool tokenStart() {
        while (at < end_ && *at == ' ') ++at;
        if (at >= end_) return failAt(kBlanksToEnd, at);
        if (*at == '\n' || isCommentAt(at, end_)) return failAt(kBadValues, at);
        return true;
    }

    bool skipToken(bool closerEnds, Fault runOut) {
        const char* p = at;
        while (p < end_ && *p != ' ' && !(closerEnds && isCloserAt(p, end_))) ++p;
        if (p >= end_) return failAt(runOut, at);
        at = p;
        return true;
    }

    const char* block_;
    const char* begin_;
    const char* end_;
};

// Caps at 1, then raises to 0.
float clampUnit(float value) {
    if (value > 1.0f) value = 1.0f;
    if (value < 0.0f) value = 0.0f;
    return value;
}

// A quoted key made of `name` and a layer index, e.g. "\"Layer3\"".
struct LayerKey {
    LayerKey(const char* name, int index) { std::snprintf(text, sizeof text, "\"%s%i\"", name, index); }
    char text[40];
};

void freeText(char* text) {
    if (text) trackedFree(text, __LINE__, kModule);
}

}  // namespace

ScriptText::~ScriptText() {
    if (text_) trackedFree(text_, __LINE__, kModule);
}

// ---------------------------------------------------------------- frame ranges

int isFrameActive(const FrameRangeList& list, float frame) {
    if (!list.head) return 1;
    for (const FrameRange* range = list.head; range; range = range->next)
        if (frame >= range->begin && (range->end < 0.0f || frame < range->end)) return 1;
    return 0;
}

void releaseFrameRanges(FrameRangeList& list) {
    while (FrameRange* range = list.head) {
        list.head = range->next;
        delete range;
    }
}

// ---------------------------------------------------------------- layouts

void releaseLayoutScript(LayoutScript& layout) {
    for (int i = 0; i < layout.layerCount; ++i) {
        if (layout.layerScripts) freeText(layout.layerScripts[i]);
        if (layout.layerMaterials) freeText(layout.layerMaterials[i]);
    }
    if (layout.layerScripts) trackedFree(layout.layerScripts, __LINE__, kModule);
    if (layout.layerMaterials) trackedFree(layout.layerMaterials, __LINE__, kModule);
    freeText(layout.mainLayer);
    layout = {nullptr, -1, nullptr, nullptr};
}

// ---------------------------------------------------------------- parser

Parser::~Parser() {
    if (buffer_) trackedFree(buffer_, __LINE__, kModule);
}

bool Parser::loadFile(const char* name, bool mustExist, int readErrorCheck) {
    if (buffer_) trackedFree(buffer_, __LINE__, kModule);
    buffer_ = nullptr;
    size_ = 0;
    std::snprintf(name_, sizeof name_, "%s", name ? name : "");

    FILE* file = openDataFile(name ? name : "", "rb");
    if (!file) {
        if (mustExist) {
            noteFaultPlace(name_, 0, -1, openFailureReason(errno));
            fail(kCannotOpenCheck, "Parser::Cannot open file !", nullptr, nullptr, nullptr);
        }
        return false;
    }
    // The size from the open file itself, and one unbuffered read of it: a
    // start-up reads about a hundred scripts, and seeking to the end and back
    // through a buffered stream costs several more system calls each.
    long size = -1;
    struct stat info;
    if (fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode)) size = static_cast<long>(info.st_size);
    std::setvbuf(file, nullptr, _IONBF, 0);
    // An empty file cannot deliver its one item and counts as a read error.
    char* buffer = nullptr;
    if (size >= 1 && size <= INT_MAX) {
        AllocationSubject subject(name_, 0, "the file is larger than the memory the player may take");
        buffer = static_cast<char*>(trackedAlloc(static_cast<int>(size), __LINE__, kModule));
    }
    bool read = buffer && std::fread(buffer, static_cast<std::size_t>(size), 1, file) == 1;
    std::fclose(file);
    if (!read) {
        noteFaultPlace(name_, 0, -1, size == 0 ? "the file is empty" : "the file cannot be read");
        fail(readErrorCheck, "Parser::File read error !", nullptr, nullptr, nullptr);
    }
    buffer_ = buffer;
    size_ = static_cast<int>(size);
    return true;
}

void Parser::appendText(const char* text, int size) {
    if (size <= 0) return;
    if (size > INT_MAX - size_) fatalError(__LINE__, kModule, "Out Of Memory !");
    char* joined = static_cast<char*>(trackedAlloc(size_ + size, __LINE__, kModule));
    if (size_ > 0) std::memcpy(joined, buffer_, static_cast<std::size_t>(size_));
    std::memcpy(joined + size_, text, static_cast<std::size_t>(size));
    if (buffer_) trackedFree(buffer_, __LINE__, kModule);
    buffer_ = joined;
    size_ += size;
}

const char* Parser::nextBlock(const char* cursor, int remaining, int& length) const {
    length = 0;
    if (!cursor || remaining <= 0) return nullptr;
    const char* end = cursor + remaining;
    const char* p = cursor;
    while (p < end && *p != '{') {
        if (isCommentAt(p, end)) {
            const char* lineFeed = lineFeedIn(p + 2, end);
            if (!lineFeed) return nullptr;
            p = lineFeed + 1;
        } else {
            ++p;
        }
    }
    if (p >= end) return nullptr;
    bool commentOpen;
    const char* close = matchingBrace(p, end, commentOpen);
    if (!close) {
        if (commentOpen)
            fail(kBlockCommentCheck, "Parser::Unexpected end of file !", nullptr, p, p);
        fail(kBlockUnclosedCheck, "Parser::Unexpected end of file !", nullptr, p, p);
    }
    length = static_cast<int>(close - p);
    return p;
}

Vector3 Parser::readVector(const char* key, bool required, const char* block, int length) const {
    ValueScan scan(block, length);
    Vector3 value = {0.0f, 0.0f, 0.0f};
    if (scan.findValue(key) && scan.realNumber(value.x, false, kTokenToEnd) &&
        scan.realNumber(value.y, false, kTokenToEnd) && scan.realNumber(value.z, true, kLastTokenToEnd) &&
        scan.closer())
        return value;
    if (required) fail(kVectorChecks[scan.fault], kFaultMessages[scan.fault], key, block, scan.at);
    return {0.0f, 0.0f, 0.0f};
}

float Parser::readFloat(const char* key, bool required, const char* block, int length) const {
    ValueScan scan(block, length);
    float value = 0.0f;
    if (scan.findValue(key) && scan.realNumber(value, true, kTokenToEnd) && scan.closer()) return value;
    if (required) fail(kFloatChecks[scan.fault], kFaultMessages[scan.fault], key, block, scan.at);
    return 0.0f;
}

int Parser::readFlag(const char* key, bool required, const char* block, int length) const {
    ValueScan scan(block, length);
    long value = 0;
    if (scan.findValue(key) && scan.wholeNumber(value) && scan.closer()) {
        if (value == 0 || value == 1) return static_cast<int>(value);
        scan.failAt(kNotAFlag, scan.value);
    }
    if (required) fail(kFlagChecks[scan.fault], kFaultMessages[scan.fault], key, block, scan.at);
    return 0;
}

char* Parser::readText(const char* key, bool required, const char* block, int length) const {
    ValueScan scan(block, length);
    if (scan.findValue(key) && scan.text()) {
        int textLength = static_cast<int>(scan.at - scan.value);
        // Zero-filled, so the copy is terminated.
        char* text = static_cast<char*>(trackedAlloc(textLength + 1, __LINE__, kModule));
        std::memcpy(text, scan.value, static_cast<std::size_t>(textLength));
        return text;
    }
    if (required) fail(kTextChecks[scan.fault], kFaultMessages[scan.fault], key, block, scan.at);
    return nullptr;
}

FrameRangeList Parser::readFrameRanges(const char* block, int length) const {
    FrameRangeList list = {nullptr};
    for (int i = 0;; ++i) {
        char key[32];
        std::snprintf(key, sizeof key, "\"FrameRange_%i\"", i);
        Vector3 range = readVector(key, false, block, length);
        if (range.x == 0.0f && range.y == 0.0f && range.z == 0.0f) break;
        FrameRange* node = new (__LINE__, kModule) FrameRange();
        node->begin = range.x;
        node->end = range.y;
        node->next = list.head;
        list.head = node;
    }
    return list;
}

LayoutScript Parser::readLayout(const char* fileName, AlphaLine* alphaSlots) {
    LayoutScript layout = {nullptr, -1, nullptr, nullptr};
    Parser parser;
    if (!parser.loadFile(fileName, false, kReadErrorLayout)) return layout;
    int length = 0;
    const char* block = parser.nextBlock(parser.text(), parser.size(), length);
    if (!block) return layout;

    layout.mainLayer = parser.readText("\"MainLayer\"", true, block, length);
    // Rounded: plus 0.5, then truncated. Compared as a float so that huge or
    // undefined counts never reach the integer conversion.
    const char* countKey = "\"NumOfLayers\"";
    float count = parser.readFloat(countKey, false, block, length) + 0.5f;
    if (!(count >= 1.0f)) return layout;
    if (count >= kMaxLayoutLayers + 1) {
        parser.logFailure(countKey, block, block);
        fatalError(__LINE__, kModule, "Bad value !");
    }
    layout.layerCount = static_cast<int>(count);
    layout.layerScripts = trackedArray<char*>(layout.layerCount, __LINE__, kModule);
    layout.layerMaterials = trackedArray<char*>(layout.layerCount, __LINE__, kModule);
    for (int i = 0; i < layout.layerCount; ++i) {
        layout.layerScripts[i] = parser.readText(LayerKey("Layer", i).text, true, block, length);
        layout.layerMaterials[i] = parser.readText(LayerKey("Material", i).text, true, block, length);
        AlphaLine& alpha = alphaSlots[i];
        int ramp = parser.readFlag(LayerKey("Alpha_line_", i).text, false, block, length);
        alpha.enabled = ramp ? 1.0f : 0.0f;
        if (!ramp) continue;
        alpha.beginValue = clampUnit(parser.readFloat(LayerKey("Abeg_val_", i).text, true, block, length));
        alpha.beginFrame = parser.readFloat(LayerKey("Abeg_frame_", i).text, true, block, length);
        alpha.endValue = clampUnit(parser.readFloat(LayerKey("Aend_val_", i).text, true, block, length));
        alpha.endFrame = parser.readFloat(LayerKey("Aend_frame_", i).text, true, block, length);
    }
    return layout;
}

void Parser::logFailure(const char* key, const char* block, const char* at) const {
    if (!at) {
        logMessage("\n DEBUG: Parser failed on file [%s]%s%s ", name_, key ? ", key " : "", key ? key : "");
        return;
    }
    // Positions inside the loaded file are counted from its start, others
    // from the block they were found in.
    const int fileLine = lineAt(at);
    const bool inFile = fileLine > 0;
    const char* base = inFile ? buffer_ : block;
    const int line = inFile ? fileLine : 1 + static_cast<int>(std::count(block, at, '\n'));
    logMessage("\n DEBUG: Parser failed on file [%s], key %s, at byte %ld (line %i) of the %s ", name_,
               key ? key : "-", static_cast<long>(at - base), line, inFile ? "file" : "block");
    // A block from elsewhere has no line of this file.
    const std::string reason = key ? std::string("key ") + key : std::string();
    noteFaultPlace(name_, inFile ? line : 0, -1, reason.c_str());
}

void Parser::failUnnamedFile(const char* namingFile, const char* key) {
    Parser naming;
    std::snprintf(naming.name_, sizeof naming.name_, "%s", namingFile ? namingFile : "");
    noteFaultPlace(naming.name_, 0, -1, (std::string("key ") + key + " names no file").c_str());
    naming.fail(kCannotOpenCheck, "Parser::Cannot open file !", key, nullptr, nullptr);
}

int Parser::lineAt(const char* at) const {
    auto address = [](const char* p) { return reinterpret_cast<std::uintptr_t>(p); };
    if (!at || !buffer_ || address(at) < address(buffer_) || address(at) > address(buffer_ + size_)) return 0;
    return 1 + static_cast<int>(std::count(static_cast<const char*>(buffer_), at, '\n'));
}

void Parser::fail(int check, const char* message, const char* key, const char* block, const char* at) const {
    logFailure(key, block, at);
    char text[128];
    std::snprintf(text, sizeof text, " %s -- line %i ", message, check);
    fatalError(kReportLine, kModule, text);
}
