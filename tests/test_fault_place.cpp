// Tests of the second line of fatal messages, which names where in the data
// the fault lies: the noted place itself (kept, cleared, captured on worker
// threads, shown in the box), and whole runs of the program over small
// broken presentations, one case for each kind of fault that has a place,
// including a folder that holds no presentation.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "diag/misc.h"
#include "director/demo.h"
#include "support/presentation_fixture.h"
#include "support/test_util.h"

using namespace qvtest;

namespace {

// Raises `message` with a recovery handler and returns what it reported.
ReportedFatal reportOf(const char* message) {
    return reportFatal([message] { fatalError(1, "test", message); });
}

}  // namespace

// ---------------------------------------------------------------- the noted place

TEST(FaultPlace, NamesTheFileWithItsLineOrByteAndTheReason) {
    struct Case {
        const char* file;
        int line;
        long byte;
        const char* reason;
        const char* text;
    };
    const Case cases[] = {
        {"timeline.mx", 3, -1, "blank line", "in timeline.mx, line 3: blank line"},
        {"DATA/A.PNG", 0, 33, "bad PNG data (IHDR: CRC error)", "in DATA/A.PNG, byte 33: bad PNG data (IHDR: CRC error)"},
        {"DATA/A.JPG", 0, 0, "bad JPEG data", "in DATA/A.JPG, byte 0: bad JPEG data"},
        {"x.scr", 0, -1, "missing", "in x.scr: missing"},
        {"x.scr", 12, 40, nullptr, "in x.scr, line 12"},
        {"", 0, -1, "", "in (no name)"},
    };
    ScopedTempDir dir;
    for (const Case& c : cases) {
        noteFaultPlace(c.file, c.line, c.byte, c.reason);
        EXPECT_EQ(reportOf("Bad value !").place, c.text);
    }
}

