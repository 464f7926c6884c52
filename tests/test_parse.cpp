// Tests of the script tokenizer: file loading, block finding, the four typed
// readers with every check of their failure table, and frame-range lists.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "diag/misc.h"
#include "script/parse.h"
#include "support/test_util.h"

using qvtest::readFile;
using qvtest::ScopedTempDir;
using qvtest::writeFile;

namespace {

// The quotes are part of the key handed to the readers. A search for "k" with its quotes therefore
// cannot match inside "kk".
constexpr const char* kKey = "\"k\"";

// The values double as indexes into kReaderNames and FailureRow::checks, so a new reader must go
// before kReaderCount, and both arrays must keep this order.
enum Reader { kVector, kFloat, kFlag, kText, kReaderCount };
const char* const kReaderNames[kReaderCount] = {"vector", "float", "flag", "text"};

// EXPECT_EXIT takes a regular expression, while the messages hold characters such as the brackets
// in "[0 or 1 only]". Unescaped, those would be read as a character class and the pattern would
// not match the real text.
std::string escapeRegex(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (std::strchr("\\^$.|?*+()[]{}", c)) out += '\\';
        out += c;
    }
    return out;
}

// What the reporter writes to standard error for a tokenizer failure.
std::string fatalPattern(const std::string& message, int check) {
    return escapeRegex("ERROR:  " + message + " -- line " + std::to_string(check) + " ");
}

// Writes `script` as "script.txt", loads it and hands its first block to `use`.
template <typename Use>
void withFirstBlock(const std::string& script, Use use) {
    // The block pointer leads into text held by the local parser, so `use` must not keep it after
    // it returns. The ASSERT macros leave only this helper: the calling test goes on, and `use`
    // has then not run.
    writeFile("script.txt", script);
    Parser parser;
    ASSERT_TRUE(parser.loadFile("script.txt", true, Parser::kReadErrorScene));
    int length = 0;
    // `length` receives the distance from the opening to the closing brace, not the number of
    // characters: 1 for "{}" and 2 for "{x}". The readers expect the same measure.
    const char* block = parser.nextBlock(parser.text(), parser.size(), length);
    ASSERT_NE(block, nullptr);
    use(parser, block, length);
}

// Runs one read of `key` and tells whether it returned the reader's default.
bool readGivesDefault(const Parser& parser, Reader reader, const char* key, bool required, const char* block,
                      int length) {
    // A value that really is zero looks the same as a failed read here, so a script meant to tell
    // the two apart needs a nonzero value.
    switch (reader) {
        case kVector: {
            Vector3 v = parser.readVector(key, required, block, length);
            return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f;
        }
        case kFloat: return parser.readFloat(key, required, block, length) == 0.0f;
        case kFlag: return parser.readFlag(key, required, block, length) == 0;
        default: {
            // The caller owns the returned text and must free it with trackedFree. Null is the
            // default; an empty value "<>" gives an empty string instead, which does not count as
            // the default.
            char* text = parser.readText(key, required, block, length);
            if (text) trackedFree(text, __LINE__, "test");
            return text == nullptr;
        }
    }
}

// Meant to run as the statement of an EXPECT_EXIT. A failing required read ends the process inside
// the reader with code 1, so control comes back here only if the read succeeded, and code 0 then
// makes the expectation fail.
void requiredRead(const std::string& script, Reader reader) {
    withFirstBlock(script, [&](const Parser& parser, const char* block, int length) {
        readGivesDefault(parser, reader, kKey, true, block, length);
    });
    std::exit(0);  // only reached when the read did not fail
}

// gtest builds a new fixture for each test, and with it a new ScopedTempDir. The alias below gives
// the tests that expect an exit a suite name ending in DeathTest, which gtest runs before the
// other suites.
class ParseTest : public ::testing::Test {
protected:
    ScopedTempDir dir;
};

using ParseDeathTest = ParseTest;

// ---------------------------------------------------------------- failure table

