// Tests of `quorvane --check`: the whole presentation loads headless without
// playing, with a summary on success and, on a fault, the same error a run
// stops with.
#include <gtest/gtest.h>

#include <filesystem>
#include <cstring>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/test_util.h"
#include "tools/sample_presentation.h"

using namespace qvtest;

namespace {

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

// What a scene's first drawing or its effects' first generation refuse
// passes the load but ends the run at the first frame that draws it: the
// check draws every stage once, so it ends with the same error as that run,
// status 1, with the script or layout and its key as the second line.
TEST_F(Check, FirstFrameFaultsEndTheCheckAsTheyEndTheRunThatReachesThem) {
    struct Fault {
        const char* file;
        const char* written;
        const char* broken;
        int frame;  // one the stage draws
        const char* message;
        const char* place;
    };
    const Fault faults[] = {
        {"city.scr", "\"cameraname\" \"<Camera01>\"", "\"cameraname\" \"<Camera09>\"", 172, "Null pointer !",
         "in city.scr: key \"cameraname\" [Camera09] names no camera of the scene"},
        {"shadows.scr", "\"shadowemiter\" \"<Spot01>\"", "\"shadowemiter\" \"<Spot09>\"", 1102, "Null pointer !",
         "in shadows.scr: key \"shadowemiter\" [Spot09] names no light of the scene"},
        {"gallery.lay", "\"Material0\" \"<Screen>\"", "\"Material0\" \"<Scren>\"", 342,
         "Cannot find material for texgen !", "in gallery.lay: key \"Material0\" [Scren] names no material of the main scene"},
        {"music.scr", "\"segments\" \"<160>\"", "\"segments\" \"<3>\"", 1552, "Bad value !",
         "in music.scr: key \"segments\" reads as 3: a torus knot takes 4 to 1000"},
        {"music.scr", "\"segments\" \"<160>\"", "\"segments\" \"<2>\"", 1552, "Bad value !",
         "in music.scr: key \"segments\" reads as 3: a torus knot takes 4 to 1000"},
    };
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.broken);
        std::filesystem::remove_all(folder_);
        ASSERT_TRUE(writeSamplePresentation(folder_));
        const std::string path = folder_ + "/" + fault.file;
        std::string text = readFile(path);
        const size_t at = text.find(fault.written);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, std::strlen(fault.written), fault.broken);
        writeFile(path, text);

        RunResult check = runQuorvane({"--check"}, folder_);
        EXPECT_FALSE(std::filesystem::exists(folder_ + "/program.log"));
        const std::string frame = std::to_string(fault.frame);
        RunResult run = runQuorvane(
            {"--headless", "--step", "1", "--start-frame", frame, "--until-frame", std::to_string(fault.frame + 2)},
            folder_);

        EXPECT_EQ(check.exitCode, 1) << check.err;
        EXPECT_EQ(check.err, std::string("ERROR: ") + fault.message + "\n" + fault.place + "\n");
        EXPECT_NE(check.out.find(std::string(" : ") + fault.message + " \n PROGRAM: -- " + fault.place + " \n"),
                  std::string::npos)
            << check.out;
        EXPECT_EQ(check.out.find("check passed"), std::string::npos);
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_EQ(run.err, check.err);
        EXPECT_EQ(errorLine(log()), errorLine(check.out));
    }
}

