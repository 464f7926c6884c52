// Tests of the layout file reader: layer count rounding and limits, required
// keys per layer, alpha ramps and what happens without a file or block.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "diag/misc.h"
#include "script/parse.h"
#include "support/test_util.h"

using qvtest::readFile;
using qvtest::ScopedTempDir;
using qvtest::writeFile;

namespace {

// Settings of layers 0 .. count - 1 without alpha ramps.
std::string layerSettings(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        std::string n = std::to_string(i);
        // For i = 1 this adds "Layer1" with "<layer1.scn>" and "Material1" with "<Screen1>", so a
        // reader that mixes up indices returns text of the wrong layer.
        text += " \"Layer" + n + "\" \"<layer" + n + ".scn>\"\n \"Material" + n + "\" \"<Screen" + n + ">\"\n";
    }
    return text;
}

// Puts the settings into a single block that already holds the main layer. An empty string
// therefore still gives a layout with a main layer but no layer count.
std::string layoutFile(const std::string& settings) {
    return "// layout\n{\n \"MainLayer\" \"<main.scn>\"\n" + settings + "}\n";
}

class LayoutTest : public ::testing::Test {
protected:
    ScopedTempDir dir;
    AlphaLine slots[16] = {};
};

using LayoutDeathTest = LayoutTest;

// The empty state is a count of -1, not 0, with both arrays null. The main layer is left to the
// caller because it differs: null without a file or block, but set when only the layer count is
// too small.
void expectNoLayers(const LayoutScript& layout) {
    EXPECT_EQ(layout.layerCount, -1);
    EXPECT_EQ(layout.layerScripts, nullptr);
    EXPECT_EQ(layout.layerMaterials, nullptr);
}

TEST_F(LayoutTest, MissingFileOrFileWithoutBlockGivesNothing) {
    // Neither layout is released in this test, so the equal count at the end also shows that a
    // read without a block hands nothing to the caller.
    int before = allocLiveCount();
    LayoutScript layout = Parser::readLayout("missing.lay", slots);
    EXPECT_EQ(layout.mainLayer, nullptr);
    expectNoLayers(layout);

    // Key and value are well formed here; only the braces are absent, so the null main layer comes
    // from the missing block.
    writeFile("noblock.lay", "\"MainLayer\" \"<main.scn>\" // no braces");
    layout = Parser::readLayout("noblock.lay", slots);
    EXPECT_EQ(layout.mainLayer, nullptr);
    expectNoLayers(layout);
    EXPECT_EQ(allocLiveCount(), before);  // the file buffer is freed
}

TEST_F(LayoutTest, CountsThatRoundBelowOneGiveNoLayers) {
    // The null entry stands for a file without the key. 0.4 rounds to 0, and NaN and minus
    // infinity also give no layers instead of a fatal error, unlike plus infinity in
    // MalformedLayoutsAreFatal.
    const char* counts[] = {nullptr, "<0>", "<0.4>", "<-3>", "<nan>", "<-inf>"};
    for (const char* count : counts) {
        std::string settings = count ? std::string(" \"NumOfLayers\" \"") + count + "\"\n" : "";
        writeFile("layout.lay", layoutFile(settings));
        LayoutScript layout = Parser::readLayout("layout.lay", slots);
        ASSERT_NE(layout.mainLayer, nullptr);
        EXPECT_STREQ(layout.mainLayer, "main.scn");
        expectNoLayers(layout);
        // Even without layers the layout holds the text of its main layer, so it has to be
        // released in each pass.
        releaseLayoutScript(layout);
    }
}

TEST_F(LayoutTest, CountIsRoundedAndEachLayerReadInOrder) {
    // Halves go up: 0.5 gives 1, where rounding to even would give 0. 15.4 gives 15, the highest
    // count tested that is accepted.
    struct Case {
        const char* count;
        int layers;
    } cases[] = {{"<0.5>", 1}, {"<1.5>", 2}, {"<15.4>", 15}};
    for (const Case& c : cases) {
        // Settings for 16 layers are present in each case, so the count alone decides how many are
        // read; with 15.4 the last read is layer 14 and the entries of layer 15 are ignored.
        writeFile("layout.lay", layoutFile(std::string(" \"NumOfLayers\" \"") + c.count + "\"\n" + layerSettings(16)));
        // Taken after the file is written and before the read, so the comparison below covers just
        // the read and its release.
        int before = allocLiveCount();
        LayoutScript layout = Parser::readLayout("layout.lay", slots);
        ASSERT_EQ(layout.layerCount, c.layers) << c.count;
        for (int i = 0; i < c.layers; ++i) {
            // The expected side is a std::string, so this compares the characters and not
            // pointers.
            EXPECT_EQ(layout.layerScripts[i], "layer" + std::to_string(i) + ".scn");
            EXPECT_EQ(layout.layerMaterials[i], "Screen" + std::to_string(i));
        }
        releaseLayoutScript(layout);
        EXPECT_EQ(layout.mainLayer, nullptr);
        EXPECT_EQ(allocLiveCount(), before) << c.count;
    }
}

