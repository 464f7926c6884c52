// Tests of the timeline reader, the layout selection and the frame clock.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "director/demo.h"
#include "support/test_util.h"

using qvtest::readFile;
using qvtest::ScopedTempDir;
using qvtest::writeFile;

namespace {

// The reader's tests leave the layouts empty.
void skipLayoutFile(const char*, Layout&) {}

// A timeline read from `text` in a scratch folder, released on destruction.
struct ReadTimeline {
    // The file name is relative, so a ScopedTempDir has to be declared before this object;
    // destruction in reverse order then releases the timeline before the folder object goes.
    explicit ReadTimeline(const std::string& text) {
        writeFile("timeline.mx", text);
        readTimeline("timeline.mx", timeline, skipLayoutFile);
    }
    ~ReadTimeline() { releaseTimeline(timeline); }
    Timeline timeline;
};

// "name@base" for the layout and segment base chosen at `frame`.
std::string shownAt(Timeline& timeline, float frame) {
    // selectLayout takes its input from currentFrame and leaves its answer in currentLayout and
    // segmentBase, so the frame must be stored before the call.
    timeline.currentFrame = frame;
    selectLayout(timeline);
    return std::string(timeline.currentLayout->name) + "@" + std::to_string(timeline.segmentBase);
}

}  // namespace

TEST(TimelineReader, BuildsLayoutsAndSegmentsAndLogsThem) {
    ScopedTempDir dir;
    // A line gives end frame, offset and name, and its segment starts where the line before ended:
    // 0 to 40, 40 to 120 (0x78), 120 to 128. INTRO.LAY differs from intro.lay only in case and
    // adds a second segment to that layout, which is why four named lines make three layouts.
    // late.lay starts at 300, the number on the <END> line, although the final frame stays 128.
    ReadTimeline read("# comment\n"
                      "40 0 intro.lay\n"
                      "  0x78   -30   Part One.lay \t trailing\n"
                      "0200 10 INTRO.LAY\n"
                      "300 0 <END>\n"
                      "400 5 late.lay\n");
    Timeline& t = read.timeline;
    ASSERT_EQ(t.layoutCount, 3);
    EXPECT_STREQ(t.layouts[0].name, "intro.lay");
    // The tab ends the name, so the word after it is dropped while the space before it stays.
    EXPECT_STREQ(t.layouts[1].name, "Part One.lay ") << "inner and trailing spaces belong to the name";
    EXPECT_STREQ(t.layouts[2].name, "late.lay");
    EXPECT_EQ(t.finalFrame, 128) << "<END> takes the end frame of the line before";

    // "0200" is octal: 128. The newest segment comes first.
    FrameSegment* s = t.layouts[0].segments;
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->firstFrame, 120);
    EXPECT_EQ(s->lastFrame, 128);
    EXPECT_EQ(s->offset, 10);
    ASSERT_NE(s->next, nullptr);
    EXPECT_EQ(s->next->firstFrame, 0);
    EXPECT_EQ(s->next->lastFrame, 40);
    EXPECT_EQ(s->next->next, nullptr);

    std::string log = readFile("program.log");
    EXPECT_NE(log.find("\n PROGRAM: -- Adding intro.lay [(0) (40) (0)] of layouts"), std::string::npos);
    // The two spaces before the bracket are the name's own trailing one and the one the message
    // puts after a name.
    EXPECT_NE(log.find("\n PROGRAM: -- Adding Part One.lay  [(40) (120) (-30)] of layouts"), std::string::npos);
    EXPECT_NE(log.find("\n PROGRAM: -- Adding INTRO.LAY [(120) (128) (10)] of layouts"), std::string::npos);
    EXPECT_NE(log.find("\n PROGRAM: -- LastFrame will be 128 "), std::string::npos);
    EXPECT_NE(log.find("\n PROGRAM: -- Adding late.lay [(300) (400) (5)] of layouts"), std::string::npos);
}

TEST(TimelineReader, WithoutEndTheFinalFrameIsFarAway) {
    ScopedTempDir dir;
    ReadTimeline read("100 0 a.lay\n");
    EXPECT_EQ(read.timeline.finalFrame, 100000000);
}