// Names the scene lacks and effect material scripts that give nothing change
// nothing in a run but are easy to misspell: the load warns of each, once, in
// the log; a check prints the same warnings on standard error and passes.
TEST_F(Check, NamesTheSceneLacksAreWarnings) {
    struct Misspelling {
        const char* script;
        const char* written;
        const char* misspelt;
        const char* warning;
    };
    const Misspelling misspellings[] = {
        {"city.scr", "<Beacon>", "<Beakon>", "[city.scr]: HideByName \"name\" [Beakon] names no object of the scene"},
        {"city.scr", "<Strobe>", "<Strobo>", "[city.scr]: DisableLight \"name\" [Strobo] names no light of the scene"},
        {"city.scr", "<Camera02>", "<Camera2>",
         "[city.scr]: CameraEvent \"name\" [Camera2] names no camera of the scene"},
        {"sky.scr", "<Wisp>", "<Whisp>", "[sky.scr]: flare \"name\" [Whisp] names no light of the scene"},
        {"music.scr", "<Spark>", "<Sprak>",
         "[music.scr]: particle \"emitername\" [Sprak] names no light of the scene"},
        {"music.scr", "<KnotPivot>", "<KnotPivo>",
         "[music.scr]: TorusKnot \"emitername\" [KnotPivo] names no light or object of the scene"},
        {"creature.scr", "<Walker>", "<Walkr>",
         "[creature.scr]: AnimChar \"emitername\" [Walkr] names no light or object of the scene"},
        {"music.scr", "<DATA/SPARK.MAT>", "<DATA/SPRAK.MAT>",
         "effect material script [DATA/SPRAK.MAT] cannot be opened"},
    };
    for (const Misspelling& m : misspellings) {
        const std::string path = folder_ + "/" + m.script;
        std::string script = readFile(path);
        const size_t at = script.find(m.written);
        ASSERT_NE(at, std::string::npos) << m.written;
        script.replace(at, std::strlen(m.written), m.misspelt);
        writeFile(path, script);
    }
    writeFile(folder_ + "/DATA/EMPTY.MAT", "// no block\n");
    std::string music = readFile(folder_ + "/music.scr");
    music.replace(music.find("<DATA/SPARK.MAT>"), 16, "<DATA/EMPTY.MAT>");
    writeFile(folder_ + "/music.scr", music);

    RunResult check = runQuorvane({"--check"}, folder_);
    EXPECT_EQ(check.exitCode, 0) << check.err;
    EXPECT_NE(check.out.find("check passed"), std::string::npos);
    RunResult run = runQuorvane({"--headless", "--step", "1", "--until-frame", "10"}, folder_);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::string runLog = log();

    std::vector<std::string> warnings;
    for (const Misspelling& m : misspellings) warnings.push_back(m.warning);
    warnings.push_back("effect material script [DATA/EMPTY.MAT] holds no material block");
    for (const std::string& warning : warnings) {
        SCOPED_TRACE(warning);
        const std::string logged = "\n PROGRAM: -- WARNING: " + warning + " ";
        EXPECT_EQ(countOf(runLog, logged), 1u) << runLog;
        EXPECT_EQ(countOf(check.err, "quorvane: warning: " + warning + "\n"), 1u) << check.err;
    }
    EXPECT_EQ(run.err.find("warning"), std::string::npos) << "a run only logs them: " << run.err;
}

// Files cut short load as they always have (trackers and picture viewers play
// what such files hold), but not in silence: the load warns of each once,
// naming the file and what is missing, and a check prints the warnings and
// passes. A module that then renders no sound is a warning of the check.
TEST_F(Check, FilesCutShortAreWarnings) {
    const std::string module = readFile(folder_ + "/msx/intro.xm");
    writeFile(folder_ + "/msx/intro.xm", module.substr(0, 2000));
    const std::string picture = readFile(folder_ + "/DATA/DUSK4.JPG");
    writeFile(folder_ + "/DATA/DUSK4.JPG", picture.substr(0, picture.size() / 5));

    RunResult check = runQuorvane({"--check"}, folder_);
    EXPECT_EQ(check.exitCode, 0) << check.err;
    const std::regex cutModule(
        "quorvane: warning: module \\[msx/intro.xm\\]: the file ends at byte 2000, in pattern \\d+ of \\d+ "
        "\\(its headers ask for \\d+ bytes at least\\)\n");
    std::smatch found;
    EXPECT_TRUE(std::regex_search(check.err, found, cutModule)) << check.err;
    EXPECT_EQ(countOf(check.err, "module [msx/intro.xm]: the file ends"), 1u) << check.err;
    EXPECT_EQ(countOf(check.err, "quorvane: warning: module [msx/intro.xm] renders no sound\n"), 1u) << check.err;
    EXPECT_EQ(countOf(check.err, "quorvane: warning: picture [DATA/DUSK4.JPG]: Premature end of JPEG file\n"), 1u)
        << check.err;
    EXPECT_EQ(countOf(check.err, "quorvane: warning: "), 3u) << check.err;

    // A run logs the two files it reads cut short, once each.
    RunResult run = runQuorvane({"--headless", "--step", "1", "--until-frame", "10"}, folder_);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::string text = log();
    EXPECT_EQ(countOf(text, "\n PROGRAM: -- WARNING: module [msx/intro.xm]: the file ends at byte 2000, "), 1u) << text;
    EXPECT_EQ(countOf(text, "\n PROGRAM: -- WARNING: picture [DATA/DUSK4.JPG]: Premature end of JPEG file "), 1u);
    EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;
}
