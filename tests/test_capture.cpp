// Tests of `quorvane --capture`: pictures and sound of the sample
// presentation written frame-exactly, repeatably, and the failures that
// must not leave an output looking complete.
#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.h>
#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/image_fixtures.h"
#include "support/test_util.h"
#include "tools/sample_presentation.h"

using namespace qvtest;
namespace fs = std::filesystem;

namespace {

// The 16-bit samples of a WAV file's data chunk (after a 44-byte header).
std::vector<std::int16_t> wavSamples(const std::string& wav) {
    std::vector<std::int16_t> samples((wav.size() - 44) / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(static_cast<unsigned char>(wav[44 + 2 * i]) |
                                               (static_cast<unsigned char>(wav[45 + 2 * i]) << 8));
    return samples;
}

std::uint32_t le32(const std::string& bytes, size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// libopenmpt's own rendering of the first `frames` frames of `module`, as
// the player plays it: 15 percent stereo separation, full volume, 16-bit
// samples rounded from the float mix, read in the pieces a capture at 60
// frames a second mixes (735 frames): libopenmpt's float mix differs in the
// last bit with the lengths it is asked for.
std::vector<std::int16_t> referenceRendering(const std::string& module, size_t frames) {
    openmpt_module* player = openmpt_module_create_from_memory2(module.data(), module.size(), nullptr, nullptr,
                                                                nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(player, nullptr);
    if (!player) return {};
    openmpt_module_set_repeat_count(player, 0);
    openmpt_module_set_render_param(player, OPENMPT_MODULE_RENDER_STEREOSEPARATION_PERCENT, 15);
    std::vector<float> mix(frames * 2);
    size_t done = 0;
    while (done < frames) {
        const size_t count = openmpt_module_read_interleaved_float_stereo(
            player, 44100, std::min<size_t>(735, frames - done), mix.data() + done * 2);
        if (count == 0) break;
        done += count;
    }
    openmpt_module_destroy(player);
    std::vector<std::int16_t> samples(frames * 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(std::lrint(std::clamp(mix[i] * 32768.0f, -32768.0f, 32767.0f)));
    return samples;
}

bool ffmpegInstalled() { return std::system("ffmpeg -version >/dev/null 2>&1 && ffprobe -version >/dev/null 2>&1") == 0; }

// One value of ffprobe's report on `file` for `stream` ("v:0", "a:0").
std::string probe(const std::string& file, const std::string& stream, const std::string& entry) {
    const std::string report = "probe.txt";
    const std::string command = "ffprobe -v error -count_frames -select_streams " + stream + " -show_entries stream=" +
                                entry + " -of default=noprint_wrappers=1:nokey=1 '" + file + "' > " + report;
    if (std::system(command.c_str()) != 0) return "";
    std::string value = readFile(report);
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
    return value;
}

// The brightest channel value in the `side` x `side` block of `picture`
// whose top-left pixel is (x, y).
int brightestIn(const RgbPicture& picture, int x, int y, int side) {
    int brightest = 0;
    for (int row = y; row < y + side; ++row)
        for (int column = x; column < x + side; ++column)
            for (int channel = 0; channel < 3; ++channel)
                brightest = std::max<int>(brightest, picture.rgb[(static_cast<size_t>(row) * picture.width + column) * 3 + channel]);
    return brightest;
}

class Capture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(writeSamplePresentation(sample_)) << "sample presentation"; }

    RunResult capture(const std::vector<std::string>& options, const std::vector<std::string>& environment = {}) {
        std::vector<std::string> args = options;
        args.push_back(sample_);
        return runQuorvane(args, dir_.path(), environment);
    }

    ScopedTempDir dir_;
    const std::string sample_ = dir_.path() + "/sample";
};

}  // namespace

// 600 frame units at 60 video frames a second: 1091 pictures (the frame
// position 0.55 x n stays below 600 up to n = 1090) and 735 sound frames
// for each, which is the intro module as libopenmpt renders it.
TEST_F(Capture, FolderCapturesAreFrameExactRepeatableAndSoundAsTheLibraryRendersIt) {
    const std::string first = dir_.path() + "/first";
    const std::string second = dir_.path() + "/second";
    for (const std::string& out : {first, second}) {
        RunResult run = capture({"--capture", out, "--size", "160x120", "--until-frame", "600"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.err.find("capture: 1091/1091 frames (100%), "), std::string::npos) << run.err;
        EXPECT_TRUE(std::regex_search(run.err, std::regex(R"(\(100%\), [0-9]+\.[0-9]{2} s of video a second, 0:00 left)")))
            << run.err;
        EXPECT_FALSE(fs::exists(out + ".partial"));
    }
    const std::map<std::string, std::string> a = folderFiles(first);
    const std::map<std::string, std::string> b = folderFiles(second);
    ASSERT_EQ(a.size(), 1092u) << "1091 pictures and audio.wav";
    EXPECT_EQ(a.count("frame000000.png"), 1u);
    EXPECT_EQ(a.count("frame001090.png"), 1u);
    for (const auto& [name, bytes] : a) EXPECT_TRUE(b.count(name) && b.at(name) == bytes) << name << " differs";

    const std::string& wav = a.at("audio.wav");
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(le32(wav, 24), 44100u) << "sample rate";
    EXPECT_EQ(le32(wav, 40), 1091u * 735 * 4) << "data bytes: 735 stereo frames of each picture";
    const std::vector<std::int16_t> captured = wavSamples(wav);
    ASSERT_EQ(captured.size(), 1091u * 735 * 2);
    const std::vector<std::int16_t> expected = referenceRendering(readFile(sample_ + "/msx/intro.xm"), 1091 * 735);
    ASSERT_EQ(expected.size(), captured.size());
    size_t differing = 0;
    for (size_t i = 0; i < captured.size(); ++i) differing += captured[i] != expected[i];
    EXPECT_EQ(differing, 0u) << "samples unlike libopenmpt's own rendering";
    EXPECT_GT(*std::max_element(captured.begin(), captured.end()), 1000) << "the music is heard";
}

TEST_F(Capture, VideoFileHoldsEveryFrameAtItsSizeAndRateWithTheSound) {
    if (!ffmpegInstalled()) GTEST_SKIP() << "ffmpeg and ffprobe are not installed (tools/setup-machine.sh installs them)";
    const std::string video = dir_.path() + "/sample.mp4";
    RunResult run = capture({"--capture", video, "--size", "320x240", "--fps", "30", "--until-frame", "200"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Positions 1.1 x n below 200: n = 0 .. 181.
    EXPECT_EQ(probe(video, "v:0", "nb_read_frames"), "182");
    EXPECT_EQ(probe(video, "v:0", "width"), "320");
    EXPECT_EQ(probe(video, "v:0", "height"), "240");
    EXPECT_EQ(probe(video, "v:0", "r_frame_rate"), "30/1");
    EXPECT_EQ(probe(video, "v:0", "codec_name"), "h264");
    EXPECT_EQ(probe(video, "a:0", "codec_name"), "aac");
    // 182 frames of 1470 sound frames: 6.0667 s, give or take an AAC frame.
    const std::string duration = probe(video, "a:0", "duration");
    ASSERT_FALSE(duration.empty());
    EXPECT_NEAR(std::stod(duration), 182.0 / 30, 1024.0 / 44100);
    EXPECT_FALSE(fs::exists(video + ".partial"));
}

TEST_F(Capture, FailuresSayWhyAndLeaveNothingThatLooksComplete) {
    writeFile(dir_.path() + "/plain-file", "not a folder");
    const std::string emptyPath = dir_.path() + "/no-programs";
    fs::create_directories(emptyPath);
    // An "ffmpeg" that reads a little, complains and stops.
    const std::string fakeBin = dir_.path() + "/fake-bin";
    fs::create_directories(fakeBin);
    writeFile(fakeBin + "/ffmpeg", "#!/bin/sh\nhead -c 1000 >/dev/null\necho 'fake encoder: out of ideas' >&2\nexit 3\n");
    chmod((fakeBin + "/ffmpeg").c_str(), 0755);

    struct Failure {
        const char* what;
        std::vector<std::string> options;
        std::vector<std::string> environment;
        const char* says;
        std::string leftover;  // must not exist afterwards
    };
    const std::string video = dir_.path() + "/out.mp4";
    const Failure failures[] = {
        {"output below a plain file", {"--capture", dir_.path() + "/plain-file/out", "--until-frame", "20"}, {},
         "cannot create the folder", dir_.path() + "/plain-file/out"},
        {"ffmpeg missing", {"--capture", video, "--until-frame", "20"}, {"PATH=" + emptyPath},
         "install it (Debian: apt-get install ffmpeg) or capture to a folder", video + ".partial"},
        {"ffmpeg ending early", {"--capture", video, "--size", "320x240", "--until-frame", "200"},
         {"PATH=" + fakeBin + ":/usr/bin:/bin"}, "fake encoder: out of ideas", video + ".partial"},
        {"odd video size", {"--capture", video, "--size", "321x240", "--until-frame", "20"}, {},
         "a video needs an even width and height", video + ".partial"},
        {"no end", {"--capture", dir_.path() + "/endless"}, {}, "give --until-frame F",
         dir_.path() + "/endless"},
        {"a segment past the end", {"--capture", dir_.path() + "/late", "--frames", "100:200", "--until-frame", "20"},
         {}, "--frames 100:200 holds none of the 37 frames of this capture (0 to 36)", dir_.path() + "/late"},
    };
    for (const Failure& failure : failures) {
        SCOPED_TRACE(failure.what);
        RunResult run = capture(failure.options, failure.environment);
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_NE(run.err.find(failure.says), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(failure.leftover));
        EXPECT_FALSE(fs::exists(video));
    }
}

// A presentation that fails while it is captured leaves its pictures in a
// folder named as partial, never under the name asked for.
TEST_F(Capture, AFatalErrorLeavesThePartialFolderNamedSo) {
    fs::remove(sample_ + "/msx/intro.xm");
    const std::string out = dir_.path() + "/broken";
    RunResult run = capture({"--capture", out, "--until-frame", "20"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("File not found"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(fs::is_directory(out + ".partial"));
}

// One rule for both kinds of output, applied before anything is rendered:
// an existing output is refused unless --overwrite is given, which replaces
// only an output of the same kind; a partial output an earlier capture left
// is never removed.
TEST_F(Capture, ExistingOutputsAreRefusedBeforeRenderingUnlessOverwriteReplacesThem) {
    const std::string root = dir_.path();
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string out;
        bool overwrite;
        const char* says;  // empty: the capture succeeds
        std::string keptFile;  // a file of the user's that must keep its bytes; empty: none
        bool needsFfmpeg;
    };
    const Case cases[] = {
        {"a partial folder left by an earlier capture", [&] { writeFile(root + "/a.partial/mine.txt", "mine"); },
         root + "/a", false, "a.partial exists", root + "/a.partial/mine.txt", false},
        {"a partial folder, with --overwrite", [&] { writeFile(root + "/b.partial/mine.txt", "mine"); }, root + "/b",
         true, "b.partial exists", root + "/b.partial/mine.txt", false},
        {"a partial video left by something", [&] { writeFile(root + "/c.mp4.partial", "mine"); }, root + "/c.mp4",
         true, "c.mp4.partial exists", root + "/c.mp4.partial", false},
        {"an existing video", [&] { writeFile(root + "/d.mp4", "mine"); }, root + "/d.mp4", false,
         "d.mp4 exists; give --overwrite", root + "/d.mp4", false},
        {"a folder with a video's name", [&] { writeFile(root + "/e.mp4/mine.txt", "mine"); }, root + "/e.mp4", true,
         "e.mp4 exists and is a folder; a video capture needs another name", root + "/e.mp4/mine.txt", false},
        {"a file where a folder goes", [&] { writeFile(root + "/f", "mine"); }, root + "/f", true,
         "exists and is a file; a folder capture needs another name", root + "/f", false},
        {"a folder with files", [&] { writeFile(root + "/g/mine.txt", "mine"); }, root + "/g", false,
         "g exists; give --overwrite", root + "/g/mine.txt", false},
        {"a folder with files, with --overwrite", [&] { writeFile(root + "/h/mine.txt", "mine"); }, root + "/h", true,
         "", "", false},
        {"an empty folder", [&] { makeDirs(root + "/i"); }, root + "/i", false, "", "", false},
        {"an existing video, with --overwrite", [&] { writeFile(root + "/j.mkv", "mine"); }, root + "/j.mkv", true,
         "", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsFfmpeg && !ffmpegInstalled()) continue;
        c.arrange();
        std::vector<std::string> options = {"--capture", c.out, "--size", "160x120", "--until-frame", "10"};
        if (c.overwrite) options.push_back("--overwrite");
        RunResult run = capture(options);
        if (*c.says) {
            EXPECT_EQ(run.exitCode, 1) << run.err;
            EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
            EXPECT_EQ(run.err.find("capture: "), std::string::npos) << "refused before rendering: " << run.err;
            EXPECT_EQ(readFile(c.keptFile), "mine");
        } else {
            EXPECT_EQ(run.exitCode, 0) << run.err;
            EXPECT_FALSE(fs::exists(c.out + ".partial"));
            if (fs::is_directory(c.out)) {
                EXPECT_TRUE(fs::exists(c.out + "/frame000000.png"));
                EXPECT_FALSE(fs::exists(c.out + "/mine.txt")) << "the old output is replaced, not merged";
            } else {
                EXPECT_GT(fs::file_size(c.out), 1000u) << "the new video replaced the old file";
            }
        }
    }
}

TEST(CaptureCommandLine, CaptureOptionsNeedACapture) {
    ScopedTempDir dir;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--fps", "30"}, {"--size", "1280x720"}, {"--overwrite", "x"},
          {"--capture", "x", "--fps", "0"},
          {"--capture", "x", "--size", "8x8"}, {"--frames", "0:10"}, {"--capture", "x", "--frames", "10:10"},
          {"--capture", "x", "--frames", "10"}, {"--capture", "x", "--frames", "-1:10"},
          {"--capture-audio", "x.mp3"}, {"--capture-audio", "x.wav", "--capture", "y"},
          {"--capture-audio", "x.wav", "--start-frame", "10"}, {"--capture-audio", "x.wav", "--frames", "0:10"}}) {
        RunResult run = runQuorvane(args, dir.path());
        EXPECT_EQ(run.exitCode, 2) << args[0] << " " << args[1];
    }
}

// The frames of a capture to frame position F are those whose position
// n x 33 / fps is below F: one second (33 frame units) at 60 frames a
// second is 60 pictures, though adding the step 0.55 in floats stays just
// below 33 after 60 steps.
TEST_F(Capture, ASecondAtSixtyFramesASecondIsSixtyPictures) {
    const std::string out = dir_.path() + "/second";
    RunResult run = capture({"--capture", out, "--size", "160x120", "--until-frame", "33"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(folderFiles(out).size(), 61u) << "60 pictures and audio.wav";
    EXPECT_TRUE(fs::exists(out + "/frame000059.png"));
    EXPECT_EQ(le32(readFile(out + "/audio.wav"), 40), 44100u * 4) << "one second of sound";
}

// Segments of a capture, each after running the frames before it undrawn,
// are the whole capture's pictures and sound. At 3 frames a second a frame
// is 11 frame units: frame 100 is position 1100, where the gallery gives
// way to the player; frame 200 is 2200, in the music stage with its
// particles; frame 250 is 2750, in the creature stage; all three are in
// the music-driven part (from 500). The sound pass alone gives the same
// audio.wav.
TEST_F(Capture, SegmentsAreTheWholeCapturesPicturesAndSound) {
    const std::vector<std::string> common = {"--fps", "3", "--until-frame", "4400", "--size", "640x480"};
    auto with = [&](std::vector<std::string> options) {
        options.insert(options.end(), common.begin(), common.end());
        return options;
    };
    const std::string whole = dir_.path() + "/whole";
    RunResult run = capture(with({"--capture", whole}));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::map<std::string, std::string> expected = folderFiles(whole);
    ASSERT_EQ(expected.size(), 401u) << "400 pictures and audio.wav";
    const std::string expectedWav = expected.at("audio.wav");
    expected.erase("audio.wav");

    std::map<std::string, std::string> joined;
    std::string joinedSound;
    const std::pair<int, int> segments[] = {{0, 100}, {100, 200}, {200, 250}, {250, 400}};
    for (const auto& [from, to] : segments) {
        const std::string range = std::to_string(from) + ":" + std::to_string(to);
        SCOPED_TRACE(range);
        const std::string out = dir_.path() + "/segment" + std::to_string(from);
        run = capture(with({"--capture", out, "--frames", range}));
        ASSERT_EQ(run.exitCode, 0) << run.err;
        if (from > 0)
            EXPECT_NE(run.err.find("; frames " + std::to_string(from) + " to " + std::to_string(to - 1) +
                                   " of 400, the first " + std::to_string(from) + " run undrawn"),
                      std::string::npos)
                << run.err;
        std::map<std::string, std::string> files = folderFiles(out);
        const std::string wav = files.at("audio.wav");
        EXPECT_EQ(le32(wav, 40), static_cast<std::uint32_t>(to - from) * 14700 * 4) << "the segment's sound";
        joinedSound += wav.substr(44);
        files.erase("audio.wav");
        EXPECT_EQ(files.size(), static_cast<size_t>(to - from));
        for (auto& [name, bytes] : files) EXPECT_TRUE(joined.emplace(name, bytes).second) << name << " twice";
    }
    EXPECT_EQ(joined.size(), expected.size());
    for (const auto& [name, bytes] : expected)
        EXPECT_TRUE(joined.count(name) && joined.at(name) == bytes) << name << " differs from the whole capture's";
    EXPECT_TRUE(joinedSound == expectedWav.substr(44)) << "the segments' sound is not the whole capture's";

    const std::string sound = dir_.path() + "/sound.wav";
    run = capture({"--capture-audio", sound, "--fps", "3", "--until-frame", "4400"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("the frames run undrawn"), std::string::npos) << run.err;
    EXPECT_TRUE(readFile(sound) == expectedWav) << "the sound pass differs from the capture's audio.wav";
    run = capture({"--capture-audio", sound, "--fps", "3", "--until-frame", "4400"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("sound.wav exists; give --overwrite"), std::string::npos) << run.err;
}

// The opening's sky fills the whole picture: at any size a capture's four
// corners show it, where a drawing surface smaller than the picture would
// leave black.
TEST_F(Capture, PicturesLargerThanTheDesktopAreDrawnToTheirCorners) {
    for (const char* size : {"1920x1080", "1280x720"}) {
        SCOPED_TRACE(size);
        const std::string out = dir_.path() + "/corners-" + size;
        RunResult run = capture({"--capture", out, "--size", size, "--until-frame", "10"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const RgbPicture picture = readPngRgb(out + "/frame000018.png");
        ASSERT_EQ(std::to_string(picture.width) + "x" + std::to_string(picture.height), size);
        constexpr int kSide = 16;
        const int right = picture.width - kSide, bottom = picture.height - kSide;
        const int centre = brightestIn(picture, picture.width / 2 - kSide / 2, picture.height / 2 - kSide / 2, kSide);
        EXPECT_GT(centre, 100) << "the picture is drawn";
        EXPECT_GT(brightestIn(picture, 0, 0, kSide), 20) << "top left";
        EXPECT_GT(brightestIn(picture, right, 0, kSide), 20) << "top right";
        EXPECT_GT(brightestIn(picture, 0, bottom, kSide), 20) << "bottom left";
        EXPECT_GT(brightestIn(picture, right, bottom, kSide), 20) << "bottom right";
    }
}
