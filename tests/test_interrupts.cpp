// Tests of SIGINT and SIGTERM: whatever the player is doing (playing,
// seeking to --start-frame, capturing), a signal ends it promptly through
// its orderly teardown, with the status a shell expects of it.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_util.h"
#include "tools/sample_presentation.h"

using namespace qvtest;
namespace fs = std::filesystem;

namespace {

// The shell returns a nonzero status when it can't find ffmpeg, so a missing program and a failing
// one both give false.
bool ffmpegInstalled() { return std::system("ffmpeg -version >/dev/null 2>&1") == 0; }

}  // namespace

TEST(Interrupts, EndEveryKindOfRunThroughItsTeardown) {
    ScopedTempDir dir;
    const std::string sample = dir.path() + "/sample";
    ASSERT_TRUE(writeSamplePresentation(sample));
    const std::string folder = dir.path() + "/frames";
    const std::string video = dir.path() + "/video.mkv";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int signal;
        const char* sendWhenErrHas;  // empty: one second after the start
        int status;
        std::vector<std::string> present, absent;  // after the run
        const char* says;  // on standard error; empty: nothing asked
    };
    // The expected statuses follow the shell's rule of 128 plus the signal number: SIGINT is 2,
    // giving 130, and SIGTERM is 15, giving 143. An interrupted folder capture must keep its
    // frames under the .partial name, never under the final one.
    std::vector<Case> cases = {
        {"a run playing", {"--headless"}, SIGINT, "", 130, {}, {}, ""},
        {"a long seek", {"--headless", "--step", "1", "--start-frame", "60000"}, SIGTERM, "", 143, {}, {}, ""},
        {"a folder capture",
         {"--capture", folder, "--size", "160x120", "--until-frame", "60000"},
         SIGINT,
         "capture: ",
         130,
         {folder + ".partial"},
         {folder},
         "interrupted by SIGINT"},
    };
    // Without ffmpeg this case is left out and the others still run. Unlike the folder capture, it
    // expects neither the final file nor a .partial one to remain.
    if (ffmpegInstalled())
        cases.push_back({"a video capture",
                         {"--capture", video, "--size", "160x120", "--until-frame", "60000"},
                         SIGTERM,
                         "capture: ",
                         143,
                         {},
                         {video, video + ".partial"},
                         "the incomplete video was removed"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one sample folder, so an old log could satisfy the checks below with an
        // earlier run's lines.
        fs::remove(sample + "/program.log");
        std::vector<std::string> args = c.args;
        args.push_back(sample);
        RunLimits limits;
        // A backstop for a player that ignores the signal: the case then fails on timedOut.
        limits.killAfterSeconds = 60;
        limits.signal = c.signal;
        limits.signalWhenErrContains = c.sendWhenErrHas;
        limits.signalAfterSeconds = 1.0;
        RunResult run = runQuorvane(args, dir.path(), {}, limits);
        // Fatal, because a run that ended before its signal makes the later checks meaningless.
        ASSERT_TRUE(run.signalSent) << run.err;
        EXPECT_FALSE(run.timedOut) << "still running " << limits.killAfterSeconds << " s after the signal";
        EXPECT_EQ(run.exitCode, c.status) << run.err;
        // Promptly: a frame or two, not the rest of the seek or capture.
        EXPECT_LT(run.secondsAfterSignal, 5.0);
        for (const std::string& path : c.present) EXPECT_TRUE(fs::exists(path)) << path;
        for (const std::string& path : c.absent) EXPECT_FALSE(fs::exists(path)) << path;
        if (*c.says) EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        const std::string log = readFile(sample + "/program.log");
        // The newline ties the match to the start of a line, and the trailing space keeps signal 2
        // from matching a longer number such as 20.
        const size_t stopped = log.find("\n PROGRAM: -- Stopped by signal " + std::to_string(c.signal) + " ");
        EXPECT_NE(stopped, std::string::npos) << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
        // Searching from the stop line proves the order too. If that line is missing, stopped is
        // npos and this check fails as well.
        EXPECT_NE(log.find("\n PROGRAM: -- DEBUG: End of alloc raport.", stopped), std::string::npos)
            << "the teardown ran to its end";
        fs::remove_all(folder + ".partial");
    }
}