TEST(TimelineReader, AnIndentedHashIsNotAComment) {
    ScopedTempDir dir;
    // Only a hash in the first column starts a comment; after a space the line is parsed as data,
    // and "#200" is no number.
    writeFile("timeline.mx", "100 0 a.lay\n #200 0 b.lay\n");
    Timeline t;
    EXPECT_EXIT(readTimeline("timeline.mx", t, skipLayoutFile), ::testing::ExitedWithCode(1), "ERROR: Format error !");
}

TEST(TimelineReader, RejectsBrokenFiles) {
    struct Case {
        const char* text;
        const char* message;
    };
    // An <END> line does not count as a scene. An end frame must lie above the previous one, with
    // 0 before the first line, so 0, a repeated 100 and 50 after 100 all fail. Blank lines are
    // errors even with a carriage return, and tabs do not separate the fields.
    const Case cases[] = {
        {"# only comments\n300 0 <END>\n", "No scenes in pool !"},
        {"", "No scenes in pool !"},
        {"0 0 a.lay\n", "Logic error !"},
        {"100 0 a.lay\n100 0 b.lay\n", "Logic error !"},
        {"100 0 a.lay\n50 0 b.lay\n", "Logic error !"},
        {"100 0 a.lay\n\n200 0 b.lay\n", "Format error !"},
        {"100 0 a.lay\r\n\r\n", "Format error !"},
        {"x 0 a.lay\n", "Format error !"},
        {"100\n", "Format error !"},
        {"100 zero a.lay\n", "Format error !"},
        {"100 0\n", "Format error !"},
        {"100\t0\ta.lay\n", "Format error !"},
    };
    for (const Case& c : cases) {
        // A fresh folder for each case keeps the log of an earlier one from satisfying the search
        // below. The log is written by the child process of EXPECT_EXIT and read here by the
        // parent.
        ScopedTempDir dir;
        writeFile("timeline.mx", c.text);
        Timeline t;
        EXPECT_EXIT(readTimeline("timeline.mx", t, skipLayoutFile), ::testing::ExitedWithCode(1),
                    std::string("ERROR: ") + c.message)
            << "timeline: " << c.text;
        EXPECT_NE(readFile("program.log").find(std::string(" : ") + c.message + " "), std::string::npos);
    }
}

namespace {
struct Taken {};
// Throwing is how this handler leaves without returning to the code that raised the error.
[[noreturn]] void takeBack(int, const char*, const char*) { throw Taken{}; }

int openFiles() {
    int count = 0;
    // Linux only. exists() follows the link, so pipes and sockets are not counted; the descriptor
    // of this scan itself may be, so only compare two results, never read one as an absolute
    // number.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) count += entry.exists() ? 1 : 0;
    return count;
}
}  // namespace

// A harness that takes fatal errors back (the fuzz targets) reads on: the
// file is closed whichever line was fatal.
TEST(TimelineReader, ClosesTheFileWhenAFatalErrorIsTakenBack) {
    ScopedTempDir dir;
    setFatalRecovery(takeBack);
    // The errors strike at different depths: a format error and an order error after one good
    // line, and a format error on the very first line.
    for (const char* text : {"100 0 a.lay\n\n", "100 0 a.lay\n50 0 b.lay\n", "x\n"}) {
        writeFile("timeline.mx", text);
        int files = openFiles();
        AllocMark mark = allocMark();
        Timeline t;
        EXPECT_THROW(readTimeline("timeline.mx", t, skipLayoutFile), Taken) << text;
        EXPECT_EQ(openFiles(), files) << text;
        allocReleaseSince(mark);
    }
    // Without this reset, later tests that expect exit code 1 would meet the exception instead.
    setFatalRecovery(nullptr);
}

TEST(TimelineReader, MissingFileIsFatal) {
    ScopedTempDir dir;
    Timeline t;
    EXPECT_EXIT(readTimeline("timeline.mx", t, skipLayoutFile), ::testing::ExitedWithCode(1), "ERROR: Cannot open timeline.mx !");
}

TEST(TimelineReader, LongLinesAreReadInPiecesOf1023Characters) {
    ScopedTempDir dir;
    // The name is cut at 1023 characters of line; the rest, " 0 tail.lay"
    // style, becomes the next line.
    std::string line = "100 0 " + std::string(1017, 'n') + "200 0 tail.lay\n";
    // "100 0 " takes 6 characters and the name 1017, exactly 1023 together, so the next piece
    // begins at "200 0 tail.lay" and parses as a line of its own.
    ReadTimeline read(line);
    ASSERT_EQ(read.timeline.layoutCount, 2);
    EXPECT_EQ(std::string(read.timeline.layouts[0].name), std::string(255, 'n')) << "names keep 255 characters";
    EXPECT_STREQ(read.timeline.layouts[1].name, "tail.lay");
}

