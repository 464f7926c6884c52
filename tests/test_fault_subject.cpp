// Tests of fatal messages that name their subject on the second line: an
// allocation sized by a script value or a file names that value or file, a
// full allocation table names itself and its limit, a layout that names no
// scene script is named with its key, and a module that does not load is
// named; then whole runs over small broken presentations, one case each.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "diag/misc.h"
#include "support/presentation_fixture.h"
#include "support/test_util.h"

using namespace qvtest;

namespace {

// Allocates `size` tracked bytes beyond a heap limit at the live bytes and
// returns what the fatal error reported.
ReportedFatal outOfMemory(int size) {
    const std::size_t limit = trackedHeapLimit();
    setTrackedHeapLimit(trackedLiveBytes());
    const ReportedFatal reported = reportFatal([size] { trackedAlloc(size, 1, "test"); });
    setTrackedHeapLimit(limit);
    return reported;
}

}  // namespace

// ---------------------------------------------------------------- the allocation subject

TEST(AllocationSubject, AnAllocationThatCannotBeMadeNamesTheInnermostSubjectInScope) {
    ScopedTempDir dir;
    EXPECT_EQ(outOfMemory(100).place, "") << "no subject: no place";
    {
        AllocationSubject count("a.scr", 7, "key \"number\" (9 particles)");
        ReportedFatal reported = outOfMemory(100);
        EXPECT_EQ(reported.message, "Out Of Memory !") << "the first line stays";
        EXPECT_EQ(reported.place, "in a.scr, line 7: key \"number\" (9 particles)");
        {
            AllocationSubject model("m.mdl", 0, "the model needs more memory");
            EXPECT_EQ(outOfMemory(100).place, "in m.mdl: the model needs more memory");
        }
        {
            AllocationSubject notSizedByCount;
            EXPECT_EQ(outOfMemory(100).place, "") << "a scope without a file names nothing";
        }
        EXPECT_EQ(outOfMemory(100).place, "in a.scr, line 7: key \"number\" (9 particles)")
            << "the outer subject again once the inner scopes end";
    }
    EXPECT_EQ(outOfMemory(100).place, "") << "the subject ends with its scope";

    // A reader's own note, made before its allocation fails, is kept.
    AllocationSubject count("a.scr", 7, "key \"number\"");
    noteFaultPlace("DATA/BIG.PNG", 0, -1, "the picture is too large");
    EXPECT_EQ(outOfMemory(100).place, "in DATA/BIG.PNG: the picture is too large");
}

TEST(AllocationSubject, AFullTableNamesItselfAndItsLimit) {
    ScopedTempDir dir;
    EXPECT_EXIT(
        {
            AllocationSubject count("a.scr", 7, "key \"number\"");
            const int room = kMaxAllocs - allocLiveCount();
            for (int i = 0; i < room; ++i)
                if (!trackedAlloc(1, i, "fill")) std::_Exit(3);
            trackedAlloc(1, 45001, "fill");
            std::_Exit(4);
        },
        ::testing::ExitedWithCode(1),
        "ERROR: DEBUG: __MAX_ALLOCS__ error !\nthe tracked allocator's table of 45000 blocks is full\n");
    EXPECT_NE(readFile("program.log").find(" : DEBUG: __MAX_ALLOCS__ error ! "
                                           "\n PROGRAM: -- the tracked allocator's table of 45000 blocks is full "),
              std::string::npos);
}

// ---------------------------------------------------------------- whole runs

namespace {

// A particle system of `number` particles, appended to the blank scene's
// script (its "number" key on line 10).
void addParticles(const std::string& number) {
    writeFile("blank.scr", readFile("blank.scr") + "{\n  \"classname\" \"<particle>\"\n  \"filename\" \"<spark.mat>\"\n"
                                                   "  \"number\" \"<" + number + ">\"\n}\n");
}

// `count` "HideByName" blocks after the blank scene's engine block: one
// tracked block each, for the run's whole load.
void addNameRules(int count) {
    std::string rules = readFile("blank.scr");
    for (int i = 0; i < count; ++i) rules += "{\"classname\" \"<HideByName>\" \"name\" \"<Corner>\" }\n";
    writeFile("blank.scr", rules);
}

}  // namespace

