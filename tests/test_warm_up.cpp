// Tests of the warm-up at the end of loading: a run shows and logs the same
// with it as without it (QUORVANE_NO_WARMUP), every stage of the sample
// included, and a scene whose first frame is fatal still stops the run at
// that frame.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "director/layout.h"
#include "director/warm_up.h"
#include "support/presentation_fixture.h"
#include "support/test_util.h"
#include "tools/sample_presentation.h"

using namespace qvtest;

namespace {

const std::vector<std::string> kWithout{"QUORVANE_NO_WARMUP=1"};
constexpr const char* kWarmUpLine = "\n DEBUG: Warm-up: ";

// The log without its header line (the time of the run) and the warm-up's
// line.
std::string comparableLog(const std::string& log) {
    std::string kept;
    std::size_t at = 0;
    while (at < log.size()) {
        std::size_t next = log.find('\n', at + 1);
        if (next == std::string::npos) next = log.size();
        const std::string line = log.substr(at, next - at);
        if (line.find("BEG LOGIN AT") == std::string::npos && line.rfind(kWarmUpLine, 0) != 0) kept += line;
        at = next;
    }
    return kept;
}

// Lines of the log starting with `tag`.
int countLines(const std::string& log, const std::string& tag) {
    int count = 0;
    for (std::size_t at = log.find(tag); at != std::string::npos; at = log.find(tag, at + 1)) ++count;
    return count;
}

// The frame positions of an fps log, in order.
std::vector<float> framesDrawn(const std::string& fpsLog) {
    std::istringstream lines(fpsLog);
    std::vector<float> frames;
    float frame = 0.0f, ms = 0.0f;
    while (lines >> frame >> ms) frames.push_back(frame);
    return frames;
}

struct PlayedRun {
    RunResult result;
    std::string log;
    std::vector<std::string> snapshots;  // the PNG files' bytes, in the order asked for
    std::string fpsLog;
};

// Plays the presentation in a fresh copy of `folder` (its working folder)
// with `args`, taking a snapshot at each of `frames`.
PlayedRun play(const std::string& folder, const std::string& copy, std::vector<std::string> args,
         const std::vector<int>& frames, const std::vector<std::string>& environment) {
    std::filesystem::copy(folder, copy, std::filesystem::copy_options::recursive);
    for (int frame : frames) {
        args.push_back("--snapshot");
        args.push_back(std::to_string(frame) + ":shot" + std::to_string(frame) + ".png");
    }
    args.push_back("--fps-log");
    args.push_back("fps.log");
    PlayedRun run;
    run.result = runQuorvane(args, copy, environment);
    run.log = readFile(copy + "/program.log");
    run.fpsLog = readFile(copy + "/fps.log");
    for (int frame : frames) {
        const std::string shot = copy + "/shot" + std::to_string(frame) + ".png";
        run.snapshots.push_back(fileExists(shot) ? readFile(shot) : std::string());
    }
    return run;
}

}  // namespace

// A layout whose main scene (loop 200) switches its camera at 60 and 160 and
// a rule at 10 and 20 (and once more beyond its loop), with a layer (loop
// 100) whose rule starts at 90 and ends beyond that loop and whose opacity
// ramps from frame 10 to frame 70.
TEST(WarmUp, ALayoutIsDrawnWhereWhatItsScenesDrawChanges) {
    FrameRange camera;
    camera.begin = 60;
    camera.end = 160;
    FrameRange late;
    late.begin = 350;
    late.end = 450;
    FrameRange rule;
    rule.begin = 10;
    rule.end = 20;
    rule.next = &late;
    FrameRange layerRule;
    layerRule.begin = 90;
    layerRule.end = 120;
    CameraEvent event{};
    event.ranges.head = &camera;
    NameRule mainRule{};
    mainRule.ranges.head = &rule;
    NameRule layerNameRule{};
    layerNameRule.ranges.head = &layerRule;

    Layout layout{};
    layout.mainScene.frameLoop = 200;
    layout.mainScene.cameraEvents = &event;
    layout.mainScene.nameRules = &mainRule;
    layout.layerCount = 1;
    layout.layerScenes[0].frameLoop = 100;
    layout.layerScenes[0].nameRules = &layerNameRule;
    layout.alphaLines[0] = {1.0f, 0.0f, 10.0f, 1.0f, 70.0f};
    EXPECT_EQ(warmUpTimes(layout), (std::vector<float>{0, 1, 10, 20, 60, 70, 90, 160}));

    layout.alphaLines[0].enabled = 0.0f;
    layout.layerCount = 0;
    EXPECT_EQ(warmUpTimes(layout), (std::vector<float>{0, 1, 10, 20, 60, 160}));

    // Many bounds: the first 32 times.
    std::vector<FrameRange> many(40);
    for (int i = 0; i < 40; ++i) {
        many[i].begin = 2.0f + 4 * i;
        many[i].end = 4.0f + 4 * i;
        many[i].next = i + 1 < 40 ? &many[i + 1] : nullptr;
    }
    mainRule.ranges.head = &many[0];
    layout.mainScene.frameLoop = 1000;
    layout.mainScene.cameraEvents = nullptr;
    const std::vector<float> times = warmUpTimes(layout);
    ASSERT_EQ(times.size(), 32u);
    EXPECT_EQ(times[2], 2.0f);
    EXPECT_EQ(times.back(), 60.0f);
}

