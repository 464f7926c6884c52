// Tests of what the player writes and opens on a presentation it cannot
// trust: texinfo completion stays inside the presentation folder and off
// links, "program.log" is never a way to write elsewhere, and a named pipe
// or device in place of a data file is named in a fatal error instead of
// hanging the player.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "support/presentation_fixture.h"
#include "support/test_util.h"

using namespace qvtest;
namespace fs = std::filesystem;

namespace {

// A blank presentation in "pres" beside a folder "outside" that holds a
// user's file, inside a scratch folder. The working folder is the
// presentation's while the fixture lives.
class Folders : public ::testing::Test {
protected:
    void SetUp() override {
        makeDirs(pres_);
        makeDirs(outside_);
        writeFile(userFile_, kUserText);
        ASSERT_EQ(chdir(pres_.c_str()), 0);
        writeFixedFiles();
        writeBlankLayout("a.lay");
        writeFile("timeline.mx", "100 0 a.lay\n");
    }

    // A bounded run: a player that blocks is killed, never the test.
    RunResult run(std::vector<std::string> args, const RunLimits& limits = quick()) {
        if (args.empty()) args = {"--headless", "--until-frame", "5", "--step", "1"};
        return runQuorvane(args, pres_, {}, limits);
    }

    static RunLimits quick() {
        RunLimits limits;
        limits.killAfterSeconds = 30;
        return limits;
    }

    static constexpr const char* kUserText = "a user's own file\n";
    ScopedTempDir dir_;
    const std::string pres_ = dir_.path() + "/pres";
    const std::string outside_ = dir_.path() + "/outside";
    const std::string userFile_ = outside_ + "/user.txt";
};

}  // namespace

// ---------------------------------------------------------------- texinfo completion