TEST(FaultPlace, TheFirstNoteIsKeptAndAReportClearsIt) {
    ScopedTempDir dir;
    noteFaultPlace("DATA/A.JPG", 0, -1, "missing");
    noteFaultPlace("DATA/A.JPG", 0, -1, "the picture cannot be loaded");  // a caller further up
    ReportedFatal first = reportOf("Texture (DATA/A.JPG)(m) preload error ![base]");
    EXPECT_EQ(first.place, "in DATA/A.JPG: missing");
    EXPECT_EQ(first.message, "Texture (DATA/A.JPG)(m) preload error ![base]") << "the message stays as it was";
    EXPECT_EQ(reportOf("Null pointer !").place, "") << "a fault without a note has no place";

    const std::string log = readFile("program.log");
    EXPECT_NE(log.find("\n PROGRAM: -- ERROR: at test 1 : Texture (DATA/A.JPG)(m) preload error ![base] "
                       "\n PROGRAM: -- in DATA/A.JPG: missing "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("\n PROGRAM: -- ERROR: at test 1 : Null pointer ! "), std::string::npos);
}

// A picture decoded on a worker notes its reason into the worker's capture;
// the replay on the main thread makes the note, so the fatal error there
// names it, captured or raised later.
TEST(FaultPlace, TravelsWithAWorkersCapture) {
    ScopedTempDir dir;
    DiagCapture failed, raised;
    std::thread worker([&] {
        setThreadCapture(&failed);
        noteFaultPlace("DATA/SKY.GIF", 0, 6, "bad GIF data (bad signature)");
        setThreadCapture(&raised);
        noteFaultPlace("DATA/BIG.PNG", 0, -1, "the picture is too large");
        try {
            fatalError(2, "gldriver", "Out Of Memory !");
        } catch (const CapturedFatal&) {
        }
        setThreadCapture(nullptr);
    });
    worker.join();
    EXPECT_EQ(reportOf("Bad value !").place, "") << "nothing is noted on the main thread before the replay";

    failed.replay();
    EXPECT_EQ(reportOf("Texture (DATA/SKY.GIF)(m) preload error ![base]").place,
              "in DATA/SKY.GIF, byte 6: bad GIF data (bad signature)");

    const ReportedFatal reported = reportFatal([&raised] { raised.replay(); });
    EXPECT_EQ(reported.message, "Out Of Memory !");
    EXPECT_EQ(reported.place, "in DATA/BIG.PNG: the picture is too large");
}

TEST(FaultPlace, TheBoxShowsItAsTheSecondLine) {
    ScopedTempDir dir;
    EXPECT_EXIT(
        {
            setErrorPresenter([](const char* message) { std::fprintf(stderr, "<box:%s>", message); });
            noteFaultPlace("a.lay", 2, -1, "key \"Layer0\"");
            fatalError(3, "parse", " Parser::Key not found ! -- line 895 ");
        },
        ::testing::ExitedWithCode(1), "<box: Parser::Key not found ! -- line 895 \nin a.lay, line 2: key \"Layer0\">");
}

// ---------------------------------------------------------------- the refused folder

// The folder check raises the timeline reader's own error, as the reader
// logs it, with the folder as its place; nothing else is read.
TEST(FaultPlace, AFolderWithoutTimelineIsRefusedWithTheReadersError) {
    ScopedTempDir dir;
    Timeline unread;
    EXPECT_EXIT(readTimeline("timeline.mx", unread, [](const char*, Layout&) {}), ::testing::ExitedWithCode(1),
                "ERROR: Cannot open timeline.mx !\nin timeline.mx: missing\n");
    const std::string readerLine = errorLine(readFile("program.log"));
    std::remove("program.log");
    EXPECT_EXIT(requirePresentation("/some/folder"), ::testing::ExitedWithCode(1),
                "ERROR: Cannot open timeline.mx !\nin /some/folder: this folder holds no presentation \\(it has "
                "no timeline.mx\\)\n");
    const std::string log = readFile("program.log");
    EXPECT_NE(readerLine, "");
    EXPECT_EQ(errorLine(log), readerLine);
    EXPECT_NE(log.find("\n PROGRAM: -- in /some/folder: this folder holds no presentation (it has no timeline.mx) "),
              std::string::npos)
        << log;

    writeFile("timeline.mx", "100 0 a.lay\n");
    requirePresentation("/some/folder");  // a folder with a timeline passes
}

// ---------------------------------------------------------------- whole runs

namespace {

std::string blankScript(const std::string& frameloop) {
    return "{\n  \"classname\" \"<engine>\"\n  \"filename\" \"<DATA/BLANK.3DS>\"\n  \"frameloop\" \"<" + frameloop +
           ">\"\n  \"clearback\" \"<1>\"\n}\n";
}

// A material block for the blank scene's material with the base texture
// `picture`.
std::string greyMaterial(const std::string& picture, const std::string& sourceAlpha = "GL_SRC_ALPHA") {
    return "{\n \"MatName\" \"<Grey>\"\n \"Textured\" \"<1>\"\n \"BaseName\" \"<" + picture +
           ">\"\n \"SourceAlpha\" \"<" + sourceAlpha +
           ">\"\n \"DestAlpha\" \"<GL_ONE_MINUS_SRC_ALPHA>\"\n \"AlphaCalc\" \"<TEX_SOLID>\"\n}\n";
}

void damagePngHeader(const char* path) {
    std::string picture = readFile(path);
    picture[20] ^= 0x40;  // inside the header chunk: its CRC no longer matches
    writeFile(path, picture);
}

}  // namespace

// Each broken presentation fails with its usual first line and, as the
// second, the data place: on standard error (the box's text), on standard
// output and in the log, every printed line ending with a newline.
TEST(FaultPlace, BrokenPresentationsNameWhereTheFaultLies) {
    struct Case {
        const char* what;
        std::function<void()> apply;  // on a folder with a working presentation
        const char* message;          // the first line
        const char* place;            // the second line
        bool needsPermissions;        // the fault needs file permissions to hold (not for root)
    };
    const Case cases[] = {
        {"blank line in the timeline", [] { writeFile("timeline.mx", "# intro\n100 0 a.lay\n\n"); },
         "Format error !", "in timeline.mx, line 3: blank line"},
        {"end frame not after the line before",
         [] { writeFile("timeline.mx", "100 0 a.lay\n50 0 a.lay\n"); }, "Logic error !",
         "in timeline.mx, line 2: end frame 50 is not after 100, where the line before ends"},
        {"no end frame", [] { writeFile("timeline.mx", "100 0 a.lay\nx 0 a.lay\n"); }, "Format error !",
         "in timeline.mx, line 2: the line does not begin with an end frame"},
        {"no layout name", [] { writeFile("timeline.mx", "100 0\n"); }, "Format error !",
         "in timeline.mx, line 1: no layout name after the offset"},
        {"timeline without layouts", [] { writeFile("timeline.mx", "# nothing\n100 0 <END>\n"); },
         "No scenes in pool !", "in timeline.mx: no line names a layout"},
        {"missing layout", [] { writeFile("timeline.mx", "100 0 gone.lay\n"); }, " Parser::Cannot open file ! -- line 1074 ",
         "in gone.lay: the layout file cannot be opened: missing"},
        {"layout without a block", [] { writeFile("a.lay", "MainLayer blank.scr\n"); },
         " Parser::Cannot open file ! -- line 1074 ", "in a.lay: the layout file holds no block"},
        {"bad key in a layout", [] { writeFile("a.lay", "// layers\n{\n  \"Main\" \"<blank.scr>\"\n}\n"); },
         " Parser::Key not found ! -- line 895 ", "in a.lay, line 2: key \"MainLayer\""},
        {"missing scene script", [] { writeFile("a.lay", "{\n  \"MainLayer\" \"<gone.scr>\"\n}\n"); },
         " Parser::Cannot open file ! -- line 1074 ", "in gone.scr: missing"},
        {"empty scene script", [] { writeFile("blank.scr", ""); }, " Parser::File read error ! -- line 1082 ",
         "in blank.scr: the file is empty"},
        {"bad value in a scene script", [] { writeFile("blank.scr", blankScript("abc")); },
         "Bad value !", "in blank.scr, line 4: key \"frameloop\""},
        {"bad value in a material script",
         [] { writeFile("DATA/BLANK.TEX", greyMaterial("DATA/LOADER.JPG", "GL_NOPE")); }, "Bad value !",
         "in DATA/BLANK.TEX, line 5: key \"SourceAlpha\""},
        {"missing scene file", [] { std::remove("DATA/BLANK.3DS"); }, "PLAYER_3DS::Error in 3ds loader !",
         "in DATA/BLANK.3DS: missing"},
        {"scene file that is not a 3DS file", [] { writeFile("DATA/BLANK.3DS", "not a scene"); },
         "PLAYER_3DS::Error in 3ds loader !", "in DATA/BLANK.3DS, byte 0: bad 3DS data (file does not start with M3DMAGIC)"},
        {"missing picture", [] { std::remove("flare/CANDLE.JPG"); }, "Texture (flare/CANDLE.JPG)(",
         "in flare/CANDLE.JPG: missing"},
        {"picture that is not a JPEG file", [] { writeFile("DATA/LOADER2.JPG", "not a picture"); },
         "Texture (DATA/LOADER2.JPG)(",
         "in DATA/LOADER2.JPG, byte 0: bad JPEG data (Not a JPEG file: starts with 0x6e 0x6f)"},
        {"damaged PNG picture", [] { damagePngHeader("data/scroll.png"); },
         "Texture (data/scroll.png)(",
         "in data/scroll.png, byte 33: bad PNG data (IHDR: CRC error)"},
        {"truncated GIF picture", [] { writeFile("DATA/FONT.GIF", "GIF89a"); }, "Texture (DATA/FONT.GIF)(",
         "in DATA/FONT.GIF, byte 6: bad GIF data (file ends early)"},
        {"scene picture of no picture format", [] {
             writeFile("notes.txt", "text");
             writeFile("DATA/BLANK.TEX", greyMaterial("notes.txt"));
         },
         "Texture (notes.txt)(Grey) preload error ![base]",
         "in notes.txt: not a picture file the player reads (GIF, JPEG, PNG or BMP)"},
        {"unreadable picture", [] { chmod("DATA/LOADER.JPG", 0); }, "Texture (DATA/LOADER.JPG)(",
         "in DATA/LOADER.JPG: unreadable (permission denied)", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsPermissions && geteuid() == 0) continue;  // root reads every file
        ScopedTempDir dir;
        writeFixedFiles(2.0f);
        writeBlankLayout("a.lay");
        writeFile("timeline.mx", "100 0 a.lay\n");
        c.apply();
        RunResult run = runQuorvane({"--headless", "--until-frame", "3", "--step", "1"}, dir.path());
        EXPECT_EQ(run.exitCode, 1) << run.err;
        const std::string first = std::string("ERROR: ") + c.message;
        const size_t at = run.err.find(first);
        ASSERT_NE(at, std::string::npos) << run.err;
        EXPECT_EQ(run.err.substr(run.err.find('\n', at) + 1), std::string(c.place) + "\n") << run.err;
        EXPECT_NE(run.out.find(std::string(" \n PROGRAM: -- ") + c.place + " \n"), std::string::npos) << run.out;
        ASSERT_FALSE(run.out.empty());
        EXPECT_EQ(run.out.back(), '\n');
        const std::string log = readFile("program.log");
        const size_t error = log.find("\n PROGRAM: -- ERROR: at ");
        ASSERT_NE(error, std::string::npos) << log;
        EXPECT_NE(log.find(std::string(" \n PROGRAM: -- ") + c.place + " ", error), std::string::npos) << log;
    }
}

// A folder without "timeline.mx" is refused before the window, the driver
// or any picture: the log holds the error and its place only.
TEST(FaultPlace, AFolderWithoutAPresentationIsRefusedBeforeAnythingLoads) {
    ScopedTempDir dir;
    writeFixedFiles(2.0f);  // everything but the timeline
    writeBlankLayout("a.lay");
    const std::string folder = std::filesystem::current_path().string();
    RunResult run = runQuorvane({"--headless"}, dir.path());
    EXPECT_EQ(run.exitCode, 1);
    const std::string place = "in " + folder + ": this folder holds no presentation (it has no timeline.mx)";
    EXPECT_EQ(run.err, "ERROR: Cannot open timeline.mx !\n" + place + "\n");
    EXPECT_EQ(run.out.find("\n PROGRAM: -- ERROR: at demo "), 0u) << run.out;
    EXPECT_NE(run.out.find(" : Cannot open timeline.mx ! \n PROGRAM: -- " + place + " \n"), std::string::npos)
        << run.out;
    const std::string log = readFile("program.log");
    EXPECT_EQ(log.find("GL_RENDERER"), std::string::npos) << "no window or driver: " << log;
    EXPECT_EQ(log.find("Load texture"), std::string::npos) << log;
    EXPECT_NE(log.find(" : Cannot open timeline.mx ! \n PROGRAM: -- " + place + " "), std::string::npos) << log;
}
