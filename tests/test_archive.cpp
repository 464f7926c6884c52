// Tests of presentations played from archives: the sample zipped (with its
// folder on top and flat) and in a 7z archive plays and checks as the
// folder does, data names resolve inside an archive as on disk, and hostile
// archives are refused without a crash, a leak or a file written outside
// the state folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "diag/misc.h"
#include "platform/archive.h"
#include "platform/datapath.h"
#include "support/scratch_test.h"
#include "support/test_util.h"
#include "tools/sample_presentation.h"
#include "tools/zip_writer.h"

using namespace qvtest;
using namespace zipwriter;
namespace fs = std::filesystem;

namespace {

// Every file and folder below `root` by path, with a file's bytes.
std::map<std::string, std::string> folderTree(const std::string& root) {
    std::map<std::string, std::string> tree;
    if (!fs::exists(root)) return tree;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        tree[entry.path().string()] = entry.is_regular_file() ? readFile(entry.path().string()) : "(folder)";
    return tree;
}

// A log without its header line, the paths of its snapshots and the lines
// `dropped` matches.
std::string comparableLog(const std::string& log, const std::string& dropped = "") {
    std::string text = std::regex_replace(log, std::regex(" BEG LOGIN AT [^\n]*"), " BEG LOGIN AT");
    text = std::regex_replace(text, std::regex("written to [^ ]*"), "written to FILE");
    if (!dropped.empty()) text = std::regex_replace(text, std::regex("\n[^\n]*" + dropped + "[^\n]*"), "");
    return text;
}

std::string withoutLoadTime(const std::string& out) {
    return std::regex_replace(out, std::regex("loaded in [0-9.]+ s"), "loaded in T s");
}

bool have7z() { return std::system("command -v 7z >/dev/null 2>&1") == 0; }

// The frames snapshotted, and how a run is made deterministic.
const std::vector<int> kSnapshotFrames = {40, 300, 650};

std::vector<std::string> runArgs(const std::string& snapshotPrefix) {
    std::vector<std::string> args = {"--headless", "--no-setup", "--mode",        "320x240", "--step",
                                     "2",          "--lockstep", "--until-frame", "660"};
    for (int frame : kSnapshotFrames) {
        args.push_back("--snapshot");
        args.push_back(std::to_string(frame) + ":" + snapshotPrefix + "-" + std::to_string(frame) + ".png");
    }
    return args;
}

// The sample presentation, its run, check and snapshots from the folder,
// made once for the suite.
class ArchivePlay : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string pattern = (fs::temp_directory_path() / "qvarchive-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        ASSERT_TRUE(writeSamplePresentation(root_ + "/sample"));
        folderLog_ = playFolder("sample", "folder");
        const RunResult check = runQuorvane({"--check"}, root_ + "/sample");
        ASSERT_EQ(check.exitCode, 0) << check.err;
        folderCheck_ = check.out;
    }
    static void TearDownTestSuite() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    void SetUp() override {
        fs::remove_all(root_ + "/work");
        makeDirs(state());
        makeDirs(here());
    }

    // Plays the folder `name` into snapshots named from `prefix`; its log.
    static std::string playFolder(const std::string& name, const std::string& prefix) {
        const RunResult run = runQuorvane(runArgs(root_ + "/" + prefix), root_ + "/" + name);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        const std::string log = readFile(root_ + "/" + name + "/program.log");
        fs::remove(root_ + "/" + name + "/program.log");
        return log;
    }

    static std::string state() { return root_ + "/work/state"; }
    static std::string here() { return root_ + "/work/here"; }
    static std::vector<std::string> environment() { return {"XDG_STATE_HOME=" + state()}; }

    // Plays `archive` as the folder was played, from a folder of its own,
    // and expects the folder's snapshots and log.
    void expectPlaysLikeTheFolder(const std::string& archive, const std::string& droppedLines = "",
                                  const std::string& reference = "folder", const std::string& referenceLog = folderLog_) {
        const std::string name = fs::path(archive).stem().string();
        const std::map<std::string, std::string> before = folderTree(fs::path(archive).parent_path().string());
        std::vector<std::string> args = runArgs(root_ + "/work/" + name);
        args.push_back(archive);
        const RunResult run = runQuorvane(args, here(), environment());
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::string log = state() + "/quorvane/" + name + "/program.log";
        EXPECT_NE(run.err.find("the log of this run is " + log), std::string::npos) << run.err;
        for (int frame : kSnapshotFrames) {
            const std::string suffix = "-" + std::to_string(frame) + ".png";
            EXPECT_EQ(readFile(root_ + "/work/" + name + suffix), readFile(root_ + "/" + reference + suffix))
                << "frame " << frame;
        }
        EXPECT_EQ(comparableLog(readFile(log), droppedLines), comparableLog(referenceLog));
        EXPECT_EQ(folderTree(here()), (std::map<std::string, std::string>{})) << "written beside the run";
        EXPECT_EQ(folderTree(fs::path(archive).parent_path().string()), before) << "written beside the archive";
    }

