// End-to-end tests of the `quorvane` program: headless runs over generated
// presentation folders, their logs, exit statuses and snapshots.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/presentation_fixture.h"
#include "support/test_util.h"

using qvtest::readFile;
using qvtest::runQuorvane;
using qvtest::ScopedTempDir;
using qvtest::writeFile;

namespace {

size_t countOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// Width and height from a PNG file's header, or 0 x 0.
std::pair<int, int> pngSize(const std::string& path) {
    std::string data = readFile(path);
    if (data.size() < 24 || data.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {0, 0};
    auto be32 = [&](size_t at) {
        return (static_cast<unsigned char>(data[at]) << 24) | (static_cast<unsigned char>(data[at + 1]) << 16) |
               (static_cast<unsigned char>(data[at + 2]) << 8) | static_cast<unsigned char>(data[at + 3]);
    };
    return {static_cast<int>(be32(16)), static_cast<int>(be32(20))};
}

}  // namespace

TEST(Program, HeadlessRunPlaysTheTimelineAndLogsTheDriver) {
    ScopedTempDir dir;
    qvtest::writeFixedFiles();
    qvtest::writeBlankLayout("intro.lay");
    writeFile("timeline.mx", "# a layout named in the timeline\n2000 0 intro.lay\n");
    auto run = runQuorvane({"--headless", "--until-frame", "100", "--step", "1"}, dir.path());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::string log = readFile("program.log");
    EXPECT_EQ(countOf(log, "\n\n\n\n BEG LOGIN AT "), 1u) << log;
    EXPECT_NE(log.find("\n DEBUG: Using SSE optimized code for math operations "), std::string::npos);
    size_t printout = log.find("[pixelformatdesctiptor printout]");
    size_t renderer = log.find("\n\n GL_RENDERER: ");
    size_t extensions = log.find("\n HARDWARE EXTENSIONS : \n\n");
    size_t adding = log.find("\n PROGRAM: -- Adding intro.lay [(0) (2000) (0)] of layouts");
    size_t report = log.find("\n PROGRAM: -- DEBUG: Alloc Raport: \n PROGRAM: -- DEBUG: End of alloc raport.");
    EXPECT_NE(printout, std::string::npos);
    EXPECT_NE(adding, std::string::npos);
    EXPECT_NE(report, std::string::npos) << "nothing may stay allocated:\n" << log;
    EXPECT_LT(printout, renderer);
    EXPECT_LT(renderer, extensions);
    EXPECT_LT(extensions, adding);
    EXPECT_LT(adding, report);
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
}

TEST(Program, EachRunAppendsItsOwnHeader) {
    ScopedTempDir dir;
    qvtest::writeFixedFiles();
    qvtest::writeBlankLayout("a.lay");
    writeFile("program.log", "older run");
    writeFile("timeline.mx", "100 0 a.lay\n");
    ASSERT_EQ(runQuorvane({"--headless", "--until-frame", "3", "--step", "1"}, dir.path()).exitCode, 0);
    ASSERT_EQ(runQuorvane({"--headless", "--until-frame", "3", "--step", "1", "--no-sse"}, dir.path()).exitCode, 0);
    std::string log = readFile("program.log");
    EXPECT_EQ(log.rfind("older run", 0), 0u);
    size_t first = log.find("\n\n\n\n BEG LOGIN AT ");
    size_t firstEnd = log.find("End of alloc raport.");
    size_t second = log.find("\n\n\n\n BEG LOGIN AT ", first + 1);
    ASSERT_NE(second, std::string::npos) << log;
    EXPECT_LT(firstEnd, second) << "the second header follows the first run's last line";
    EXPECT_NE(log.find("Using Standard FPU code for math operations", second), std::string::npos);
}

TEST(Program, TheTimelineEndsThePresentation) {
    ScopedTempDir dir;
    qvtest::writeFixedFiles();
    qvtest::writeBlankLayout("a.lay");
    qvtest::writeBlankLayout("b.lay");
    writeFile("timeline.mx", "100 0 a.lay\n200 0 b.lay\n300 0 <END>\n");
    auto run = runQuorvane({"--headless", "--mode", "320x240", "--step", "1", "--snapshot", "0:first.png",
                            "--snapshot", "199:last.png"},
                           dir.path());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(pngSize("first.png"), std::make_pair(320, 240));
    EXPECT_EQ(pngSize("last.png"), std::make_pair(320, 240));
    EXPECT_NE(readFile("program.log").find("\n PROGRAM: -- LastFrame will be 200 "), std::string::npos);
}

// Snapshot names are taken from the folder the program was started in, as
// those of --fps-log and --capture; a snapshot asked for but not written is
// an error, and the run ends with status 1 once it has played.
TEST(Program, SnapshotsAreNamedFromTheStartingFolderAndAMissedOneIsAnError) {
    ScopedTempDir dir;
    qvtest::makeDirs("pres");
    ASSERT_EQ(chdir("pres"), 0);
    qvtest::writeFixedFiles();
    qvtest::writeBlankLayout("a.lay");
    writeFile("timeline.mx", "100 0 a.lay\n200 0 <END>\n");
    ASSERT_EQ(chdir(".."), 0);
    struct Case {
        const char* what;
        std::string snapshot;  // --snapshot F:FILE
        int exitCode;
        const char* says;  // on standard error; empty: nothing
    };
    const Case cases[] = {
        {"relative name", "3:shot.png", 0, ""},
        {"folder that does not exist", "3:no/such/folder/shot.png", 1,
         "quorvane: cannot write the snapshot " },
        {"frame past the end", "250:late.png", 1, "quorvane: no snapshot "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto run = runQuorvane({"--headless", "--mode", "320x240", "--step", "1", "--snapshot", c.snapshot, "pres"},
                               dir.path());
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        if (*c.says)
            EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        else
            EXPECT_EQ(run.err, "");
    }
    EXPECT_EQ(pngSize(dir.path() + "/shot.png"), std::make_pair(320, 240));
    EXPECT_FALSE(qvtest::fileExists(dir.path() + "/pres/shot.png"));
    EXPECT_FALSE(qvtest::fileExists(dir.path() + "/late.png"));
    EXPECT_FALSE(qvtest::fileExists(dir.path() + "/pres/late.png"));
}

TEST(Program, BadTimelinesAreFatalWithStatusOne) {
    struct Case {
        const char* timeline;  // null: no timeline file
        const char* message;
    };
    const Case cases[] = {
        {nullptr, "Cannot open timeline.mx !"},
        {"# nothing\n100 0 <END>\n", "No scenes in pool !"},
        {"0 0 a.lay\n", "Logic error !"},
        {"100 0 a.lay\n\n", "Format error !"},
    };
    for (const Case& c : cases) {
        ScopedTempDir dir;
        qvtest::writeFixedFiles();
    qvtest::writeBlankLayout("a.lay");
        if (c.timeline) writeFile("timeline.mx", c.timeline);
        auto run = runQuorvane({"--headless", "--until-frame", "10", "--step", "1"}, dir.path());
        EXPECT_EQ(run.exitCode, 1) << c.message;
        EXPECT_NE(run.err.find(std::string("ERROR: ") + c.message), std::string::npos) << run.err;
        EXPECT_NE(readFile("program.log").find(std::string(" : ") + c.message + " "), std::string::npos);
    }
}

TEST(Program, CommandLineProblemsEndWithStatusTwo) {
    ScopedTempDir dir;
    for (auto args : {std::vector<std::string>{"--bogus"}, {"--mode", "1x1"}, {"--headless", "no/such/folder"}}) {
        auto run = runQuorvane(args, dir.path());
        EXPECT_EQ(run.exitCode, 2) << args[0];
        EXPECT_EQ(countOf(run.err, "\n"), 1u) << run.err;
    }
    auto help = runQuorvane({"--help"}, dir.path());
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("usage: quorvane"), std::string::npos);
}

TEST(Program, WithoutADisplayItAsksForHeadless) {
    ScopedTempDir dir;
    qvtest::writeFixedFiles();
    qvtest::writeBlankLayout("a.lay");
    writeFile("timeline.mx", "100 0 a.lay\n");
    auto run = runQuorvane({"--no-setup"}, dir.path(), {"-DISPLAY", "-WAYLAND_DISPLAY", "-SDL_VIDEODRIVER"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("--headless"), std::string::npos) << run.err;
}

TEST(Program, DataNamesResolveIgnoringCaseAndBackslashes) {
    ScopedTempDir dir;
    qvtest::writeFixedFiles();
    qvtest::writeBlankLayout("a.lay");
    writeFile("TimeLine.MX", "100 0 a.lay\n");
    auto run = runQuorvane({"--headless", "--until-frame", "3", "--step", "1"}, dir.path());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(readFile("program.log").find("\n DEBUG: Data file timeline.mx found as TimeLine.MX "),
              std::string::npos);
}
