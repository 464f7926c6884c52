// Tests of decoding pictures ahead on worker threads: loads with decode-ahead
// on give the same log, texture names, cache records, texels and errors as
// the single-threaded load, and a capture replays a worker's log lines and
// fatal error on the main thread in order.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "diag/misc.h"
#include "diag/work_ahead.h"
#include "director/demo.h"
#include "director/xm_play.h"
#include "gfx/gldriver.h"
#include "material/material.h"
#include "platform/datapath.h"
#include "support/gl_context.h"
#include "support/image_fixtures.h"
#include "support/offscreen_driver.h"
#include "support/test_util.h"
#include "tools/sample_presentation.h"

using namespace qvtest;

namespace {

// One load: the file and the parameters.
struct Load {
    const char* fileName;
    int alphaMode;
    int mipmap;
    int wrap;
    float alphaScale;
};

// Everything a run of loads leaves to compare.
struct Outcome {
    std::string log;
    std::vector<GLuint> names;
    std::string cache;
    std::vector<std::vector<unsigned char>> texels;
};

// The cache records in list order, texture names counted from `firstName`
// (GL hands out ever higher names, so runs compare by their order of
// generation).
std::string cacheText(GLuint firstName) {
    std::ostringstream text;
    for (const TextureRecord* r = glDriver->textureCache; r; r = r->next)
        text << r->textureName - firstName << ' ' << r->fileName << ' ' << r->referenceCount << ' ' << r->alphaMode << ' '
             << r->mipmap << ' ' << r->wrap << ' ' << r->alphaScale << ' ' << r->width << 'x' << r->height << '\n';
    return text.str();
}

std::vector<unsigned char> levelZero(GLuint name) {
    int width = 0, height = 0;
    return textureRgba(name, 0, width, height);
}

struct Fatal {
    int line;
    std::string file;
    std::string message;
};

void throwFatal(int line, const char* file, const char* message) { throw Fatal{line, file, message}; }

// Asks for every load ahead (as a scene does with its materials), then
// loads them in order; the cache is emptied again afterwards.
Outcome runLoads(const std::vector<Load>& aheads, const std::vector<Load>& loads, bool ahead) {
    setWorkAhead(ahead);
    std::remove("program.log");
    for (const Load& l : aheads) glDriver->decodeAhead(l.fileName, l.alphaMode, l.mipmap, l.wrap, l.alphaScale);
    Outcome outcome;
    GLuint firstName = 0;
    for (const Load& l : loads) {
        GLuint name = glDriver->loadTexture(l.fileName, l.alphaMode, l.mipmap, l.wrap, l.alphaScale);
        if (!firstName) firstName = name;
        outcome.names.push_back(name ? name - firstName + 1 : 0);
        outcome.texels.push_back(name ? levelZero(name) : std::vector<unsigned char>());
    }
    outcome.log = logMessages();
    outcome.cache = cacheText(firstName);
    glDriver->dropTexturesAfter(nullptr);
    stopAhead();
    setWorkAhead(true);
    return outcome;
}

std::vector<std::uint8_t> gradient(int width, int height, int components) {
    std::vector<std::uint8_t> samples(static_cast<size_t>(width) * height * components);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint8_t>(i * 7);
    return samples;
}

class TextureAhead : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::make_unique<ScopedTempDir>();
        driver_ = std::make_unique<OffscreenDriver>(64, 64);
        BmpLayout bmp;
        bmp.width = 3;
        bmp.height = 2;
        bmp.pixels = {0x102030, 0x405060, 0x708090, 0xA0B0C0, 0x000000, 0xFFFFFF};
        writeFile("wall.bmp", bmpFile(bmp));
        GifLayout gif;
        gif.width = 4;
        gif.height = 4;
        gif.globalTable = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
        writeFile("tiles.gif", gifImage(gif, {0, 1, 2, 3, 3, 2, 1, 0, 0, 0, 1, 1, 2, 2, 3, 3}));
        writeFile("photo.jpg", jpegFile(100, 60, 3, gradient(100, 60, 3)));
        PngLayout png;
        png.width = 5;
        png.height = 3;
        png.rows = gradient(5, 3, 3);
        writeFile("glass.png", pngFile(png));
        std::string damaged = jpegFile(16, 16, 3, gradient(16, 16, 3));
        damaged.resize(damaged.size() / 2);
        damaged[200] ^= 0x5a;
        writeFile("damaged.jpg", damaged);
        std::string png2 = pngFile(png);
        png2[40] ^= 0x33;
        writeFile("damaged.png", png2);
        writeFile("short.gif", gifImage(gif, {0, 1, 2, 3}).substr(0, 30));
    }
    void TearDown() override {
        driver_.reset();
        dir_.reset();
    }
    std::unique_ptr<ScopedTempDir> dir_;
    std::unique_ptr<OffscreenDriver> driver_;
};