    // A check of `archive` says what the folder's check says and writes
    // nothing anywhere.
    void expectChecksLikeTheFolder(const std::string& archive) {
        const RunResult check = runQuorvane({"--check", archive}, here(), environment());
        EXPECT_EQ(check.exitCode, 0) << check.err;
        EXPECT_EQ(withoutLoadTime(check.out), withoutLoadTime(folderCheck_));
        EXPECT_EQ(check.err, "");
        EXPECT_EQ(folderTree(state()), (std::map<std::string, std::string>{}));
        EXPECT_EQ(folderTree(here()), (std::map<std::string, std::string>{}));
    }

    static std::string root_;
    static std::string folderLog_;
    static std::string folderCheck_;
};

std::string ArchivePlay::root_;
std::string ArchivePlay::folderLog_;
std::string ArchivePlay::folderCheck_;

}  // namespace

// With the presentation's folder on top (the usual download) or its files
// at the root, the archive plays the same pictures and logs the same lines.
TEST_F(ArchivePlay, TheSampleZippedWithItsFolderOnTopOrFlatPlaysAndChecksLikeTheFolder) {
    for (const std::string prefix : {"sample/", ""}) {
        SCOPED_TRACE(prefix.empty() ? "flat" : "folder on top");
        SetUp();
        const std::string archive = root_ + "/archives/" + (prefix.empty() ? "flat" : "top") + ".zip";
        makeDirs(root_ + "/archives");
        writeFile(archive, zipArchive(folderEntries(root_ + "/sample", prefix)));
        expectPlaysLikeTheFolder(archive);
        SetUp();
        expectChecksLikeTheFolder(archive);
    }
}

// Texinfo files missing from the archive cannot be completed in it: their
// new blocks serve the run from memory, with the same pictures as from the
// folder that completes them, and the log says so.
TEST_F(ArchivePlay, TexinfoBlocksAreKeptInMemoryForAnArchive) {
    fs::remove_all(root_ + "/notex");
    fs::copy(root_ + "/sample", root_ + "/notex", fs::copy_options::recursive);
    for (const auto& entry : fs::directory_iterator(root_ + "/notex/DATA"))
        if (entry.path().extension() == ".TEX") fs::remove(entry.path());
    const std::string archive = root_ + "/archives/notex.zip";
    makeDirs(root_ + "/archives");
    writeFile(archive, zipArchive(folderEntries(root_ + "/notex", "notex/")));
    const std::string folderLog = playFolder("notex", "notex");
    ASSERT_TRUE(fs::exists(root_ + "/notex/DATA/CITY.TEX")) << "the folder's run completes its texinfo files";
    expectPlaysLikeTheFolder(archive, "not completed", "notex", folderLog);
    const std::string log = readFile(state() + "/quorvane/notex/program.log");
    EXPECT_NE(log.find("Texinfo file DATA/CITY.TEX not completed: it lies inside the archive " + archive +
                       "; its new blocks are used for this run only"),
              std::string::npos);
}

// A run started part-way and a --dev run read the archive as well; --dev
// says that files inside an archive are not watched.
TEST_F(ArchivePlay, StartFrameAndDevRunsReadTheArchive) {
    const std::string archive = root_ + "/archives/top.zip";
    makeDirs(root_ + "/archives");
    writeFile(archive, zipArchive(folderEntries(root_ + "/sample", "sample/")));
    const RunResult seek = runQuorvane({"--headless", "--no-setup", "--mode", "320x240", "--step", "2", "--lockstep",
                                        "--start-frame", "600", "--until-frame", "652", "--snapshot",
                                        "650:" + root_ + "/work/seek-650.png", archive},
                                       here(), environment());
    ASSERT_EQ(seek.exitCode, 0) << seek.err;
    EXPECT_EQ(readFile(root_ + "/work/seek-650.png"), readFile(root_ + "/folder-650.png"));

    const RunResult dev = runQuorvane({"--headless", "--no-setup", "--mode", "320x240", "--dev", "--until-frame", "20",
                                       archive},
                                      here(), environment());
    ASSERT_EQ(dev.exitCode, 0) << dev.err;
    const std::string log = readFile(state() + "/quorvane/top/program.log");
    EXPECT_NE(log.find("Files inside the archive are not watched for changes"), std::string::npos);
    EXPECT_EQ(log.find("still allocated"), std::string::npos);
}