// One script per row; every reader with a check number in the row fails on it
// with that number when the read is required. Key "k" throughout.
struct FailureRow {
    const char* what;
    // A whole script file; only its first block is read.
    const char* script;
    int checks[kReaderCount];  // vector, float, flag, text; 0: the row is not for that reader
    // Shared by all readers of the row. Where readers fail with different messages on the same
    // script, the script needs one row per message, with 0 for the readers that do not belong.
    const char* message;
};

// Many checks report this same text, so for them only the check number tells which one fired.
const char* const kEndOfToken = "Parser::Unexpected end of token !";

// Small differences in spacing choose the check, because the search area stops one character short
// of the closing brace. In "{ // c\n}" the line feed is that last character, so the comment
// appears to have no end (232 for vectors). In "{ // c\n }" the extra blank brings the line feed
// into the area, the comment ends properly and nothing is left after it (242). Keep blanks and
// line feeds exactly as they are when editing a row.
const FailureRow kFailureRows[] = {
    {"nothing between the braces", "{}", {217, 451, 646, 847}, "Parser::Token have no values !"},
    {"one character between the braces", "{x}", {217, 451, 646, 847}, "Parser::Token have no values !"},
    {"key search meets a comment without line feed", "{ // c\n}", {232, 466, 661, 863}, kEndOfToken},
    {"skipped comment ends the search area", "{ // c\n }", {242, 476, 671, 873}, kEndOfToken},
    {"skipped nested block ends the search area", "{ {} }", {242, 476, 671, 873}, kEndOfToken},
    {"nested block not closed in the search area", "{ {    }}", {256, 490, 684, 886},
     "Parser::Bad token found !"},
    {"key absent", "{ \"a\" \"<1>\" \n}", {266, 499, 693, 895}, "Parser::Key not found !"},
    {"key only inside a nested block", "{ { \"k\" \"<1>\" }\n \"a\" \"<1>\"\n}", {266, 499, 693, 895},
     "Parser::Key not found !"},
    {"key is the name of a longer key", "{ \"kk\" \"<1>\" \n}", {266, 499, 693, 895},
     "Parser::Key not found !"},
    {"nothing after the key", "{\"k\" }", {286, 519, 713, 915}, "Parser::Key have no values !"},
    {"value search meets a comment without line feed", "{\"k\" // c\n}", {303, 536, 730, 932}, kEndOfToken},
    {"no opener", "{\"k\" 5 \n}", {313, 546, 740, 942}, kEndOfToken},
    {"opener at the very end", "{\"k\" \"<\n}", {327, 560, 754, 956}, kEndOfToken},
    {"blanks run to the end", "{\"k\" \"<   \n}", {339, 570, 764, 0}, kEndOfToken},
    {"vector of two numbers", "{\"k\" \"<1 2>\" \n}", {339, 0, 0, 0}, kEndOfToken},
    {"comment in the value", "{\"k\" \"< //x>\" \n}", {348, 579, 773, 974}, "Parser::Bad values !"},
    {"line feed in the value", "{\"k\" \"<\n1>\" \n}", {348, 579, 773, 974}, "Parser::Bad values !"},
    {"no number", "{\"k\" \"<abc>\" \n}", {355, 586, 780, 0}, "Parser::Bad values in token !"},
    {"vector: number in place of the second", "{\"k\" \"<1 x 3>\" \n}", {355, 0, 0, 0},
     "Parser::Bad values in token !"},
    // The character before the closing brace is outside the search area, so
    // a closer that touches the brace is never seen.
    {"closer touches the closing brace", "{\"k\" \"<1>\"}", {366, 599, 793, 967}, kEndOfToken},
    {"third number touches the closing brace", "{\"k\" \"<1 2 3>\"}", {385, 0, 0, 0}, kEndOfToken},
    {"trailing blanks run to the end", "{\"k\" \"<1 2 3 \n}", {398, 0, 0, 0}, kEndOfToken},
    {"one number, trailing blanks run to the end", "{\"k\" \"<1 \n}", {339, 612, 806, 0}, kEndOfToken},
    {"four numbers", "{\"k\" \"<1 2 3 4>\" \n}", {409, 0, 0, 0}, "Parser::Syntax error !"},
    {"two numbers", "{\"k\" \"<1 2>\" \n}", {0, 623, 817, 0}, "Parser::Syntax error !"},
    {"flag 2", "{\"k\" \"<2>\" \n}", {0, 0, 824, 0}, "Parser::Invalid value [0 or 1 only] !"},
    {"flag -1", "{\"k\" \"<-1>\" \n}", {0, 0, 824, 0}, "Parser::Invalid value [0 or 1 only] !"},
    {"flag 0x10", "{\"k\" \"<0x10>\" \n}", {0, 0, 824, 0}, "Parser::Invalid value [0 or 1 only] !"},
};