TEST(LayoutSelection, FollowsSegmentsOffsetsAndOrder) {
    ScopedTempDir dir;
    // This gives a.lay 0 to 100 and 400 to 500, b.lay 100 to 200 and c.lay 300 to 400, with a gap
    // between 200 and 300.
    ReadTimeline read("100 0 a.lay\n"
                      "200 0 b.lay\n"
                      "300 0 <END>\n"
                      "400 -30 c.lay\n"
                      "500 10 A.lay\n");
    Timeline& t = read.timeline;
    struct Case {
        float frame;
        const char* shown;
    };
    // The base is the segment's first frame plus its offset: 300 - 30 = 270 and 400 + 10 = 410.
    // Frame 250 comes after cases with base 100, so its 0 also shows that no earlier base is kept.
    const Case cases[] = {
        {0.0f, "a.lay@0"},     {99.9f, "a.lay@0"},
        {100.0f, "a.lay@0"},   // shared frame: the layout listed first wins
        {100.5f, "a.lay@0"},   // truncated to 100
        {101.0f, "b.lay@100"}, {200.0f, "b.lay@100"},
        {250.0f, "c.lay@0"},   // in no segment: the last layout, base 0
        {300.0f, "c.lay@270"}, // local time starts at 30
        {450.0f, "a.lay@410"}, // the layout named twice restarts at its second segment
        {600.0f, "c.lay@0"},
    };
    for (const Case& c : cases) EXPECT_EQ(shownAt(t, c.frame), c.shown) << c.frame;
}

TEST(LayoutSelection, FrameZeroOutsideEverySegmentIsFatal) {
    ScopedTempDir dir;
    ReadTimeline read("100 0 a.lay\n");
    Timeline& t = read.timeline;
    // Frame 0.5 truncates to 0, just before the moved start. Other frames outside the segments
    // fall back to the last layout; frame 0 does not.
    t.layouts[0].segments->firstFrame = 1;
    t.currentFrame = 0.5f;
    EXPECT_EXIT(selectLayout(t), ::testing::ExitedWithCode(1), "ERROR: No scenes for this framesegment found !");
}

TEST(FrameClock, Runs33FramesPerSecondOfWallClock) {
    Timeline t;
    EXPECT_FLOAT_EQ(advanceFrameClock(t, 5000), 0.0f) << "the first frame only stores the reading";
    EXPECT_EQ(t.lastTickMs, 5000u);
    // The return value is the step, not the total: 1000 ms give 33 frames and 10 ms give 0.33,
    // which add up to 33.33 in currentFrame.
    EXPECT_FLOAT_EQ(advanceFrameClock(t, 6000), 33.0f);
    EXPECT_FLOAT_EQ(advanceFrameClock(t, 6010), 0.33f);
    EXPECT_FLOAT_EQ(t.currentFrame, 33.33f);
}

TEST(FrameClock, SlowAndFastMachinesReachFrame500AfterTheSameTime) {
    for (int frameMs : {1, 16, 250, 1000}) {
        Timeline t;
        advanceFrameClock(t, 1000);
        // 15152 ms at 0.033 frames each make 500.016. The first pass repeats the starting reading
        // and adds nothing; the call after the loop covers the remainder, such as 152 ms with
        // steps of 1000. The tolerance leaves room for rounding over thousands of small steps.
        for (std::uint32_t now = 1000; now < 1000 + 15152; now += frameMs) advanceFrameClock(t, now);
        advanceFrameClock(t, 1000 + 15152);
        EXPECT_NEAR(t.currentFrame, 500.0f, 0.05f) << frameMs;
    }
}

TEST(FrameClock, MillisecondCounterWrapsAround) {
    Timeline t;
    // From 0xFFFFFFF0 to 0x10 is 32 ms in unsigned 32-bit subtraction, or 1.056 frames; a wider or
    // signed difference would send the clock far backwards.
    advanceFrameClock(t, 0xFFFFFFF0u);
    EXPECT_FLOAT_EQ(advanceFrameClock(t, 0x10u), 32 * 0.001f * 33.0f);
}