// A capture from an archive gives the capture from the folder, byte for byte.
TEST_F(ArchivePlay, ACaptureFromTheArchiveIsTheFolders) {
    const std::string archive = root_ + "/archives/top.zip";
    makeDirs(root_ + "/archives");
    writeFile(archive, zipArchive(folderEntries(root_ + "/sample", "sample/")));
    const std::vector<std::string> args = {"--size", "64x48", "--until-frame", "40", "--capture"};
    std::vector<std::string> fromFolder = args;
    fromFolder.push_back(root_ + "/work/folder-capture");
    ASSERT_EQ(runQuorvane(fromFolder, root_ + "/sample").exitCode, 0);
    fs::remove(root_ + "/sample/program.log");
    std::vector<std::string> fromArchive = args;
    fromArchive.push_back(root_ + "/work/archive-capture");
    fromArchive.push_back(archive);
    const RunResult capture = runQuorvane(fromArchive, here(), environment());
    ASSERT_EQ(capture.exitCode, 0) << capture.err;
    std::map<std::string, std::string> folderFiles;
    std::map<std::string, std::string> archiveFiles;
    for (const auto& [path, bytes] : folderTree(root_ + "/work/folder-capture"))
        folderFiles[fs::path(path).filename().string()] = bytes;
    for (const auto& [path, bytes] : folderTree(root_ + "/work/archive-capture"))
        archiveFiles[fs::path(path).filename().string()] = bytes;
    EXPECT_GT(folderFiles.size(), 10u);
    EXPECT_TRUE(folderFiles == archiveFiles) << folderFiles.size() << " files against " << archiveFiles.size();
}

// A 7z archive (made with the 7z program where it is installed) plays and
// checks as the folder does.
TEST_F(ArchivePlay, TheSampleIn7zPlaysAndChecksLikeTheFolder) {
    if (!have7z()) GTEST_SKIP() << "the 7z program is not installed (Debian package p7zip-full)";
    makeDirs(root_ + "/archives");
    // 7z's default, one solid block, for the check; separate blocks (which
    // PhysFS reads much faster, see the README) for the run.
    const std::string solid = root_ + "/archives/solid.7z";
    const std::string separate = root_ + "/archives/separate.7z";
    for (const std::string& command : {"cd '" + root_ + "' && 7z a -t7z -bd -bso0 -bsp0 '" + solid + "' sample",
                                       "cd '" + root_ + "' && 7z a -t7z -ms=off -bd -bso0 -bsp0 '" + separate + "' sample"})
        ASSERT_EQ(std::system(command.c_str()), 0);
    expectChecksLikeTheFolder(solid);
    SetUp();
    expectPlaysLikeTheFolder(separate);
}

// ---------------------------------------------------------------- data names

namespace {

struct Refused {};
std::string refusal;

void recordRefusal(int, const char*, const char* message) {
    refusal = std::string(message) + "\n" + reportedFaultPlace();
    throw Refused{};
}

// Writes `bytes` to "test.zip" and mounts it; "" when it mounted, else the
// fatal message and its place.
std::string mountFailure(const std::string& bytes) {
    writeFile("test.zip", bytes);
    refusal.clear();
    setFatalRecovery(recordRefusal);
    try {
        mountArchive("test.zip", "test.zip");
    } catch (const Refused&) {
    }
    setFatalRecovery(nullptr);
    return refusal;
}

class ArchiveNames : public ScratchTest {
protected:
    void TearDown() override {
        unmountArchive();
        ScratchTest::TearDown();
    }
};

}  // namespace

