// End-to-end tests of the `quorvane` program: headless runs over generated
// presentation folders, their logs, exit statuses and snapshots.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "support/presentation_fixture.h"
#include "support/test_util.h"
#include "tools/sample_presentation.h"

using qvtest::countOf;
using qvtest::readFile;
using qvtest::runQuorvane;
using qvtest::ScopedTempDir;
using qvtest::writeFile;

namespace {

// Width and height from a PNG file's header, or 0 x 0.
std::pair<int, int> pngSize(const std::string& path) {
    // The 24 bytes needed are the 8-byte signature, the header chunk's 4-byte length and 4-byte
    // type, then width at offset 16 and height at offset 20. A missing, short or foreign file
    // gives 0 x 0, so a caller's size comparison fails instead of reading past the data.
    std::string data = readFile(path);
    if (data.size() < 24 || data.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {0, 0};
    auto be32 = [&](size_t at) {
        // Each char goes through unsigned char first: where char is signed, a byte of 0x80 or more
        // would otherwise widen to a negative int and spoil the higher bits. The bytes 00 00 01 40
        // give 256 + 64 = 320.
        return (static_cast<unsigned char>(data[at]) << 24) | (static_cast<unsigned char>(data[at + 1]) << 16) |
               (static_cast<unsigned char>(data[at + 2]) << 8) | static_cast<unsigned char>(data[at + 3]);
    };
    return {static_cast<int>(be32(16)), static_cast<int>(be32(20))};
}

// Lit pixels of the player's level meters in a snapshot: the bright green
// of a lit box, in the strip between the two track buttons at the bottom of
// the screen. -1 when the file is not a readable PNG.
int litMeterPixels(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return -1;
    // Asking for RGB makes libpng convert whatever the file holds to 3 bytes a pixel, which the
    // index below relies on. The format must be set before PNG_IMAGE_SIZE, which depends on it.
    image.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> data(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means tightly packed rows, so a pixel's offset is (y * width + x) * 3.
    if (!png_image_finish_read(&image, nullptr, data.data(), 0, nullptr)) return -1;
    const int width = static_cast<int>(image.width), height = static_cast<int>(image.height);
    int lit = 0;
    // The strip is given in fractions of the picture so that it follows the render size. At
    // 320x240 it covers rows 192 to 239 and columns 70 to 248.
    for (int y = height * 4 / 5; y < height; ++y)
        for (int x = width * 22 / 100; x < width * 78 / 100; ++x) {
            const unsigned char* pixel = &data[(static_cast<size_t>(y) * width + x) * 3];
            // Green has to be bright and also lead both other channels by more than 60. A pixel of
            // (60, 200, 80) counts, while white (255, 255, 255) does not, because its green leads
            // nothing.
            if (pixel[1] > 150 && pixel[1] > pixel[0] + 60 && pixel[1] > pixel[2] + 60) ++lit;
        }
    return lit;
}

}  // namespace

TEST(Program, HeadlessRunPlaysTheTimelineAndLogsTheDriver) {
    ScopedTempDir dir;
    qvtest::writeFixedFiles();
    qvtest::writeBlankLayout("intro.lay");
    // The layout lasts far beyond frame 100, so it is --until-frame that ends this run and not the
    // timeline.
    writeFile("timeline.mx", "# a layout named in the timeline\n2000 0 intro.lay\n");
    auto run = runQuorvane({"--headless", "--until-frame", "100", "--step", "1"}, dir.path());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::string log = readFile("program.log");
    EXPECT_EQ(countOf(log, "\n\n\n\n BEG LOGIN AT "), 1u) << log;
    EXPECT_NE(log.find("\n DEBUG: Using SSE optimized code for math operations "), std::string::npos);
    size_t printout = log.find("[pixelformatdesctiptor printout]");
    size_t renderer = log.find("\n\n GL_RENDERER: ");
    size_t extensions = log.find("\n HARDWARE EXTENSIONS : \n\n");
    size_t adding = log.find("\n PROGRAM: -- Adding intro.lay [(0) (2000) (0)] of layouts");
    // The heading and the end line are searched for as one string, so an allocation listed between
    // them would break the match.
    size_t report = log.find("\n PROGRAM: -- DEBUG: Alloc Raport: \n PROGRAM: -- DEBUG: End of alloc raport.");
    EXPECT_NE(printout, std::string::npos);
    EXPECT_NE(adding, std::string::npos);
    EXPECT_NE(report, std::string::npos) << "nothing may stay allocated:\n" << log;
    // Renderer and extensions have no check of their own against npos. As npos is the largest
    // size_t, a missing one fails the strict comparison with its successor, and the chain ends at
    // positions checked above.
    EXPECT_LT(printout, renderer);
    EXPECT_LT(renderer, extensions);
    EXPECT_LT(extensions, adding);
    EXPECT_LT(adding, report);
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
}

TEST(Program, EachRunAppendsItsOwnHeader) {
    ScopedTempDir dir;
    qvtest::writeFixedFiles();
    qvtest::writeBlankLayout("a.lay");
    // The old text has no line feed at its end, so the header's own leading line feeds are what
    // separates it from the new run.
    writeFile("program.log", "older run");
    writeFile("timeline.mx", "100 0 a.lay\n");
    ASSERT_EQ(runQuorvane({"--headless", "--until-frame", "3", "--step", "1"}, dir.path()).exitCode, 0);
    ASSERT_EQ(runQuorvane({"--headless", "--until-frame", "3", "--step", "1", "--no-sse"}, dir.path()).exitCode, 0);
    std::string log = readFile("program.log");
    // Searching backwards from position 0 can only match at the very start, which makes this a
    // prefix test: the old content must still come first.
    EXPECT_EQ(log.rfind("older run", 0), 0u);
    size_t first = log.find("\n\n\n\n BEG LOGIN AT ");
    size_t firstEnd = log.find("End of alloc raport.");
    // Starting one character after the first header finds the next one. If there was no first
    // header, npos + 1 wraps to 0, the search fails again and the assertion below reports it.
    size_t second = log.find("\n\n\n\n BEG LOGIN AT ", first + 1);
    ASSERT_NE(second, std::string::npos) << log;
    EXPECT_LT(firstEnd, second) << "the second header follows the first run's last line";
    // The search starts at the second header, so the line has to come from the run given --no-sse.
    EXPECT_NE(log.find("Using Standard FPU code for math operations", second), std::string::npos);
}

TEST(Program, TheTimelineEndsThePresentation) {
    ScopedTempDir dir;
    qvtest::writeFixedFiles();
    qvtest::writeBlankLayout("a.lay");
    qvtest::writeBlankLayout("b.lay");
    // No --until-frame is given, so the timeline alone has to stop the run. The last frame comes
    // from the 200 of b.lay and not from the 300 on the <END> line, which makes 199 the last frame
    // that can be asked for.
    writeFile("timeline.mx", "100 0 a.lay\n200 0 b.lay\n300 0 <END>\n");
    auto run = runQuorvane({"--headless", "--mode", "320x240", "--step", "1", "--snapshot", "0:first.png",
                            "--snapshot", "199:last.png"},
                           dir.path());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(pngSize("first.png"), std::make_pair(320, 240));
    EXPECT_EQ(pngSize("last.png"), std::make_pair(320, 240));
    EXPECT_NE(readFile("program.log").find("\n PROGRAM: -- LastFrame will be 200 "), std::string::npos);
}

// Snapshot names are taken from the folder the program was started in, as
// those of --fps-log and --capture; a snapshot asked for but not written is
// an error, and the run ends with status 1 once it has played.
TEST(Program, SnapshotsAreNamedFromTheStartingFolderAndAMissedOneIsAnError) {
    ScopedTempDir dir;
    qvtest::makeDirs("pres");
    // The fixture helpers write by relative name, so the working directory is moved into the
    // presentation folder and back. The steps are asserted because a failed change would put the
    // files in the wrong folder.
    ASSERT_EQ(chdir("pres"), 0);
    qvtest::writeFixedFiles();
    qvtest::writeBlankLayout("a.lay");
    writeFile("timeline.mx", "100 0 a.lay\n200 0 <END>\n");
    ASSERT_EQ(chdir(".."), 0);
    struct Case {
        const char* what;
        std::string snapshot;  // --snapshot F:FILE
        int exitCode;
        const char* says;  // on standard error; empty: nothing
    };
    const Case cases[] = {
        {"relative name", "3:shot.png", 0, ""},
        {"folder that does not exist", "3:no/such/folder/shot.png", 1,
         "quorvane: cannot write the snapshot " },
        {"frame past the end", "250:late.png", 1, "quorvane: no snapshot "},
    };
    // The cases share one folder, but only the first may leave a shot.png in the starting folder,
    // so the checks after the loop still speak for that case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto run = runQuorvane({"--headless", "--mode", "320x240", "--step", "1", "--snapshot", c.snapshot, "pres"},
                               dir.path());
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        // An empty text needs its own branch: searching for it would succeed in any output,
        // whereas this case requires that nothing at all was printed.
        if (*c.says)
            EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        else
            EXPECT_EQ(run.err, "");
    }
    EXPECT_EQ(pngSize(dir.path() + "/shot.png"), std::make_pair(320, 240));
    EXPECT_FALSE(qvtest::fileExists(dir.path() + "/pres/shot.png"));
    EXPECT_FALSE(qvtest::fileExists(dir.path() + "/late.png"));
    EXPECT_FALSE(qvtest::fileExists(dir.path() + "/pres/late.png"));
}