// Runs every used cell of the table as a required read, then compares the numbers used with a
// separately written list. The numbers are collected even when an expectation fails, so the final
// comparison checks that the table is complete, while the EXPECT_EXIT checks the parser.
TEST_F(ParseDeathTest, EveryCheckOfTheFailureTableIsReachedAndFatalWhenRequired) {
    std::set<int> reached;
    for (const FailureRow& row : kFailureRows) {
        for (int reader = 0; reader < kReaderCount; ++reader) {
            int check = row.checks[reader];
            if (!check) continue;
            SCOPED_TRACE(std::string(kReaderNames[reader]) + " reader: " + row.what);
            // The read happens in a child process, so its fatal exit ends only the child and the
            // loop goes on to the next cell.
            EXPECT_EXIT(requiredRead(row.script, static_cast<Reader>(reader)), ::testing::ExitedWithCode(1),
                        fatalPattern(row.message, check));
            reached.insert(check);
        }
    }
    // Written out by hand and not derived from kFailureRows, so deleting a row that is the only
    // one to reach a check makes the sets differ. A new check needs both a row and an entry here.
    const std::set<int> table = {217, 451, 646, 847, 232, 466, 661, 863, 242, 476, 671, 873, 256, 490, 684,
                                 886, 266, 499, 693, 895, 286, 519, 713, 915, 303, 536, 730, 932, 313, 546,
                                 740, 942, 327, 560, 754, 956, 339, 570, 764, 348, 579, 773, 974, 355, 586,
                                 780, 366, 599, 793, 385, 967, 398, 612, 806, 409, 623, 817, 824};
    EXPECT_EQ(reached, table);
}

// Uses the same scripts with `required` false. The reads run in the test process itself, so a
// reader that still treated the failure as fatal would end the whole test program instead of
// failing one expectation.
TEST_F(ParseTest, EveryFailureOfTheTableGivesTheDefaultWhenOptional) {
    for (const FailureRow& row : kFailureRows) {
        withFirstBlock(row.script, [&](const Parser& parser, const char* block, int length) {
            for (int reader = 0; reader < kReaderCount; ++reader) {
                if (!row.checks[reader]) continue;
                EXPECT_TRUE(readGivesDefault(parser, static_cast<Reader>(reader), kKey, false, block, length))
                    << kReaderNames[reader] << " reader: " << row.what;
            }
        });
    }
}

TEST_F(ParseDeathTest, FailureLogsFileKeyAndPositionBeforeTheError) {
    const std::string script = "// header\n{\n \"a\" \"<1>\"\n \"k\" \"<1 x>\"\n}\n";
    EXPECT_EXIT(requiredRead(script, kFloat), ::testing::ExitedWithCode(1),
                fatalPattern("Parser::Syntax error !", 623));
    // EXPECT_EXIT has waited for the child to end, so the log it wrote is complete by now.
    std::string log = readFile("program.log");
    // The failure is found at the "x", line 4 of the file.
    const std::string debug = "\n DEBUG: Parser failed on file [script.txt], key \"k\", at byte " +
                              std::to_string(script.find('x')) + " (line 4) of the file ";
    const std::string error = "\n PROGRAM: -- ERROR: at parse 174 :  Parser::Syntax error ! -- line 623  ";
    // Searching for the two texts joined together also proves their order, with nothing logged
    // between them.
    EXPECT_NE(log.find(debug + error), std::string::npos) << log;
}