TEST_F(TextureAhead, LoadsGiveWhatTheSingleThreadedLoadGives) {
    const std::vector<Load> loads = {
        {"wall.bmp", 0, 1, 1, 1.0f},    {"tiles.gif", 1, 0, 1, 0.5f},   {"photo.jpg", 2, 1, 1, 1.0f},
        {"missing.jpg", 0, 1, 1, 1.0f}, {"damaged.jpg", 0, 1, 1, 1.0f}, {"glass.png", 1, 1, 0, 0.75f},
        {"damaged.png", 0, 1, 1, 1.0f}, {"short.gif", 0, 1, 1, 1.0f},   {"WALL.BMP", 0, 1, 1, 1.0f},
        {"glass.png", 0, 0, 1, 1.0f},   {"photo.jpg", 0, 1, 1, 1.0f},
    };
    // Asked ahead: every load, one with other parameters than its load,
    // one picture never loaded, and names that are no pictures.
    std::vector<Load> aheads = loads;
    aheads[10].alphaMode = 2;
    aheads.push_back({"unused.png", 0, 1, 1, 1.0f});
    aheads.push_back({"frames.ani", 0, 1, 1, 1.0f});
    aheads.push_back({"noextension", 0, 1, 1, 1.0f});

    const Outcome single = runLoads(aheads, loads, false);
    const Outcome ahead = runLoads(aheads, loads, true);
    EXPECT_EQ(ahead.log, single.log);
    EXPECT_EQ(ahead.names, single.names);
    EXPECT_EQ(ahead.cache, single.cache);
    EXPECT_EQ(ahead.texels, single.texels);

    // The single-threaded run is what the load always gave.
    EXPECT_NE(single.log.find("WARNING: Texture photo.jpg will be rescaled ( 100 60 )"), std::string::npos);
    EXPECT_NE(single.log.find("FreeJPG: -- Cannot open missing.jpg"), std::string::npos);
    EXPECT_NE(single.log.find("FreeJPG: -- Any error !"), std::string::npos);
    EXPECT_NE(single.log.find("DEBUG: GIF short.gif"), std::string::npos);
    EXPECT_NE(single.log.find("WALL.BMP  ... referenced !"), std::string::npos);
    EXPECT_EQ(single.names[3], 0u);
    EXPECT_EQ(single.names[4], 0u);
    EXPECT_EQ(single.names[6], 0u);
    EXPECT_EQ(single.names[7], 0u);
    EXPECT_EQ(single.names[8], single.names[0]);
}