// Inside an archive, a data name is found as on disk: backslashes as "/",
// each part ignoring case, with the same log line; names that leave the
// presentation folder are found nowhere.
TEST_F(ArchiveNames, DataNamesResolveInsideTheArchiveAsOnDisk) {
    const std::vector<ZipEntry> files = {{"timeline.mx", "t"},        {"Data/Sky.Jpg", "sky"}, {"Data/Music/Intro.XM", "xm"},
                                         {"Data/Music/track.xm", "x2"}, {"Data/sub/", ""},        {"data2/a.txt", "a"}};
    // The same tree on disk, in the scratch folder.
    makeDirs("disk");
    for (const ZipEntry& file : files) {
        if (file.name.back() == '/')
            makeDirs("disk/" + file.name);
        else {
            makeDirs(fs::path("disk/" + file.name).parent_path().string());
            writeFile("disk/" + file.name, file.data);
        }
    }
    std::vector<ZipEntry> onTop;
    onTop.push_back({"Pres/", ""});
    for (const ZipEntry& file : files) onTop.push_back({"Pres/" + file.name, file.data});
    const std::string archive = zipArchive(onTop);

    const std::vector<std::string> names = {"Data/Sky.Jpg",         "data\\SKY.JPG", "DATA/sky.jpg",  "data/music/intro.xm",
                                            "Data\\Music\\TRACK.XM", "data/missing",  "./Data/Sky.Jpg",
                                            "Data/../Data/Sky.Jpg",  "TIMELINE.MX"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        ASSERT_EQ(chdir("disk"), 0);
        std::remove("program.log");
        const std::string onDisk = resolveDataPath(name.c_str());
        const bool diskExists = dataFileExists(name.c_str());
        FILE* diskFile = openDataFile(name.c_str(), "rb");
        const std::string diskLog = logMessages();
        std::remove("program.log");
        ASSERT_EQ(chdir(".."), 0);

        ASSERT_EQ(mountFailure(archive), "");
        std::remove("program.log");
        std::string inArchive = resolveDataPath(name.c_str());
        EXPECT_EQ(fs::path(inArchive).lexically_normal(), fs::path(onDisk).lexically_normal());
        EXPECT_EQ(dataFileExists(name.c_str()), diskExists);
        FILE* archiveFile = openDataFile(name.c_str(), "rb");
        EXPECT_EQ(comparableLog(logMessages()), comparableLog(diskLog));
        ASSERT_EQ(archiveFile != nullptr, diskFile != nullptr);
        if (archiveFile) {
            char diskBytes[64] = {};
            char archiveBytes[64] = {};
            EXPECT_EQ(std::fread(archiveBytes, 1, sizeof archiveBytes, archiveFile),
                      std::fread(diskBytes, 1, sizeof diskBytes, diskFile));
            EXPECT_STREQ(archiveBytes, diskBytes);
            std::fclose(archiveFile);
            std::fclose(diskFile);
        }
        unmountArchive();
    }

    ASSERT_EQ(mountFailure(archive), "");
    std::vector<std::string> music = dataFolderFiles("data\\music");
    std::sort(music.begin(), music.end());
    EXPECT_EQ(music, (std::vector<std::string>{"Intro.XM", "track.xm"}));
    // Nothing outside the presentation folder: not the archive's top
    // folder, nor a file on disk.
    writeFile("outside.txt", "disk");
    for (const std::string& name : std::vector<std::string>{"../Pres/timeline.mx", "../outside.txt", "/etc/passwd",
                                   fs::absolute("outside.txt").string()}) {
        errno = 0;
        EXPECT_EQ(openDataFile(name.c_str(), "rb"), nullptr) << name;
        EXPECT_EQ(errno, ENOENT) << name;
        EXPECT_FALSE(dataFileExists(name.c_str())) << name;
    }
}

// ---------------------------------------------------------------- hostile archives