// Frames of every stage of the sample's opening and first round: the first
// frames of each, the gallery's layer as its ramp turns it opaque, the
// player with the overlay, the shadow stage, the music stage's knot,
// metaballs and sparks, the creature's tentacles and walker, the sky's
// clouds and lens flares.
TEST(WarmUp, TheSampleShowsAndLogsTheSameWithAndWithoutIt) {
    ScopedTempDir dir;
    const std::string folder = dir.path() + "/sample";
    std::string error;
    ASSERT_TRUE(writeSamplePresentation(folder, nullptr, &error)) << error;
    const std::vector<int> frames{0, 2, 100, 172, 230, 342, 380, 420, 502, 620, 1102, 1300,
                                  1552, 1700, 2002, 2200, 2452, 2600};
    const std::vector<std::string> args{"--headless", "--mode", "320x240", "--step", "2", "--lockstep",
                                        "--until-frame", "2610"};
    const PlayedRun with = play(folder, dir.path() + "/with", args, frames, {});
    const PlayedRun without = play(folder, dir.path() + "/without", args, frames, kWithout);

    ASSERT_EQ(with.result.exitCode, 0) << with.result.err;
    ASSERT_EQ(without.result.exitCode, 0) << without.result.err;
    EXPECT_EQ(countLines(with.log, kWarmUpLine), 1);
    EXPECT_EQ(countLines(without.log, kWarmUpLine), 0);
    EXPECT_EQ(countLines(with.log, "glError"), 0);
    EXPECT_EQ(countLines(with.log, "ERROR"), 0);
    // The snapshots go to each run's own folder: their lines name it.
    std::string withLog = comparableLog(with.log);
    for (std::size_t at = withLog.find("/with/"); at != std::string::npos; at = withLog.find("/with/", at))
        withLog.replace(at, 6, "/without/");
    EXPECT_EQ(withLog, comparableLog(without.log));
    // The same frames drawn (a fixed step: the positions, not the times).
    EXPECT_EQ(framesDrawn(with.fpsLog), framesDrawn(without.fpsLog));
    EXPECT_EQ(framesDrawn(with.fpsLog).size(), 1305u);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        ASSERT_FALSE(with.snapshots[i].empty()) << "frame " << frames[i];
        EXPECT_TRUE(with.snapshots[i] == without.snapshots[i]) << "the picture of frame " << frames[i];
    }
}

// A torus knot of 3 segments passes the script reader but is refused when its
// mesh is first generated: the warm-up meets it quietly, and the run stops
// at the first frame that shows it, as without the warm-up.
TEST(WarmUp, ASceneWhoseFirstFrameIsFatalStillStopsTheRunAtThatFrame) {
    ScopedTempDir dir;
    const std::string folder = dir.path() + "/knot";
    std::filesystem::create_directory(folder);
    std::filesystem::current_path(folder);
    writeFixedFiles();
    writeBlankLayout("blank.lay");
    writeFile("green.mat",
              "{ \"MatName\" \"<m>\" \"Ambient\" \"<0 1 0>\" \"Diffuse\" \"<0 1 0>\" \"Alpha\" \"<1>\" "
              "\"SourceAlpha\" \"<GL_SRC_ALPHA>\" \"DestAlpha\" \"<GL_ONE_MINUS_SRC_ALPHA>\" "
              "\"AlphaCalc\" \"<TEX_SOLID>\" }\n");
    writeFile("knot.scr",
              "{\n  \"classname\" \"<engine>\"\n  \"filename\" \"<DATA/BLANK.3DS>\"\n  \"frameloop\" \"<1000>\"\n"
              "  \"clearback\" \"<1>\"\n}\n"
              "{\n  \"classname\" \"<TorusKnot>\"\n  \"filename\" \"<green.mat>\"\n  \"segments\" \"<3>\"\n"
              "  \"sides\" \"<8>\"\n  \"radius1\" \"<4>\"\n  \"radius2\" \"<1>\"\n}\n");
    writeFile("knot.lay", "{\n  \"MainLayer\" \"<knot.scr>\"\n}\n");
    writeFile("timeline.mx", "40 0 blank.lay\n100 0 knot.lay\n200 0 <END>\n");
    std::filesystem::current_path(dir.path());

    const std::vector<std::string> args{"--headless", "--mode", "320x240", "--step", "1"};
    const PlayedRun with = play(folder, dir.path() + "/with", args, {}, {});
    const PlayedRun without = play(folder, dir.path() + "/without", args, {}, kWithout);

    EXPECT_NE(with.result.err.find("Bad value !"), std::string::npos) << with.result.err;
    EXPECT_EQ(countLines(with.log, kWarmUpLine), 1) << "the warm-up ran and said nothing else";
    EXPECT_EQ(countLines(with.log, "ERROR"), 1);
    EXPECT_EQ(with.result.exitCode, without.result.exitCode);
    // The snapshots go to each run's own folder: their lines name it.
    std::string withLog = comparableLog(with.log);
    for (std::size_t at = withLog.find("/with/"); at != std::string::npos; at = withLog.find("/with/", at))
        withLog.replace(at, 6, "/without/");
    EXPECT_EQ(withLog, comparableLog(without.log));
    // Frames 0 to 40 drawn; frame 41, the knot's first, stops the run.
    EXPECT_EQ(framesDrawn(with.fpsLog), framesDrawn(without.fpsLog));
    ASSERT_FALSE(framesDrawn(with.fpsLog).empty());
    EXPECT_EQ(framesDrawn(with.fpsLog).back(), 40.0f);
}