TEST_F(TextureAhead, AChangedPictureIsDecodedAnewAfterAnUntakenDecode) {
    // A load that stopped before its pictures (a scene that failed while it
    // was edited) leaves its decodes queued; the file then changes.
    setWorkAhead(true);
    glDriver->decodeAhead("wall.bmp", 0, 0, 1, 1.0f);
    // Time for the worker to decode the old picture (a decode not yet
    // started is dropped by the load anyway).
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    BmpLayout bmp;
    bmp.width = 2;
    bmp.height = 2;
    bmp.pixels = {0xFF0000, 0xFF0000, 0xFF0000, 0xFF0000};
    writeFile("wall.bmp", bmpFile(bmp));
    glDriver->forgetTexture(resolveDataPath("wall.bmp"));
    GLuint name = glDriver->loadTexture("wall.bmp", 0, 0, 1, 1.0f);
    ASSERT_NE(name, 0u);
    EXPECT_EQ(glDriver->lastTextureWidth, 2) << "the picture as it is now, not the decode queued before";
    std::vector<unsigned char> texels = levelZero(name);
    ASSERT_GE(texels.size(), 4u);
    EXPECT_EQ(texels[0], 255);
    EXPECT_EQ(texels[1], 0);
    glDriver->releaseTexture(name);
    stopAhead();
}