// ---------------------------------------------------------------- values

struct ValueCase {
    Reader reader;
    // Includes the "<" and ">" delimiters.
    const char* value;     // value text between the quotes
    // Numbers are printed with %g, so -2.5e1 appears as "-25"; text is put in square brackets.
    const char* expected;  // result printed as the test prints it
};

// Every read is required, so a value the parser rejects ends the test program here instead of
// giving a mismatch.
std::string readAsText(const Parser& parser, Reader reader, const char* block, int length) {
    char out[128];
    switch (reader) {
        case kVector: {
            Vector3 v = parser.readVector(kKey, true, block, length);
            std::snprintf(out, sizeof out, "%g %g %g", v.x, v.y, v.z);
            return out;
        }
        case kFloat: std::snprintf(out, sizeof out, "%g", parser.readFloat(kKey, true, block, length)); return out;
        case kFlag: return std::to_string(parser.readFlag(kKey, true, block, length));
        default: {
            char* text = parser.readText(kKey, true, block, length);
            // The brackets make leading and trailing blanks visible and tell an empty result,
            // "[]", from no output. The text is copied into the string before it is freed.
            std::string result = "[" + std::string(text) + "]";
            trackedFree(text, __LINE__, "test");
            return result;
        }
    }
}

// Numbers end at the first character that cannot continue them, so "1.5abc" is 1.5 and the flag
// "1.5" is 1. Flags accept a hexadecimal prefix: 0x1 passes as 1, while 0x10 is 16 and appears in
// the failure table. Text keeps its blanks and ends at ">" followed by a quote, so the lone ">" in
// "a>b" is part of the value.
TEST_F(ParseTest, ReadsValidValues) {
    const ValueCase cases[] = {
        {kFloat, "<  7  >", "7"},
        {kFloat, "<1.5abc>", "1.5"},
        {kFloat, "<-2.5e1>", "-25"},
        {kFloat, "<+.5>", "0.5"},
        {kFlag, "<1.5>", "1"},
        {kFlag, "<0>", "0"},
        {kFlag, "< 1 >", "1"},
        {kFlag, "<0x1>", "1"},
        {kFlag, "<01>", "1"},
        {kVector, "<1 2 3>", "1 2 3"},
        {kVector, "< -1  2.5   3e1 >", "-1 2.5 30"},
        {kVector, "<1 2 3abc>", "1 2 3"},
        {kText, "< a b >", "[ a b ]"},
        {kText, "<>", "[]"},
        {kText, "<data\\Scene 1.3DS>", "[data\\Scene 1.3DS]"},
        {kText, "<a>b>", "[a>b]"},
    };
    for (const ValueCase& c : cases) {
        // The line feed before the closing brace fills the one character outside the search area,
        // so the closing quote of the value is still seen.
        std::string script = std::string("{\n \"k\" \"") + c.value + "\"\n}\n";
        withFirstBlock(script, [&](const Parser& parser, const char* block, int length) {
            EXPECT_EQ(readAsText(parser, c.reader, block, length), c.expected)
                << kReaderNames[c.reader] << " reader on " << c.value;
        });
    }
}