// The offscreen surface keeps the size it was made with: a headless run's
// surface is the render size exactly, read back from the context (a larger
// one costs time, a smaller one cuts the picture off), in the full-screen
// default, a windowed run and at a size no mode has.
TEST(Program, AHeadlessRunDrawsOnASurfaceOfItsRenderSize) {
    ScopedTempDir dir;
    qvtest::writeFixedFiles();
    qvtest::writeBlankLayout("a.lay");
    writeFile("timeline.mx", "100 0 a.lay\n200 0 <END>\n");
    struct Case {
        std::vector<std::string> options;
        const char* size;
    };
    const Case cases[] = {
        {{"--mode", "640x480"}, "640x480"},
        {{"--mode", "800x600"}, "800x600"},
        {{"--mode", "800x600", "--windowed"}, "800x600"},
        {{"--size", "1920x1080"}, "1920x1080"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options[0] + " " + c.options[1]);
        // Runs append to the log, so an earlier case's line could satisfy the search below. The
        // second and third cases both expect 800x600, and the third would pass on the second's
        // line.
        std::remove("program.log");
        std::vector<std::string> args = {"--headless", "--step", "50", "--snapshot", "0:first.png"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        auto run = runQuorvane(args, dir.path());
        EXPECT_EQ(run.exitCode, 0) << run.err;
        // The space after the size closes the number, so a surface of 800x6000 would not pass for
        // 800x600.
        EXPECT_NE(readFile("program.log").find(std::string("\n DEBUG: Drawing surface ") + c.size + " "),
                  std::string::npos)
            << readFile("program.log");
        const auto [width, height] = pngSize("first.png");
        // The picture is checked as well as the log. An unreadable snapshot comes back as 0x0,
        // which equals none of the expected sizes.
        EXPECT_EQ(std::to_string(width) + "x" + std::to_string(height), c.size);
    }
}

TEST(Program, BadTimelinesAreFatalWithStatusOne) {
    struct Case {
        const char* timeline;  // null: no timeline file
        const char* message;
    };
    const Case cases[] = {
        {nullptr, "Cannot open timeline.mx !"},
        {"# nothing\n100 0 <END>\n", "No scenes in pool !"},
        {"0 0 a.lay\n", "Logic error !"},
        {"100 0 a.lay\n\n", "Format error !"},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh folder, so the one without a timeline cannot find the file of
        // another case, and each log holds a single run.
        ScopedTempDir dir;
        qvtest::writeFixedFiles();
    qvtest::writeBlankLayout("a.lay");
        if (c.timeline) writeFile("timeline.mx", c.timeline);
        auto run = runQuorvane({"--headless", "--until-frame", "10", "--step", "1"}, dir.path());
        EXPECT_EQ(run.exitCode, 1) << c.message;
        EXPECT_NE(run.err.find(std::string("ERROR: ") + c.message), std::string::npos) << run.err;
        // The message must reach the log as well as standard error, since a fatal error is
        // reported in both.
        EXPECT_NE(readFile("program.log").find(std::string(" : ") + c.message + " "), std::string::npos);
    }
}

TEST(Program, CommandLineProblemsEndWithStatusTwo) {
    ScopedTempDir dir;
    // The first list spells out its type, from which the loop deduces the element type; the bare
    // braces after it are converted to that type.
    for (auto args : {std::vector<std::string>{"--bogus"}, {"--mode", "1x1"}, {"--headless", "no/such/folder"}}) {
        auto run = runQuorvane(args, dir.path());
        EXPECT_EQ(run.exitCode, 2) << args[0];
        // Exactly one line feed means a single-line message. The usage text appears only on
        // request, on standard output and with status 0.
        EXPECT_EQ(countOf(run.err, "\n"), 1u) << run.err;
    }
    auto help = runQuorvane({"--help"}, dir.path());
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("usage: quorvane"), std::string::npos);
}

