// Tests of `quorvane --check`: the whole presentation loads headless without
// playing, with a summary on success and, on a fault, the same error a run
// stops with.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>

#include "support/test_util.h"
#include "tools/sample_presentation.h"

using namespace qvtest;

namespace {

// The log's fatal-error line ("ERROR: at module line : message").
std::string errorLine(const std::string& log) {
    const size_t at = log.find("\n PROGRAM: -- ERROR: ");
    if (at == std::string::npos) return "";
    return log.substr(at, log.find('\n', at + 1) - at);
}

class Check : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(writeSamplePresentation(folder_)) << "sample presentation"; }

    std::string log() const { return readFile(folder_ + "/program.log"); }

    // Every file and folder below `root` by path, with a file's bytes.
    static std::map<std::string, std::string> folderTree(const std::string& root) {
        std::map<std::string, std::string> tree;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
            tree[entry.path().string()] = entry.is_regular_file() ? readFile(entry.path().string()) : "(folder)";
        return tree;
    }

    ScopedTempDir dir_;
    const std::string folder_ = dir_.path() + "/sample";
};

}  // namespace

// The check writes nothing at all: no log, and no texinfo file completed,
// even where a run would complete one; it prints its one summary line.
TEST_F(Check, SamplePresentationLoadsWholeAndWritesNothing) {
    for (const auto& entry : std::filesystem::directory_iterator(folder_ + "/DATA"))
        if (entry.path().extension() == ".TEX") std::filesystem::remove(entry.path());
    const std::map<std::string, std::string> before = folderTree(folder_);

    RunResult check = runQuorvane({"--check"}, folder_);
    EXPECT_EQ(check.exitCode, 0) << check.err;
    const std::regex summary(
        "^quorvane: check passed: (\\d+) layouts, (\\d+) scenes, (\\d+) textures, 12 modules loaded in [0-9.]+ s\n$");
    std::smatch counts;
    ASSERT_TRUE(std::regex_search(check.out, counts, summary)) << check.out;
    EXPECT_GE(std::stoi(counts[1]), 5) << "the timeline's layouts and the overlay";
    EXPECT_GE(std::stoi(counts[2]), 6);
    EXPECT_GE(std::stoi(counts[3]), 30);
    EXPECT_EQ(check.err, "");
    EXPECT_EQ(folderTree(folder_), before);

    // A run of the same folder completes the texinfo files the check left.
    RunResult run = runQuorvane({"--headless", "--step", "1", "--until-frame", "3"}, folder_);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(std::filesystem::exists(folder_ + "/DATA/CITY.TEX"));
}

// Each fault ends the check as it ends a run: the same message on standard
// error, status 1, and the error line of the run's log; the check writes no
// log but shows what it would have logged on standard output, so that where
// the fault lies is named.
TEST_F(Check, FaultsEndTheCheckAsTheyEndARun) {
    struct Fault {
        const char* what;
        std::function<void(const std::string& folder)> apply;
        const char* position;  // what the log says of where the fault lies ("" when it has none)
    };
    const Fault faults[] = {
        {"broken scene script",
         [](const std::string& folder) {
             std::string script = readFile(folder + "/city.scr");
             script.replace(script.find("\"<340>\""), 7, "\"<abc>\"");
             writeFile(folder + "/city.scr", script);
         },
         "Parser failed on file [city.scr], key \"frameloop\""},
        {"missing texture", [](const std::string& folder) { std::filesystem::remove(folder + "/DATA/MARBLE.JPG"); },
         ""},
        {"damaged picture",
         [](const std::string& folder) {
             std::string picture = readFile(folder + "/DATA/GLASS.PNG");
             picture[20] ^= 0x40;  // inside the header chunk: its CRC no longer matches
             writeFile(folder + "/DATA/GLASS.PNG", picture);
         },
         "\n DEBUG: PNG DATA/GLASS.PNG: IHDR: CRC error at byte 33 !"},
        {"damaged scene",
         [](const std::string& folder) {
             std::string scene = readFile(folder + "/DATA/CITY.3DS");
             writeFile(folder + "/DATA/CITY.3DS", scene.substr(0, scene.size() / 2));
         },
         "\n DEBUG: 3ds loader: "},
        {"module that is not an XM module",
         [](const std::string& folder) { writeFile(folder + "/msx/intro.xm", "plain text, not music"); }, ""},
    };
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.what);
        std::filesystem::remove_all(folder_);
        ASSERT_TRUE(writeSamplePresentation(folder_));
        fault.apply(folder_);

        RunResult check = runQuorvane({"--check"}, folder_);
        const std::string checkLog = check.out;
        EXPECT_FALSE(std::filesystem::exists(folder_ + "/program.log"));
        RunResult run = runQuorvane({"--headless", "--step", "1", "--until-frame", "10"}, folder_);
        const std::string runLog = log();

        EXPECT_EQ(check.exitCode, 1) << check.err;
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_EQ(check.err, run.err);
        EXPECT_NE(errorLine(checkLog), "") << checkLog;
        EXPECT_EQ(errorLine(checkLog), errorLine(runLog));
        EXPECT_NE(checkLog.find(fault.position), std::string::npos) << checkLog;
        EXPECT_EQ(check.out.find("check passed"), std::string::npos);
    }
}