namespace {

const ZipEntry kTimeline = {"timeline.mx", "intro.lay 0\n"};

std::vector<ZipEntry> manyEntries(int count) {
    std::vector<ZipEntry> entries = {kTimeline};
    for (int i = 0; i < count; ++i) entries.push_back({"f" + std::to_string(i), "", false});
    return entries;
}

struct Hostile {
    const char* what;
    std::string bytes;
    const char* message;  // the fatal message and its place, as a pattern
};

std::vector<Hostile> hostileArchives() {
    const std::string sound = zipArchive({kTimeline, {"DATA/", ""}, {"DATA/a.txt", std::string(3000, 'a')}});
    return {
        {"an entry climbing out", zipArchive({kTimeline, {"../x", "x"}}),
         "Bad archive !\nin test.zip, byte [0-9]+: entry \"../x\" climbs out of the archive"},
        {"an entry climbing out by backslashes", zipArchive({kTimeline, {"a\\..\\..\\x", "x"}}),
         "entry \"a\\\\..\\\\..\\\\x\" climbs out of the archive"},
        {"an absolute entry", zipArchive({kTimeline, {"/etc/x", "x"}}), "entry \"/etc/x\" has an absolute name"},
        {"an entry with a drive", zipArchive({kTimeline, {"C:\\x", "x"}}), "entry \"C:\\\\x\" has an absolute name"},
        {"a symbolic link", zipArchive({{"timeline.mx", "/etc/passwd", false, 0120777}}),
         "entry \"timeline.mx\" is a symbolic link"},
        {"4 GB declared in a few deflated bytes", zipArchive({kTimeline, {"big", "abc", true, 0, 0xFFFFFFFFLL}}),
         "entry \"big\" declares 4294967295 bytes from [0-9]+ compressed bytes"},
        {"4 GB declared in a few stored bytes", zipArchive({kTimeline, {"big", "abc", false, 0, 0xFFFFFFFFLL}}),
         "entry \"big\" declares 4294967295 bytes from 3 stored bytes"},
        {"100 000 entries", zipArchive(manyEntries(100000)), "it holds 100001 entries, more than 65536"},
        {"no archive at all", "timeline.mx\n", "it cannot be read as a ZIP or 7z archive"},
        {"an empty file", "", "it cannot be read as a ZIP or 7z archive"},
        {"cut before its end record", sound.substr(0, sound.size() - 10), "the end of its ZIP directory is missing"},
        {"a damaged directory", sound.substr(0, sound.size() - 22 - 30) + sound.substr(sound.size() - 22),
         "its ZIP directory (is damaged|lies beyond)"},
    };
}

}  // namespace

// Each hostile archive is refused at its mount with "Bad archive !" naming
// the archive, the byte and the reason; what the refusal allocated is
// given back (the scratch test checks the tracked heap).
TEST_F(ArchiveNames, HostileArchivesAreRefusedWithTheReason) {
    for (const Hostile& hostile : hostileArchives()) {
        SCOPED_TRACE(hostile.what);
        const std::string failure = mountFailure(hostile.bytes);
        EXPECT_TRUE(std::regex_search(failure, std::regex(hostile.message))) << failure;
        EXPECT_EQ(failure.rfind("Bad archive !\nin test.zip", 0), 0u) << failure;
        EXPECT_FALSE(archiveMounted());
    }
}

// An archive cut at any length is refused, or mounts and reads what it
// holds: never a crash, a hang or a leak.
TEST_F(ArchiveNames, AnArchiveCutAtAnyLengthIsRefused) {
    std::vector<ZipEntry> entries = {kTimeline, {"DATA/", ""}};
    for (int i = 0; i < 6; ++i) entries.push_back({"DATA/f" + std::to_string(i), std::string(200 + i * 97, 'a' + i)});
    const std::string whole = zipArchive(entries);
    for (std::size_t length = 0; length < whole.size(); ++length) {
        const std::string failure = mountFailure(whole.substr(0, length));
        EXPECT_EQ(failure.rfind("Bad archive !\nin test.zip", 0), 0u) << length << ": " << failure;
    }
    EXPECT_EQ(mountFailure(whole), "");
}

// Entries unpacked ahead read as without, each open of one gets its bytes
// however many opens there are, and an unmount stops the unpacking in the
// middle of a large archive.
TEST_F(ArchiveNames, EntriesUnpackedAheadReadAsWithout) {
    std::vector<ZipEntry> entries = {{"Top/", ""}, {"Top/timeline.mx", kTimeline.data}};
    for (int i = 0; i < 400; ++i)
        entries.push_back({"Top/f" + std::to_string(i), std::string(20000 + i, static_cast<char>('a' + i % 26))});
    ASSERT_EQ(mountFailure(zipArchive(entries)), "");
    unpackArchiveAhead();
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 400; i += 7) {
            FILE* file = openDataFile(("f" + std::to_string(i)).c_str(), "rb");
            ASSERT_NE(file, nullptr);
            std::string bytes(30000, '\0');
            bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
            std::fclose(file);
            EXPECT_EQ(bytes, entries[static_cast<std::size_t>(i) + 2].data) << i;
        }
    unmountArchive();
    ASSERT_EQ(mountFailure(zipArchive(entries)), "");
    unpackArchiveAhead();
    unmountArchive();
    EXPECT_EQ(openDataFile("f1", "rb"), nullptr);
}