TEST_F(TextureAhead, AProcessThatEndsWithWorkersRunningEndsNormally) {
    // A fuzz harness or a tool exits without tearing the driver down. The
    // child runs the test afresh (a forked child would wait at exit for the
    // GL driver's threads, which stay behind in the parent).
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setWorkAhead(true);
            glDriver->decodeAhead("photo.jpg", 0, 1, 1, 1.0f);
            glDriver->decodeAhead("wall.bmp", 0, 1, 1, 1.0f);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// A material's frame list asks for all its frames ahead before it loads
// them: a damaged frame fails where it fails single-threaded, with the same
// log, and the frames asked for after it are dropped.
TEST_F(TextureAhead, AFrameListWithADamagedFrameFailsAsTheSingleThreadedLoad) {
    writeFile("frames.ani",
              "{\n \"MatFrames\" \"<4>\"\n \"Frame0\" \"<wall.bmp>\"\n \"Frame1\" \"<photo.jpg>\"\n"
              " \"Frame2\" \"<damaged.jpg>\"\n \"Frame3\" \"<tiles.gif>\"\n}\n");
    const int before = allocLiveCount();
    auto preload = [](bool ahead) {
        setWorkAhead(ahead);
        std::remove("program.log");
        Material material;
        material.setPicture("frames.ani", 1, GL_ONE_MINUS_SRC_ALPHA, TEX_SOLID);
        std::snprintf(material.name, sizeof material.name, "%s", "Flicker");
        std::string fatal;
        setFatalRecovery(throwFatal);
        const AllocMark mark = allocMark();
        try {
            material.preload();
        } catch (const Fatal& raised) {
            fatal = raised.message;
        }
        setFatalRecovery(nullptr);
        glDriver->dropTexturesAfter(nullptr);
        stopAhead();
        allocReleaseSince(mark);  // the frame list a fatal error left half-loaded
        setWorkAhead(true);
        return std::make_pair(logMessages(), fatal);
    };
    const auto single = preload(false);
    const auto ahead = preload(true);
    EXPECT_EQ(ahead, single);
    EXPECT_EQ(single.second, "Texture (damaged.jpg)(Flicker) preload error ![base/envi]");
    EXPECT_NE(single.first.find("photo.jpg  ... from file !"), std::string::npos);
    EXPECT_EQ(single.first.find("tiles.gif"), std::string::npos);
    EXPECT_EQ(allocLiveCount(), before);
}

TEST_F(TextureAhead, LoadsLeaveNoBlockBehind) {
    const int before = allocLiveCount();
    const std::vector<Load> loads = {{"wall.bmp", 0, 1, 1, 1.0f}, {"glass.png", 0, 1, 1, 1.0f},
                                     {"damaged.jpg", 0, 1, 1, 1.0f}};
    std::vector<Load> aheads = loads;
    aheads.push_back({"photo.jpg", 0, 1, 1, 1.0f});  // never taken
    runLoads(aheads, loads, true);
    EXPECT_EQ(allocLiveCount(), before);
}

// A fatal error recovered by throwing, for comparing what reached it.

// What a decode step logs and raises.
void failingStep() {
    logMessage("\n DEBUG: step %i", 1);
    void* block = trackedAlloc(1048577, 77, "step");
    trackedFree(block, 78, "step");
    trackedFree(nullptr, 79, "step");
    fatalError(80, "step", "Out Of Memory !");
}

std::pair<std::string, Fatal> runStep(bool onWorker) {
    std::remove("program.log");
    logMessage("\n before");
    DiagCapture capture;
    if (onWorker) {
        std::thread worker([&] {
            setThreadCapture(&capture);
            EXPECT_THROW(failingStep(), CapturedFatal);
            setThreadCapture(nullptr);
        });
        worker.join();
        EXPECT_EQ(logMessages(), "\n before") << "a worker writes nothing itself";
    }
    Fatal fatal{};
    setFatalRecovery(throwFatal);
    try {
        if (onWorker)
            capture.replay();
        else
            failingStep();
    } catch (const Fatal& raised) {
        fatal = raised;
    }
    setFatalRecovery(nullptr);
    return {logMessages(), fatal};
}

TEST(DiagCapture, ReplaysAWorkersLinesAndFatalErrorInOrder) {
    ScopedTempDir dir;
    const int live = allocLiveCount();
    const auto direct = runStep(false);
    const auto replayed = runStep(true);
    EXPECT_EQ(replayed.first, direct.first);
    EXPECT_EQ(replayed.second.line, 80);
    EXPECT_EQ(replayed.second.file, "step");
    EXPECT_EQ(replayed.second.message, "Out Of Memory !");
    EXPECT_NE(direct.first.find("LARGE_BLOCK at step 77"), std::string::npos);
    EXPECT_NE(direct.first.find("free(0) at step 79"), std::string::npos);
    EXPECT_NE(direct.first.find("ERROR: at step 80 : Out Of Memory !"), std::string::npos);
    EXPECT_EQ(allocLiveCount(), live);
}

TEST(DiagCapture, ReportsADamagedGuardOfACapturedBlock) {
    ScopedTempDir dir;
    DiagCapture capture;
    unsigned char* block = nullptr;
    std::thread worker([&] {
        setThreadCapture(&capture);
        block = static_cast<unsigned char*>(trackedAlloc(10, 1, "w"));
        setThreadCapture(nullptr);
    });
    worker.join();
    for (int i = 0; i < 10; ++i) EXPECT_EQ(block[i], 0);
    block[15] = 0;  // the last guard byte
    releaseCapturedBlock(block, 5, "main");
    EXPECT_EQ(logMessages(), "\n PROGRAM: -- DEBUG: TabOVERLOAD at main 5 [ptrsize: 10 ]");
}

// The sample presentation's start-up: the log and the texture cache with
// decode-ahead on are those of the single-threaded start-up.
TEST(TextureAheadStartup, SamplePresentationLogAndCacheMatch) {
    ScopedTempDir dir;
    ASSERT_TRUE(writeSamplePresentation(dir.path()));
    OffscreenDriver driver(160, 120);
    musicUseHeadlessOutput(true);
    auto startup = [](bool ahead) {
        setWorkAhead(ahead);
        std::remove("program.log");
        timeline = Timeline{};
        demoInit();
        const GLuint firstName = glDriver->textureCache ? glDriver->textureCache->textureName : 0;
        std::pair<std::string, std::string> seen{logMessages(), cacheText(firstName)};
        demoShutdown();
        setWorkAhead(true);
        return seen;
    };
    startup(false);  // completes the scenes' texinfo files once
    const auto single = startup(false);
    const auto ahead = startup(true);
    EXPECT_EQ(ahead.first, single.first);
    EXPECT_EQ(ahead.second, single.second);
    EXPECT_NE(single.second.find("DATA/MARBLE.JPG"), std::string::npos);
}

}  // namespace
