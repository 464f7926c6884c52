// Tests of the sample-presentation generator: its folder plays without a
// fatal error, keeps its texinfo files complete, and is the same every run.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "support/test_util.h"
#include "tools/sample_presentation.h"

using namespace qvtest;

namespace {

// Every file below `root`, by path relative to it, with its bytes.
std::map<std::string, std::string> treeFiles(const std::string& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files[std::filesystem::relative(entry.path(), root).string()] = readFile(entry.path().string());
    return files;
}

}  // namespace

// The opening and one whole round of the player part's stages, every second
// frame.
TEST(SamplePresentation, PlaysARoundOfEveryStageWithoutAnErrorAndLeavesItsFilesAsWritten) {
    ScopedTempDir dir;
    const std::string folder = dir.path() + "/sample";
    std::vector<std::string> written;
    std::string error;
    ASSERT_TRUE(writeSamplePresentation(folder, &written, &error)) << error;
    const std::map<std::string, std::string> before = treeFiles(folder);
    EXPECT_EQ(before.size(), written.size()) << "every file written once";
    for (const char* name : {"timeline.mx", "layout.overlay", "DATA/LOADER.JPG", "DATA/LOADER2.JPG", "DATA/FONT.GIF",
                             "data/scroll.png", "flare/CANDLE.JPG", "flare/NEAR13.GIF", "msx/intro.xm"})
        EXPECT_EQ(before.count(name), 1u) << name;

    RunResult run = runQuorvane({"--headless", "--mode", "640x480", "--step", "2", "--until-frame", "2900"}, folder);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::string log = readFile(folder + "/program.log");
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
    for (const char* layout : {"gallery.lay", "shadows.lay", "music.lay", "creature.lay", "sky.lay"})
        EXPECT_NE(log.find(std::string("Adding ") + layout), std::string::npos) << layout << " in the timeline";
    EXPECT_NE(log.find("\n PROGRAM: -- DEBUG: Alloc Raport: \n PROGRAM: -- DEBUG: End of alloc raport."),
              std::string::npos)
        << "every block released:" << log.substr(log.find("Alloc Raport"));

    // The texinfo files hold a block for every material, so the import
    // appends nothing; nothing else is changed either.
    std::map<std::string, std::string> after = treeFiles(folder);
    after.erase("program.log");
    for (const auto& file : before) EXPECT_EQ(after[file.first], file.second) << file.first << " changed by playing";
    EXPECT_EQ(after.size(), before.size());
}

TEST(SamplePresentation, TwoRunsWriteTheSameFiles) {
    ScopedTempDir dir;
    ASSERT_TRUE(writeSamplePresentation(dir.path() + "/first"));
    ASSERT_TRUE(writeSamplePresentation(dir.path() + "/second"));
    const std::map<std::string, std::string> first = treeFiles(dir.path() + "/first");
    const std::map<std::string, std::string> second = treeFiles(dir.path() + "/second");
    ASSERT_EQ(first.size(), second.size());
    for (const auto& file : first) EXPECT_TRUE(second.count(file.first) && second.at(file.first) == file.second) << file.first;
}

TEST(SamplePresentation, AFolderThatCannotBeCreatedIsReported) {
    ScopedTempDir dir;
    writeFile("plain-file", "x");
    std::string error;
    EXPECT_FALSE(writeSamplePresentation(dir.path() + "/plain-file/sample", nullptr, &error));
    EXPECT_NE(error.find("plain-file"), std::string::npos) << error;
}
