// Tests of the start-up's read-ahead plan: with work ahead on, a fault in a
// file that workers read ahead (a scene file, a picture) or that the plan
// cannot read (a layout) ends the start-up with the log and the error of the
// single-threaded start-up, at the same point.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "diag/misc.h"
#include "diag/work_ahead.h"
#include "director/demo.h"
#include "director/xm_play.h"
#include "support/offscreen_driver.h"
#include "support/test_util.h"
#include "tools/sample_presentation.h"

using namespace qvtest;

namespace {

// When a fatal error ends the child: writes the log's messages to standard
// error, for the parent to compare, and removes the child's folder, which
// its exit leaves behind.
void echoLogAndClean() {
    std::fputs(logMessages().c_str(), stderr);
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::current_path(ignored), ignored);
}

// Keeps a death test's standard error.
class KeepText : public ::testing::MatcherInterface<const std::string&> {
public:
    explicit KeepText(std::string& kept) : kept_(kept) {}
    bool MatchAndExplain(const std::string& text, ::testing::MatchResultListener*) const override {
        kept_ = text;
        return true;
    }
    void DescribeTo(std::ostream* os) const override { *os << "any text"; }

private:
    std::string& kept_;
};

struct Fault {
    const char* name;
    std::function<void()> apply;  // in the presentation folder
    const char* lastLines;        // the end of the log
};

void truncate(const char* path) {
    const std::string data = readFile(path);
    writeFile(path, data.substr(0, data.size() / 2));
}

class LoadPlan : public ::testing::TestWithParam<Fault> {};

TEST_P(LoadPlan, AFaultEndsTheStartUpAsTheSingleThreadedStartUp) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ScopedTempDir dir;
    ASSERT_TRUE(writeSamplePresentation(dir.path()));
    GetParam().apply();
    std::string logs[2];
    for (bool ahead : {false, true}) {
        std::remove("program.log");
        EXPECT_EXIT(
            {
                registerShutdownHook(echoLogAndClean);
                setWorkAhead(ahead);
                OffscreenDriver driver(160, 120);
                musicUseHeadlessOutput(true);
                demoInit();
                std::exit(0);
            },
            ::testing::ExitedWithCode(1), ::testing::Matcher<const std::string&>(new KeepText(logs[ahead])));
    }
    EXPECT_EQ(logs[1], logs[0]);
    const std::string& log = logs[0];
    const std::string tail = GetParam().lastLines;
    ASSERT_GE(log.size(), tail.size());
    EXPECT_EQ(log.substr(log.size() - tail.size()), tail);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, LoadPlan,
    ::testing::Values(
        Fault{"DamagedSceneFile", [] { truncate("DATA/CITY.3DS"); },
              "\n PROGRAM: -- ERROR: at engine 121 : PLAYER_3DS::Error in 3ds loader ! "
              "\n PROGRAM: -- in DATA/CITY.3DS, byte 0: bad 3DS data (chunk size 205005 outside 6..102502) "},
        Fault{"MissingSceneFile", [] { std::remove("DATA/DUSK.3DS"); },
              "\n DEBUG: 3ds loader: cannot open DATA/DUSK.3DS"
              "\n PROGRAM: -- ERROR: at engine 121 : PLAYER_3DS::Error in 3ds loader ! "
              "\n PROGRAM: -- in DATA/DUSK.3DS: missing "},
        Fault{"UnreadableLayout", [] { writeFile("sky.lay", "{\n  \"MainLayer\" \"<sky.scr>\"\n"); },
              "Parser::Unexpected end of file ! -- line 1042  \n PROGRAM: -- in sky.lay, line 1 "},
        // The reason the worker's decode noted reaches the error on the main thread.
        Fault{"DamagedSkyPicture", [] { writeFile("DATA/DUSK3.JPG", "not a picture"); },
              "preload error ![base] \n PROGRAM: -- in DATA/DUSK3.JPG, byte 0: bad JPEG data (Not a JPEG file: "
              "starts with 0x6e 0x6f) "}),
    [](const ::testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });

}  // namespace