TEST_F(LayoutTest, AlphaRampsAreClampedAndOnlyReadWhenEnabled) {
    // Sentinels show which fields the reader writes.
    for (AlphaLine& slot : slots) slot = {7.0f, 7.0f, 7.0f, 7.0f, 7.0f};
    const std::string settings =
        " \"NumOfLayers\" \"<3>\"\n" + layerSettings(4) +
        " \"Alpha_line_0\" \"<1>\" \"Abeg_val_0\" \"<1.5>\" \"Abeg_frame_0\" \"<10>\"\n"
        " \"Aend_val_0\" \"<-0.2>\" \"Aend_frame_0\" \"<40>\"\n"
        // Layer 1 has ramp keys but no ramp; they stay unread.
        " \"Alpha_line_1\" \"<0>\" \"Abeg_val_1\" \"<0.5>\" \"Abeg_frame_1\" \"<1>\"\n"
        // Layer 2 has no ramp flag at all; layer 3 lies beyond the count.
        " \"Alpha_line_3\" \"<1>\" \"Abeg_val_3\" \"<0.5>\"\n";
    writeFile("layout.lay", layoutFile(settings));
    LayoutScript layout = Parser::readLayout("layout.lay", slots);
    ASSERT_EQ(layout.layerCount, 3);
    // The values are clamped to 0..1, so 1.5 becomes 1 and -0.2 becomes 0, while the frames 10 and
    // 40 are taken over as they are.
    EXPECT_EQ(slots[0].enabled, 1.0f);
    EXPECT_EQ(slots[0].beginValue, 1.0f);
    EXPECT_EQ(slots[0].beginFrame, 10.0f);
    EXPECT_EQ(slots[0].endValue, 0.0f);
    EXPECT_EQ(slots[0].endFrame, 40.0f);
    // A flag of 0 and a missing flag both store 0 in enabled and leave the other four fields at
    // their old 7. Code that uses a slot must therefore check enabled before it reads the ramp.
    for (int i : {1, 2}) {
        EXPECT_EQ(slots[i].enabled, 0.0f) << i;
        EXPECT_EQ(slots[i].beginValue, 7.0f) << i;
        EXPECT_EQ(slots[i].beginFrame, 7.0f) << i;
        EXPECT_EQ(slots[i].endValue, 7.0f) << i;
        EXPECT_EQ(slots[i].endFrame, 7.0f) << i;
    }
    // With a count of 3 the last slot touched is slot 2, so this one keeps its sentinel although
    // the file sets its flag to 1.
    EXPECT_EQ(slots[3].enabled, 7.0f);
    releaseLayoutScript(layout);
}

TEST_F(LayoutTest, OnlyTheFirstBlockIsRead) {
    // The second block differs in both keys: reading it would change the main layer or give one
    // layer instead of none.
    writeFile("layout.lay", layoutFile("") + "{ \"MainLayer\" \"<other.scn>\" \"NumOfLayers\" \"<1>\" }\n");
    LayoutScript layout = Parser::readLayout("layout.lay", slots);
    EXPECT_STREQ(layout.mainLayer, "main.scn");
    expectNoLayers(layout);
    releaseLayoutScript(layout);
}

// Body of the death tests, run in a child process. A fatal error ends the child with status 1
// before the last line; the explicit exit turns a normal return into status 0, since a death test
// fails if its statement simply returns.
void readLayoutAndExit(const std::string& content) {
    writeFile("layout.lay", content);
    AlphaLine slots[16] = {};
    LayoutScript layout = Parser::readLayout("layout.lay", slots);
    releaseLayoutScript(layout);
    std::exit(0);
}

TEST_F(LayoutDeathTest, MalformedLayoutsAreFatal) {
    struct Case {
        const char* what;
        std::string content;
        // Expected error text, or null when the read must succeed.
        const char* pattern;
    } cases[] = {
        {"empty file", "", "ERROR:  Parser::File read error ! -- line 1823 "},
        {"no main layer in the first block", "{ \"NumOfLayers\" \"<0>\" }\n{ \"MainLayer\" \"<main.scn>\" }\n",
         "ERROR:  Parser::Key not found ! -- line 895 "},
        {"15.5 layers", layoutFile(" \"NumOfLayers\" \"<15.5>\"\n" + layerSettings(16)), "ERROR: Bad value !"},
        {"infinitely many layers", layoutFile(" \"NumOfLayers\" \"<inf>\"\n"), "ERROR: Bad value !"},
        {"material of layer 1 missing",
         layoutFile(" \"NumOfLayers\" \"<2>\"\n" + layerSettings(1) + " \"Layer1\" \"<layer1.scn>\"\n"),
         "ERROR:  Parser::Key not found ! -- line 895 "},
        {"ramp without end frame",
         layoutFile(" \"NumOfLayers\" \"<1>\"\n" + layerSettings(1) +
                    " \"Alpha_line_0\" \"<1>\" \"Abeg_val_0\" \"<0>\" \"Abeg_frame_0\" \"<0>\" \"Aend_val_0\" "
                    "\"<1>\"\n"),
         "ERROR:  Parser::Key not found ! -- line 499 "},
        {"ramp flag 2", layoutFile(" \"NumOfLayers\" \"<1>\"\n" + layerSettings(1) + " \"Alpha_line_0\" \"<2>\"\n"),
         nullptr},
    };
    // The 15.5 case rounds to 16 and supplies settings for all 16 layers, so its failure comes
    // from the limit on the count and not from a missing key. The second case has a main layer
    // only in its second block, which does not make up for the first.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.pattern)
            EXPECT_EXIT(readLayoutAndExit(c.content), ::testing::ExitedWithCode(1), c.pattern);
        else  // an optional flag that is not 0 or 1 reads as 0
            EXPECT_EXIT(readLayoutAndExit(c.content), ::testing::ExitedWithCode(0), "");
    }
    // The count failure names its key for the author.
    EXPECT_NE(readFile("program.log").find("\n DEBUG: Parser failed on file [layout.lay], key \"NumOfLayers\""),
              std::string::npos);
}

}  // namespace