// Each broken presentation fails with its usual first line and names its
// subject on the second: on standard error (the box's text), on standard
// output and in the log.
TEST(FaultSubject, BrokenPresentationsNameWhatTheFaultConcerns) {
    struct Case {
        const char* what;
        std::function<void()> apply;  // on a folder with a working presentation
        const char* message;          // the first line
        const char* subject;          // the second line
        const char* logged;           // further text of the log, or null
    };
    const Case cases[] = {
        {"more particles than memory", [] { addParticles("2000000000"); }, "Out Of Memory !",
         "in blank.scr, line 10: key \"number\" (2000000000 particles)", nullptr},
        {"more blocks than the allocation table holds", [] { addNameRules(kMaxAllocs); },
         "DEBUG: __MAX_ALLOCS__ error !", "the tracked allocator's table of 45000 blocks is full", nullptr},
        {"layout whose main layer is an empty name", [] { writeFile("a.lay", "{\n  \"MainLayer\" \"<>\"\n}\n"); },
         " Parser::Cannot open file ! -- line 1074 ", "in a.lay: key \"MainLayer\" names no file",
         "\n DEBUG: Parser failed on file [a.lay], key \"MainLayer\" "},
        {"layout whose layer is an empty name",
         [] {
             writeFile("a.lay",
                       "{\n  \"MainLayer\" \"<blank.scr>\"\n  \"NumOfLayers\" \"<1>\"\n  \"Layer0\" \"<>\"\n"
                       "  \"Material0\" \"<Grey>\"\n}\n");
         },
         " Parser::Cannot open file ! -- line 1074 ", "in a.lay: key \"Layer0\" names no file",
         "\n DEBUG: Parser failed on file [a.lay], key \"Layer0\" "},
        {"layout without a block", [] { writeFile("a.lay", "MainLayer blank.scr\n"); },
         " Parser::Cannot open file ! -- line 1074 ", "in a.lay: the layout file holds no block",
         "\n DEBUG: Parser failed on file [a.lay], key \"MainLayer\" "},
        {"missing module", [] { std::remove("msx/intro.xm"); }, "File not found", "in msx/intro.xm: missing",
         nullptr},
        {"module that is not a module", [] { writeFile("msx/intro.xm", "not a module\n"); }, "Unknown file format",
         "in msx/intro.xm", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedTempDir dir;
        writeFixedFiles(2.0f);
        writeBlankLayout("a.lay");
        writeFile("timeline.mx", "100 0 a.lay\n");
        c.apply();
        RunResult run = runQuorvane({"--headless", "--until-frame", "3", "--step", "1"}, dir.path());
        EXPECT_EQ(run.exitCode, 1) << run.err;
        const std::string first = std::string("ERROR: ") + c.message + "\n";
        const size_t at = run.err.find(first);
        ASSERT_NE(at, std::string::npos) << run.err;
        EXPECT_EQ(run.err.substr(at + first.size()), std::string(c.subject) + "\n") << run.err;
        EXPECT_NE(run.out.find(std::string(" \n PROGRAM: -- ") + c.subject + " \n"), std::string::npos) << run.out;
        const std::string log = readFile("program.log");
        const size_t error = log.find("\n PROGRAM: -- ERROR: at ");
        ASSERT_NE(error, std::string::npos) << log;
        EXPECT_NE(log.find(std::string(" \n PROGRAM: -- ") + c.subject + " ", error), std::string::npos) << log;
        EXPECT_EQ(log.find("Parser failed on file []"), std::string::npos) << log;
        if (c.logged) EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
}
