// Tests of the data file name resolver: Windows-style names (backslashes,
// any case) find the files of a presentation folder.
#include <gtest/gtest.h>

#include <string>

#include "platform/datapath.h"
#include "support/test_util.h"

using qvtest::readFile;
using qvtest::ScopedTempDir;
using qvtest::writeFile;

TEST(DataPath, ResolvesCaseAndBackslashes) {
    ScopedTempDir dir;
    writeFile("data/loader.jpg", "x");
    writeFile("msx/Intro.xm", "x");
    writeFile("Flare/NEAR1.GIF", "x");
    struct Case {
        const char* written;
        const char* resolved;
    };
    // The result uses forward slashes and takes the disk's spelling for each part that exists; a
    // part with no match stays as written. So DATA/missing.jpg gets its folder corrected to data
    // but keeps missing.jpg, and a leading ./ is kept.
    const Case cases[] = {
        {"data/loader.jpg", "data/loader.jpg"},
        {"DATA/LOADER.JPG", "data/loader.jpg"},
        {"msx\\intro.XM", "msx/Intro.xm"},
        {"flare\\near1.gif", "Flare/NEAR1.GIF"},
        {"./DATA/loader.JPG", "./data/loader.jpg"},
        {"DATA/missing.jpg", "data/missing.jpg"},  // the folders that exist are resolved
        {"nowhere\\x.tex", "nowhere/x.tex"},
    };
    for (const Case& c : cases) EXPECT_EQ(resolveDataPath(c.written), c.resolved) << c.written;
    EXPECT_TRUE(dataFileExists("DATA\\LOADER.JPG"));
    // DATA does match the folder data when case is ignored, but a folder does not count as a data
    // file.
    EXPECT_FALSE(dataFileExists("DATA"));
    EXPECT_FALSE(dataFileExists("data/none.jpg"));
}

// Both spellings are looked up, so taking whichever entry matches first without regard to case
// would fail one of the two. The test needs a file system that tells the names apart.
TEST(DataPath, ExactNameWinsOverOtherSpellings) {
    ScopedTempDir dir;
    writeFile("Scene.tex", "upper");
    writeFile("scene.tex", "lower");
    EXPECT_EQ(resolveDataPath("scene.tex"), "scene.tex");
    EXPECT_EQ(resolveDataPath("Scene.tex"), "Scene.tex");
}

TEST(DataPath, LogsOneLineWhenANameWasMatchedIgnoringCase) {
    ScopedTempDir dir;
    writeFile("data/font.gif", "x");
    FILE* file = openDataFile("DATA\\FONT.GIF", "rb");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    FILE* exact = openDataFile("data/font.gif", "rb");
    ASSERT_NE(exact, nullptr);
    std::fclose(exact);
    std::string log = readFile("program.log");
    EXPECT_NE(log.find("\n DEBUG: Data file DATA\\FONT.GIF found as data/font.gif "), std::string::npos) << log;
    // The inner find gives the first hit and the outer one searches from just past it, so npos
    // means the exact open added no second line.
    EXPECT_EQ(log.find("found as", log.find("found as") + 1), std::string::npos) << "exact names log nothing";
}

TEST(DataPath, ANewFileIsNamedBesideItsSiblings) {
    ScopedTempDir dir;
    writeFile("Scenes/room.3ds", "x");
    // Nothing matches room.TEX, so its extension keeps the written capitals while the folder takes
    // the disk's spelling.
    EXPECT_EQ(resolveDataPath("scenes\\room.TEX"), "Scenes/room.TEX");
}