TEST(Program, WithoutADisplayItAsksForHeadless) {
    ScopedTempDir dir;
    qvtest::writeFixedFiles();
    qvtest::writeBlankLayout("a.lay");
    writeFile("timeline.mx", "100 0 a.lay\n");
    // SDL_VIDEODRIVER matters as much as the two display variables, because it could select a
    // driver such as SDL's dummy one, which needs no display.
    auto run = runQuorvane({"--no-setup"}, dir.path(), {"-DISPLAY", "-WAYLAND_DISPLAY", "-SDL_VIDEODRIVER"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("--headless"), std::string::npos) << run.err;
}

TEST(Program, DataNamesResolveIgnoringCaseAndBackslashes) {
    ScopedTempDir dir;
    qvtest::writeFixedFiles();
    qvtest::writeBlankLayout("a.lay");
    writeFile("TimeLine.MX", "100 0 a.lay\n");
    auto run = runQuorvane({"--headless", "--until-frame", "3", "--step", "1"}, dir.path());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The log line carries both the name asked for and the name on disk, which shows that the file
    // was found by the lookup that ignores case.
    EXPECT_NE(readFile("program.log").find("\n DEBUG: Data file timeline.mx found as TimeLine.MX "),
              std::string::npos);
}

// Without an audio device that opens, a windowed run of the sample plays on
// the silent mixer into the music player: it ends with status 0 after one
// warning line, and the level meters follow the music.
TEST(Program, WithoutASoundDeviceAWindowedRunPlaysOnWithMovingMeters) {
    ScopedTempDir dir;
    const std::string folder = dir.path() + "/sample";
    std::string error;
    ASSERT_TRUE(writeSamplePresentation(folder, nullptr, &error)) << error;
    const struct {
        const char* what;
        std::vector<std::string> environment;
        const char* reason;  // part of SDL's reason in the warning
        bool needsNoCard;
    } cases[] = {
        {"ALSA on a machine without a sound card", {"SDL_AUDIODRIVER=alsa"}, "ALSA", true},
        {"a disk output that cannot be written",
         {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + dir.path() + "/no/such/folder/out.raw"},
         "no/such/folder/out.raw", false},
    };
    // These frames are even and below 800, so a run with --step 2 and --until-frame 800 reaches
    // each of them.
    const int frames[] = {560, 600, 640, 680, 720, 760};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // With a sound card present ALSA might open and no warning would appear. Only this case is
        // passed over; skipping the whole test would lose the disk case too.
        if (c.needsNoCard && access("/dev/snd", F_OK) == 0) {
            std::printf("(skipped: %s: this machine has a sound card)\n", c.what);
            continue;
        }
        // Both cases run in the same folder and the log is appended to, so without this the second
        // case would count two "No sound device" lines.
        std::remove((folder + "/program.log").c_str());
        std::vector<std::string> args = {"--no-setup", "--mode", "320x240", "--step", "2", "--until-frame", "800"};
        for (int frame : frames) {
            args.push_back("--snapshot");
            args.push_back(std::to_string(frame) + ":meters" + std::to_string(frame) + ".png");
        }
        auto run = runQuorvane(args, folder, c.environment);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(countOf(run.err, "\n"), 1u) << run.err;
        EXPECT_EQ(run.err.rfind("quorvane: warning: no sound device (", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        const std::string log = readFile(folder + "/program.log");
        EXPECT_EQ(countOf(log, "\n PROGRAM: -- No sound device ("), 1u) << log;
        EXPECT_NE(log.find("\n DEBUG: sound: headless mixer, 44100 Hz"), std::string::npos);
        EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;

        // Levels stuck at one value (no capture gives 0.5 for ever) light
        // the same boxes in every snapshot.
        std::set<int> litCounts;
        std::string seen;
        for (int frame : frames) {
            // A missing snapshot gives -1, which would count as one more distinct value in the
            // set, so it is reported here by itself.
            const int lit = litMeterPixels(folder + "/meters" + std::to_string(frame) + ".png");
            EXPECT_GE(lit, 0) << "no snapshot of frame " << frame;
            litCounts.insert(lit);
            seen += " " + std::to_string(lit);
        }
        // The set keeps distinct counts only: 120, 120 and 180 lit pixels leave two entries, while
        // six equal counts leave one and fail.
        EXPECT_GE(litCounts.size(), 2u) << "the meters stand still; lit pixels:" << seen;
        // The set is sorted, so its last entry is the largest count; at least one snapshot must
        // show a lit box.
        EXPECT_GT(*litCounts.rbegin(), 0) << "no meter box lit";
    }
}