// Each way out of the folder is refused; the run plays on with the blocks
// it generated, and its log says once why the file was not completed.
TEST_F(Folders, TexinfoCompletionWritesOnlyRegularFilesInsideThePresentationFolder) {
    struct Case {
        const char* what;
        std::function<void(const std::string& outside)> arrange;  // in the presentation folder
        std::string sceneName;         // the scene script's "filename"; empty: DATA/BLANK.3DS
        std::string mustNotExist;      // below "outside"; empty: none
        const char* why;
    };
    const std::string sceneOutside = outside_ + "/OUT.3DS";
    const Case cases[] = {
        {"absolute scene name", [](const std::string&) {}, sceneOutside, "OUT.TEX",
         "it lies outside the presentation folder"},
        {"scene name climbing out", [](const std::string&) {}, "../outside/OUT.3DS", "OUT.TEX",
         "it lies outside the presentation folder"},
        {"folder linked to outside",
         [](const std::string& outside) { fs::create_directory_symlink(outside, "LINKED"); }, "LINKED/OUT.3DS",
         "OUT.TEX", "it lies outside the presentation folder"},
        {"texinfo linked to a user's file",
         [](const std::string& outside) { fs::create_symlink(outside + "/user.txt", "DATA/BLANK.TEX"); }, "", "",
         "it is a symbolic link"},
        {"texinfo linked to nothing",
         [](const std::string& outside) { fs::create_symlink(outside + "/new.txt", "DATA/BLANK.TEX"); }, "",
         "new.txt", "it is a symbolic link"},
        {"texinfo with a second name outside",
         [](const std::string& outside) { fs::create_hard_link(outside + "/user.txt", "DATA/BLANK.TEX"); }, "", "",
         "it has other names (hard links)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::copy_file("DATA/BLANK.3DS", sceneOutside, fs::copy_options::overwrite_existing);
        fs::remove("DATA/BLANK.TEX");
        fs::remove("LINKED");
        fs::remove(outside_ + "/OUT.TEX");
        fs::remove("program.log");
        c.arrange(outside_);
        const std::string sceneName = c.sceneName.empty() ? "DATA/BLANK.3DS" : c.sceneName;
        writeFile("blank.scr", "{ \"classname\" \"<engine>\" \"filename\" \"<" + sceneName +
                                   ">\" \"frameloop\" \"<1000>\" \"clearback\" \"<1>\" }\n");

        RunResult result = run({});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(readFile(userFile_), kUserText);
        if (!c.mustNotExist.empty()) EXPECT_FALSE(fs::exists(outside_ + "/" + c.mustNotExist));
        const std::string log = readFile("program.log");
        EXPECT_EQ(countOf(log, "not completed: "), 1u) << log;
        EXPECT_NE(log.find(std::string("not completed: ") + c.why + "; its new blocks are used for this run only"),
                  std::string::npos)
            << log;
    }
    fs::remove("LINKED");
}

// A read-only folder is the same: the run plays (it used to end with
// "Cannot open texinfo file for update !") and the log says why.
TEST_F(Folders, AReadOnlyFolderKeepsTheNewBlocksForTheRun) {
    fs::remove("DATA/BLANK.TEX");
    chmod("DATA", 0555);
    RunLimits limits = quick();
    limits.bindFilePermissions = true;
    RunResult result = run({}, limits);
    chmod("DATA", 0755);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_FALSE(fs::exists("DATA/BLANK.TEX"));
    EXPECT_NE(readFile("program.log").find("DATA/BLANK.TEX not completed: it cannot be written (Permission denied)"),
              std::string::npos)
        << readFile("program.log");
}

// ---------------------------------------------------------------- the log

TEST_F(Folders, TheLogIsWrittenOnlyAsARegularFileOfItsOwn) {
    struct Case {
        const char* what;
        std::function<void(const std::string& outside)> arrange;
        const char* says;
        std::string mustNotExist;  // below "outside"
    };
    const Case cases[] = {
        {"link to a user's file",
         [](const std::string& outside) { fs::create_symlink(outside + "/user.txt", "program.log"); },
         "\"program.log\" is a symbolic link", ""},
        {"link to nothing", [](const std::string& outside) { fs::create_symlink(outside + "/new.log", "program.log"); },
         "\"program.log\" is a symbolic link", "new.log"},
        {"second name of a user's file",
         [](const std::string& outside) { fs::create_hard_link(outside + "/user.txt", "program.log"); },
         "\"program.log\" has other names (hard links)", ""},
        {"named pipe", [](const std::string&) { mkfifo("program.log", 0644); }, "\"program.log\" is not a regular file",
         ""},
        {"folder", [](const std::string&) { makeDirs("program.log"); }, "\"program.log\" is not a regular file", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange(outside_);
        RunResult result = run({});
        fs::remove("program.log");
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(readFile(userFile_), kUserText);
        if (!c.mustNotExist.empty()) EXPECT_FALSE(fs::exists(outside_ + "/" + c.mustNotExist));
        EXPECT_EQ(countOf(result.err, "quorvane: no log is written: "), 1u) << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    }
}

TEST_F(Folders, AReadOnlyFolderRunsWithoutALogAndSaysSo) {
    chmod(pres_.c_str(), 0555);
    RunLimits limits = quick();
    limits.bindFilePermissions = true;
    RunResult result = run({}, limits);
    chmod(pres_.c_str(), 0755);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_FALSE(fs::exists("program.log"));
    EXPECT_EQ(countOf(result.err, "quorvane: no log is written: \"program.log\" cannot be written: Permission denied"),
              1u)
        << result.err;
}

// ---------------------------------------------------------------- non-regular data files

// A named pipe, a folder or a device where a data file should be: a run and
// a check both end at once with a fatal error that names the file.
TEST_F(Folders, DataFilesThatAreNotRegularFilesAreFatalAndNamed) {
    struct Case {
        const char* file;
        std::function<void(const char* file)> make;
    };
    auto pipe = [](const char* file) { mkfifo(file, 0644); };
    const Case cases[] = {
        {"timeline.mx", pipe},
        {"a.lay", pipe},
        {"blank.scr", pipe},
        {"DATA/BLANK.3DS", pipe},
        {"DATA/BLANK.TEX", pipe},
        {"DATA/FONT.GIF", pipe},
        {"DATA/LOADER.JPG", [](const char* file) { makeDirs(file); }},
        {"data/scroll.png", [](const char* file) { fs::create_symlink("/dev/zero", file); }},
        {"msx/intro.xm", pipe},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const bool existed = fs::exists(c.file);
        const std::string kept = readFile(c.file);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"--headless", "--until-frame", "5", "--step", "1"},
              std::vector<std::string>{"--check"}}) {
            fs::remove_all(c.file);
            c.make(c.file);
            RunResult result = run(args);
            EXPECT_FALSE(result.timedOut) << args[0];
            EXPECT_EQ(result.exitCode, 1) << args[0] << result.err;
            EXPECT_NE(result.err.find(std::string("ERROR: ") + c.file + " is not a regular file !"),
                      std::string::npos)
                << args[0] << ": " << result.err;
        }
        fs::remove_all(c.file);
        if (existed) writeFile(c.file, kept);
    }
}
