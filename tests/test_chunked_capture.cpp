// Tests of tools/chunked-capture: a capture split into chunks run side by
// side and joined is the single capture, byte for byte, also when a chunk
// fails once and is run again.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/test_util.h"
#include "tools/sample_presentation.h"

using namespace qvtest;
namespace fs = std::filesystem;

namespace {

std::map<std::string, std::string> folderFiles(const std::string& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(root))
        files[entry.path().filename().string()] = readFile(entry.path().string());
    return files;
}

// Runs the script with `arguments` from `dir`; its exit status and its
// standard error in `err`.
int runScript(const std::string& dir, const std::string& arguments, std::string& err) {
    const std::string errFile = dir + "/script-err.txt";
    const std::string command = "cd '" + dir + "' && SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy '" +
                                std::string(QV_SOURCE_DIR) + "/tools/chunked-capture' " + arguments + " 2>'" +
                                errFile + "'";
    const int status = std::system(command.c_str());
    err = readFile(errFile);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// 400 frames at 3 frames a second (11 frame units each) in three chunks:
// frames 0-132, 133-265 and 266-399. A stand-in for the program fails the
// middle chunk's first run; it is run again and the join is still the
// single capture's folder.
TEST(ChunkedCapture, ThreeLocalChunksJoinedAreTheSingleCapture) {
    ScopedTempDir dir;
    const std::string sample = dir.path() + "/sample";
    ASSERT_TRUE(writeSamplePresentation(sample));
    const std::vector<std::string> options = {"--fps", "3", "--until-frame", "4400", "--size", "640x480"};
    std::vector<std::string> single = {"--capture", dir.path() + "/single"};
    single.insert(single.end(), options.begin(), options.end());
    single.push_back(sample);
    RunResult run = runQuorvane(single, dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;

    const std::string flaky = dir.path() + "/flaky-quorvane";
    writeFile(flaky, "#!/bin/sh\ncase \"$*\" in *'--frames 133:'*) [ -e '" + dir.path() +
                         "/failed-once' ] || { touch '" + dir.path() + "/failed-once'; exit 1; } ;; esac\nexec '" +
                         builtProgram("quorvane") + "' \"$@\"\n");
    chmod(flaky.c_str(), 0755);
    std::string err;
    const int status =
        runScript(dir.path(), "-k 3 -j 3 -q '" + flaky + "' joined sample --fps 3 --until-frame 4400 --size 640x480", err);
    ASSERT_EQ(status, 0) << err;
    EXPECT_NE(err.find("chunk 1 (frames 133 to 265) failed"), std::string::npos) << err;
    EXPECT_NE(err.find("running again: chunk 1"), std::string::npos) << err;
    EXPECT_NE(err.find("wrote joined: 400 frames"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(dir.path() + "/joined.chunks")) << "the work folder is cleared";

    const std::map<std::string, std::string> expected = folderFiles(dir.path() + "/single");
    const std::map<std::string, std::string> joined = folderFiles(dir.path() + "/joined");
    ASSERT_EQ(expected.size(), 401u);
    EXPECT_EQ(joined.size(), expected.size());
    for (const auto& [name, bytes] : expected)
        EXPECT_TRUE(joined.count(name) && joined.at(name) == bytes) << name << " differs from the single capture's";

    EXPECT_EQ(runScript(dir.path(), "-k 3 joined sample --fps 3 --until-frame 4400", err), 1);
    EXPECT_NE(err.find("joined exists; give --overwrite"), std::string::npos) << err;
}
