// Fuzz-style tests of the tokenizer: random and mutated scripts go through
// every reader; a reader may end the process with a fatal error, never with
// a memory fault, a hang or a leak. Meant to run under AddressSanitizer too.
#include <gtest/gtest.h>


#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "diag/misc.h"
#include "script/parse.h"
#include "support/fuzz_support.h"
#include "support/test_util.h"

// A sanitizer report ends a child with this status, which a fatal parser
// error (1) or a clean end (0) never gives.
extern "C" const char* __asan_default_options() { return "exitcode=86"; }
extern "C" const char* __ubsan_default_options() { return "exitcode=86"; }

using qvtest::readFile;
using qvtest::ScopedTempDir;
using qvtest::writeFile;

namespace {

const char* const kSeeds[] = {
    // layout
    "// layout of part one\n"
    "{\n"
    " \"MainLayer\"    \"<data\\main.scn>\"\n"
    " \"NumOfLayers\"  \"<2>\"\n"
    " \"Layer0\" \"<layer0.scn>\"  \"Material0\" \"<Screen0>\"\n"
    " \"Alpha_line_0\" \"<1>\" \"Abeg_val_0\" \"<0>\" \"Abeg_frame_0\" \"<10>\"\n"
    " \"Aend_val_0\" \"<1>\" \"Aend_frame_0\" \"<40.5>\"\n"
    " \"Layer1\" \"<layer1.scn>\"  \"Material1\" \"<Screen1>\"\n"
    "}\n",
    // scene script
    "{\n \"classname\" \"<engine>\"\n \"filename\" \"<scene.3ds>\"\n \"frameloop\" \"<300>\"\n"
    " \"clearcolor\" \"<0.1 0.2 -3e-1>\"\n \"shadowrender\" \"<0x1>\"\n}\n"
    "{ \"classname\" \"<HideByName>\" \"name\" \"<Box01>\"\n"
    "  \"FrameRange_0\" \"<0 100 0>\" \"FrameRange_1\" \"<200 -1 0>\" }\n"
    "// trailing comment without line feed",
    // material script
    "\n\n { \n \"MatName\"     \"<Mat #1>\"  \n \"Textured\"    \"<1>\"  \n \"BaseName\"    \"<TEX.JPG>\"  "
    "\n \"Ambient\"     \"<0.200000 0.200000 0.200000>\"  \n \"Alpha\"       \"<1.000000>\"  "
    "\n \"SourceAlpha\" \"<GL_SRC_ALPHA>\"  \n } \n\n",
    // comments, nesting and keys without values
    "text // { outside\n{ // } inside\n \"k\"\n \"origin\" \"<1 2 3>\" { \"k\" \"<9>\" }\n"
    " \"name\" \"< spaced text >\" \"flag\" \"<1.5>\"\n}\n{}{x}{ {} }",
    // frame list
    "{ \"MatFrames\" \"<2.5>\" \"Frame0\" \"<a.gif>\" \"Frame1\" \"<b.gif>\" \"Frame2\" \"<>\" }",
    // values at the edges of the search area
    "{\"k\" \"<1>\"}{\"k\" }{\"k\" \"<\n}{\"k\" \"<1 2 3>\"}{ \"k\" \"<nan(12) inf -0x1p3>\" \n}",
};

const char* const kKeys[] = {
    "\"k\"",          "\"MainLayer\"", "\"NumOfLayers\"", "\"Layer0\"",   "\"Material1\"",   "\"Alpha_line_0\"",
    "\"Abeg_val_0\"", "\"filename\"",  "\"name\"",        "\"origin\"",   "\"clearcolor\"",  "\"FrameRange_0\"",
    "\"flag\"",       "\"MatName\"",   "\"Ambient\"",     "\"Frame2\"",   "\"classname\"",   "\"\"",
    "\"",             "\"<",           "{",               "//",
};
constexpr int kKeyCount = sizeof kKeys / sizeof kKeys[0];

const std::vector<std::string> kTokens = {"{",  "}", "\"", "<",  ">",   "\"<", ">\"",  "//",   "\n",  " ", "0",
                               "1",  "-", ".",  "e",  "x",   "\t",  "inf",  "nan(", "0x",  "\r", "k",
                               "\"k\"", "{}", "  ", "1 2 3", "\"<1>\""};

std::string randomScript(std::mt19937& random) {
    static const char alphabet[] = "{}\"<>/ \n0123456789.-+exk\"<>{} \t";
    std::string text(random() % 200, ' ');
    for (char& c : text) c = alphabet[random() % (sizeof alphabet - 1)];
    return text;
}

std::string mutatedScript(std::mt19937& random) {
    return qvtest::mutateText(kSeeds[random() % (sizeof kSeeds / sizeof kSeeds[0])], random, kTokens, 16, 24);
}


// Every optional read of every key on the window of `text` starting at
// `block` with `length`: never fatal, so it runs in this process.
void optionalReads(const Parser& parser, const char* block, int length) {
    for (const char* key : kKeys) {
        parser.readVector(key, false, block, length);
        parser.readFloat(key, false, block, length);
        parser.readFlag(key, false, block, length);
        char* text = parser.readText(key, false, block, length);
        if (text) {
            EXPECT_LE(static_cast<int>(std::strlen(text)), length);
            trackedFree(text, __LINE__, "test");
        }
    }
    FrameRangeList ranges = parser.readFrameRanges(block, length);
    isFrameActive(ranges, 50.0f);
    releaseFrameRanges(ranges);
}

// The script walked the way the script readers walk a file: every block, its
// optional reads, then required reads of random keys until one is fatal.
void walkAndRequire(const Parser& parser, const char* text, int size, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::pair<const char*, int>> blocks;
    const char* cursor = text;
    int remaining = size;
    int length = 0;
    while (remaining > 0) {
        const char* block = parser.nextBlock(cursor, remaining, length);
        if (!block) break;
        blocks.emplace_back(block, length);
        optionalReads(parser, block, length);
        cursor = block + length;
        remaining = size - static_cast<int>(cursor - text);
    }
    for (int read = 0; read < 12 && !blocks.empty(); ++read) {
        auto [block, blockLength] = blocks[random() % blocks.size()];
        std::string key = kKeys[random() % kKeyCount];
        if (random() % 2) {
            // Half of the keys are quoted words of the block itself.
            const char* end = block + blockLength;
            const char* from = block + random() % blockLength;
            const char* open = static_cast<const char*>(std::memchr(from, '"', end - from));
            const char* close = open ? static_cast<const char*>(std::memchr(open + 1, '"', end - open - 1)) : nullptr;
            if (close) key.assign(open, close + 1);
        }
        switch (random() % 4) {
            case 0: parser.readVector(key.c_str(), true, block, blockLength); break;
            case 1: parser.readFloat(key.c_str(), true, block, blockLength); break;
            case 2: parser.readFlag(key.c_str(), true, block, blockLength); break;
            default: trackedFree(parser.readText(key.c_str(), true, block, blockLength), __LINE__, "test"); break;
        }
    }
}

class ParseFuzzTest : public ::testing::Test {
protected:
    ScopedTempDir dir;
};

TEST_F(ParseFuzzTest, RandomAndMutatedScriptsStayInBounds) {
    constexpr int kInputs = 1000;
    int ends[2] = {0, 0};  // children that ended cleanly, and with a fatal error
    for (int input = 0; input < kInputs; ++input) {
        std::mt19937 random(1000u + static_cast<unsigned>(input));
        std::string script = input % 3 == 0 ? randomScript(random) : mutatedScript(random);
        if (script.empty()) continue;
        // An exact-size copy: any read past the script is outside the allocation.
        int size = static_cast<int>(script.size());
        std::unique_ptr<char[]> text(new char[script.size()]);
        std::memcpy(text.get(), script.data(), script.size());
        Parser parser;

        // Optional reads on arbitrary windows are never fatal.
        int before = allocLiveCount();
        for (int window = 0; window < 4; ++window) {
            int start = static_cast<int>(random() % size);
            int length = static_cast<int>(random() % (size - start));
            optionalReads(parser, text.get() + start, length);
        }
        optionalReads(parser, text.get(), size - 1);
        ASSERT_EQ(allocLiveCount(), before) << "leak on input " << input;

        unsigned seed = static_cast<unsigned>(random());
        qvtest::ChildEnd end = qvtest::runInChild([&] { walkAndRequire(parser, text.get(), size, seed); }, false);
        ASSERT_NE(end.status, -1) << "input " << input << ": " << qvtest::printable(script) << "\n" << end.report;
        ++ends[end.status];
        if (input % 4 == 0) {
            writeFile("fuzz.lay", script);
            end = qvtest::runInChild([] {
                AlphaLine slots[16] = {};
                LayoutScript layout = Parser::readLayout("fuzz.lay", slots);
                releaseLayoutScript(layout);
            }, false);
            ASSERT_NE(end.status, -1) << "layout input " << input << ": " << qvtest::printable(script) << "\n" << end.report;
        }
    }
    // Both outcomes are common, so the inputs reach past the first failure.
    EXPECT_GT(ends[0], kInputs / 20);
    EXPECT_GT(ends[1], kInputs / 5);
}

}  // namespace