// An entry whose compressed data is damaged mounts, and reading it is the
// fatal "Bad archive !" naming the entry, also when it was to be unpacked
// ahead.
TEST_F(ArchiveNames, DamagedEntryDataIsFatalWhenRead) {
    std::string bytes = zipArchive({kTimeline, {"DATA/a.txt", std::string(5000, 'a') + "tail"}});
    const std::size_t data = bytes.find("DATA/a.txt") + 10;
    for (std::size_t i = data; i < data + 8; ++i) bytes[i] = static_cast<char>(0xFF);
    ASSERT_EQ(mountFailure(bytes), "");
    unpackArchiveAhead();
    refusal.clear();
    setFatalRecovery(recordRefusal);
    FILE* file = nullptr;
    try {
        file = openDataFile("DATA/a.txt", "rb");
    } catch (const Refused&) {
    }
    setFatalRecovery(nullptr);
    if (file) std::fclose(file);
    EXPECT_TRUE(std::regex_search(refusal, std::regex("^Bad archive !\nin test.zip: entry \"DATA/a.txt\" cannot be read")))
        << refusal;
}

// Played, hostile archives end the run with the message and status 1, the
// fatal error in the log of the state folder and nothing written anywhere
// else; a check of one writes nothing at all. A nested archive is not
// opened: an archive holding only another archive has no presentation.
TEST(ArchiveRuns, HostileArchivesEndTheRunAndWriteOnlyTheirLog) {
    ScopedTempDir dir;
    makeDirs("state");
    makeDirs("here");
    makeDirs("archives");
    std::vector<Hostile> cases = hostileArchives();
    const std::string inner = zipArchive({kTimeline});
    cases.push_back({"a nested archive", zipArchive({{"inner.zip", inner}}),
                     "Cannot open timeline.mx !\nin \\.\\./archives/hostile\\.zip: this folder holds no presentation"});
    for (const Hostile& hostile : cases) {
        SCOPED_TRACE(hostile.what);
        fs::remove_all("state/quorvane");
        writeFile("archives/hostile.zip", hostile.bytes);
        const std::map<std::string, std::string> archives = folderTree(dir.path() + "/archives");
        const std::vector<std::string> environment = {"XDG_STATE_HOME=" + dir.path() + "/state"};
        const RunResult run =
            runQuorvane({"--headless", "--no-setup", "../archives/hostile.zip"}, dir.path() + "/here", environment);
        EXPECT_EQ(run.exitCode, 1) << run.err;
        const std::string message = std::regex_replace(hostile.message, std::regex("test\\.zip"), "../archives/hostile.zip");
        EXPECT_TRUE(std::regex_search(run.err, std::regex(message))) << run.err;
        const std::string log = readFile("state/quorvane/hostile/program.log");
        EXPECT_NE(log.find(" PROGRAM: -- ERROR: "), std::string::npos) << log;
        EXPECT_EQ(folderTree(dir.path() + "/state").size(), 3u) << "quorvane, its folder and the log";
        EXPECT_EQ(folderTree(dir.path() + "/here"), (std::map<std::string, std::string>{}));
        EXPECT_EQ(folderTree(dir.path() + "/archives"), archives);

        fs::remove_all("state/quorvane");
        const RunResult check = runQuorvane({"--check", "../archives/hostile.zip"}, dir.path() + "/here", environment);
        EXPECT_EQ(check.exitCode, 1) << check.err;
        EXPECT_TRUE(std::regex_search(check.err, std::regex(message))) << check.err;
        EXPECT_EQ(folderTree(dir.path() + "/state"), (std::map<std::string, std::string>{}));
        EXPECT_EQ(folderTree(dir.path() + "/here"), (std::map<std::string, std::string>{}));
    }
}

// Without XDG_STATE_HOME the log goes to ~/.local/state/quorvane/NAME.
TEST(ArchiveRuns, TheLogGoesUnderHomeWithoutXdgStateHome) {
    ScopedTempDir dir;
    makeDirs("home");
    makeDirs("here");
    writeFile("demo.zip", zipArchive({{"x/", ""}, {"y/", ""}}));
    const RunResult run = runQuorvane({"--headless", "--no-setup", "../demo.zip"}, dir.path() + "/here",
                                      {"-XDG_STATE_HOME", "HOME=" + dir.path() + "/home"});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const std::string log = dir.path() + "/home/.local/state/quorvane/demo/program.log";
    EXPECT_NE(run.err.find("the log of this run is " + log), std::string::npos) << run.err;
    EXPECT_NE(readFile(log).find("Cannot open timeline.mx !"), std::string::npos);
}