TEST_F(ParseTest, KeyLookupFollowsTheBlockStructure) {
    // The brace in the comment has no partner. If it were counted, the block would never close and
    // nextBlock would fail before any lookup.
    const std::string script =
        "{\n"
        " \"filename\" \"<scene.3ds>\"\n"
        " \"name\" \"<Box01>\"\n"
        " // \"speed\" \"<9>\" a comment with a brace {\n"
        " { \"speed\" \"<8>\" }\n"
        " \"lonely\"\n"
        " \"speed\" \"<2>\"\n"
        " \"size\"  \n  \"<3>\"\n"
        "}\n";
    withFirstBlock(script, [&](const Parser& parser, const char* block, int length) {
        char* name = parser.readText("\"name\"", true, block, length);
        EXPECT_STREQ(name, "Box01");  // not the end of "filename"
        trackedFree(name, __LINE__, "test");
        // Neither the commented nor the nested setting counts.
        EXPECT_EQ(parser.readFloat("\"speed\"", true, block, length), 2.0f);
        // A key without its own value takes the next value in the block.
        EXPECT_EQ(parser.readFloat("\"lonely\"", true, block, length), 2.0f);
        // Blanks and line breaks between key and value.
        EXPECT_EQ(parser.readFloat("\"size\"", true, block, length), 3.0f);
        // Reads are independent of each other.
        EXPECT_EQ(parser.readFloat("\"speed\"", true, block, length), 2.0f);
    });
}

// ---------------------------------------------------------------- files and blocks

// Blocks of a whole script, read the way every script reader walks a file.
std::vector<std::string> blocksOf(const Parser& parser) {
    std::vector<std::string> blocks;
    const char* cursor = parser.text();
    int remaining = parser.size();
    int length = 0;
    // After a block has been found, `remaining` is at least 1, since the cursor stays on the
    // closing brace. The walk over a nonempty script therefore ends when nextBlock returns null.
    while (remaining > 0) {
        const char* block = parser.nextBlock(cursor, remaining, length);
        if (!block) break;
        // One more than `length` takes in the closing brace. Building the string from pointer and
        // count keeps zero bytes.
        blocks.emplace_back(block, length + 1);
        // The cursor is left on the closing brace, which nextBlock passes over. In "{}{x}" the
        // first block has length 1, so the next search starts at byte 1 with 4 bytes remaining and
        // finds "{x}".
        cursor = block + length;
        remaining = parser.size() - static_cast<int>(cursor - parser.text());
    }
    return blocks;
}

// A nested block is returned only as part of its outer block, not as an entry of its own. The last
// line shows that outside a block a comment may run to the end of the file, which inside a block
// is fatal.
TEST_F(ParseTest, BlocksNestAndCommentsHideBraces) {
    const std::string script =
        "text // { not a block\n"
        "{ \"a\" \"<1>\" { \"b\" \"<2>\" } // }\n}\n"
        "between\n"
        "{}{x}\n"
        "// the end, without line feed {";
    writeFile("script.txt", script);
    Parser parser;
    ASSERT_TRUE(parser.loadFile("script.txt", true, Parser::kReadErrorScene));
    EXPECT_EQ(parser.size(), static_cast<int>(script.size()));
    std::vector<std::string> expected = {
        "{ \"a\" \"<1>\" { \"b\" \"<2>\" } // }\n}",
        "{}",
        "{x}",
    };
    EXPECT_EQ(blocksOf(parser), expected);
}

TEST_F(ParseTest, ZeroBytesInTheFileAreOrdinaryCharacters) {
    const char text[] = "{ \"a\" \"<x\0y>\" \n}\0{ \"k\" \"<1 0 2>\"\n}";
    // The explicit size is needed because a string built from the pointer alone would stop at the
    // first zero byte. The 1 taken off is the terminator the compiler adds to the literal.
    const std::string script(text, sizeof text - 1);
    writeFile("script.txt", script);
    Parser parser;
    ASSERT_TRUE(parser.loadFile("script.txt", true, Parser::kReadErrorScene));
    std::vector<std::string> blocks = blocksOf(parser);
    ASSERT_EQ(blocks.size(), 2u);
    // Turns the stored size back into the readers' measure, the distance to the closing brace.
    Vector3 v = parser.readVector(kKey, true, blocks[1].data(), static_cast<int>(blocks[1].size()) - 1);
    EXPECT_EQ(v.z, 2.0f);
}

TEST_F(ParseTest, LoadsThroughWindowsStyleNamesAndReportsMissingOptionalFiles) {
    writeFile("Data/Scripts/Layer.TXT", "{ \"k\" \"<4>\"\n}");
    Parser parser;
    ASSERT_TRUE(parser.loadFile("data\\scripts\\layer.txt", true, Parser::kReadErrorScene));
    EXPECT_EQ(std::string(parser.text(), parser.size()), "{ \"k\" \"<4>\"\n}");
    // The same parser is used again on purpose: a failed optional load must leave null text, not
    // the script loaded before.
    EXPECT_FALSE(parser.loadFile("data\\missing.txt", false, Parser::kReadErrorMaterial));
    EXPECT_EQ(parser.text(), nullptr);
}

// Exit code 0 means that loadFile returned, whether it found the file or not; a fatal error ends
// the process earlier with code 1.
void loadAndExit(const char* name, bool mustExist, int readErrorCheck) {
    Parser parser;
    parser.loadFile(name, mustExist, readErrorCheck);
    std::exit(0);
}

// Code 0 covers both a block that was found and a null result, so it shows only that nextBlock did
// not fail.
void firstBlockAndExit(const std::string& script) {
    writeFile("script.txt", script);
    Parser parser;
    parser.loadFile("script.txt", true, Parser::kReadErrorScene);
    int length = 0;
    parser.nextBlock(parser.text(), parser.size(), length);
    std::exit(0);
}

TEST_F(ParseDeathTest, FileAndBlockFailures) {
    EXPECT_EXIT(loadAndExit("missing.txt", true, Parser::kReadErrorScene), ::testing::ExitedWithCode(1),
                fatalPattern("Parser::Cannot open file !", 1074));
    EXPECT_EXIT(loadAndExit("missing.txt", false, Parser::kReadErrorScene), ::testing::ExitedWithCode(0), "");
    writeFile("empty.txt", "");
    // The constant passed to loadFile becomes the check number in the message, which lets each
    // kind of script report its own. The order here must match `expected`.
    const int readChecks[] = {Parser::kReadErrorScene, Parser::kReadErrorMaterial, Parser::kReadErrorFrameList,
                              Parser::kReadErrorLayout};
    // The files are loaded as optional, yet the failure is fatal: optional excuses a missing file,
    // not an empty one.
    const int expected[] = {1082, 1583, 1755, 1823};
    for (int i = 0; i < 4; ++i)
        EXPECT_EXIT(loadAndExit("empty.txt", false, readChecks[i]), ::testing::ExitedWithCode(1),
                    fatalPattern("Parser::File read error !", expected[i]));
    // A folder is no file to read: refused, by name, as it is opened.
    qvtest::makeDirs("folder");
    EXPECT_EXIT(loadAndExit("folder", false, Parser::kReadErrorScene), ::testing::ExitedWithCode(1),
                "ERROR: folder is not a regular file !");

    // A comment that runs to the end of the file inside a block has its own check, 1033. Text that
    // simply ends with the block still open gives 1042.
    EXPECT_EXIT(firstBlockAndExit("{ \"k\" \"<1>\" // no line feed"), ::testing::ExitedWithCode(1),
                fatalPattern("Parser::Unexpected end of file !", 1033));
    EXPECT_EXIT(firstBlockAndExit("{ \"k\" \"<1>\"\n"), ::testing::ExitedWithCode(1),
                fatalPattern("Parser::Unexpected end of file !", 1042));
    // A brace inside a value counts.
    EXPECT_EXIT(firstBlockAndExit("{ \"k\" \"<{>\"\n}"), ::testing::ExitedWithCode(1),
                fatalPattern("Parser::Unexpected end of file !", 1042));
    EXPECT_EXIT(firstBlockAndExit("no block // {"), ::testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------- frame ranges

struct RangeCase {
    const char* what;
    // Placed ahead of a dummy "end" setting when the script is built; may be empty.
    const char* settings;  // inside the block
    std::vector<float> active;
    std::vector<float> inactive;
};

// Ranges are read from FrameRange_0 upwards until a value comes back as all zeros, which is also
// what a missing or malformed optional value gives. If that happens at the first key, the list is
// empty and every frame is active. A range includes its begin and excludes its end, so "<0 0 1>"
// is kept in the list but matches no frame, not even 0.
TEST_F(ParseTest, FrameRangesSwitchOnAndOff) {
    const RangeCase cases[] = {
        {"no keys: always", "", {-5.0f, 0.0f, 1e9f}, {}},
        {"first value all zero: always", "\"FrameRange_0\" \"<0 0 0>\" \"FrameRange_1\" \"<1 2 0>\"", {-1.0f}, {}},
        {"begin inside, end outside", "\"FrameRange_0\" \"<10 20 0>\"", {10.0f, 19.99f}, {9.99f, 20.0f}},
        {"negative end never ends", "\"FrameRange_0\" \"<10 -1 0>\"", {10.0f, 1e9f}, {9.99f}},
        {"two ranges", "\"FrameRange_0\" \"<0 5 0>\" \"FrameRange_1\" \"<10 20 0>\"", {0.0f, 4.0f, 10.0f},
         {5.0f, 7.0f, 20.0f}},
        {"a gap ends the list", "\"FrameRange_0\" \"<0 5 0>\" \"FrameRange_2\" \"<10 20 0>\"", {0.0f},
         {5.0f, 10.0f}},
        {"a malformed value ends the list", "\"FrameRange_0\" \"<0 5 0>\" \"FrameRange_1\" \"<10 20>\"", {0.0f},
         {5.0f, 10.0f}},
        {"third component alone keeps it", "\"FrameRange_0\" \"<0 0 1>\"", {}, {0.0f, 3.0f}},
    };
    for (const RangeCase& c : cases) {
        std::string script = std::string("{\n ") + c.settings + "\n \"end\" \"<0>\"\n}";
        withFirstBlock(script, [&](const Parser& parser, const char* block, int length) {
            // Taken before the list is read, so the comparison after the release shows that every
            // node was given back.
            int before = allocLiveCount();
            FrameRangeList list = parser.readFrameRanges(block, length);
            for (float frame : c.active) EXPECT_EQ(isFrameActive(list, frame), 1) << c.what << " at " << frame;
            for (float frame : c.inactive) EXPECT_EQ(isFrameActive(list, frame), 0) << c.what << " at " << frame;
            releaseFrameRanges(list);
            // Releasing also clears the head, so the list holds no pointer to freed nodes.
            EXPECT_EQ(list.head, nullptr);
            EXPECT_EQ(allocLiveCount(), before) << c.what;
        });
    }
}

// Pushing at the head reverses the order of the keys: FrameRange_1 with 3 to 4 comes first, then
// FrameRange_0 with 1 to 2.
TEST_F(ParseTest, FrameRangeNodesArePushedAtTheHead) {
    withFirstBlock("{ \"FrameRange_0\" \"<1 2 0>\" \"FrameRange_1\" \"<3 4 0>\" \n}",
                   [](const Parser& parser, const char* block, int length) {
                       FrameRangeList list = parser.readFrameRanges(block, length);
                       ASSERT_NE(list.head, nullptr);
                       EXPECT_EQ(list.head->begin, 3.0f);
                       ASSERT_NE(list.head->next, nullptr);
                       EXPECT_EQ(list.head->next->end, 2.0f);
                       EXPECT_EQ(list.head->next->next, nullptr);
                       // The caller owns the nodes, so each list that was read needs this call.
                       releaseFrameRanges(list);
                   });
}

}  // namespace
