// Tests of the display-mode fallback on an X server without mode switching
// (Xvfb): the driver fills the desktop and scales each frame to it, and the
// player plays with its default settings there. Skipped where Xvfb is not
// installed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <GL/gl.h>

#include "app/settings.h"
#include "gfx/gldriver.h"
#include "platform/window.h"
#include "support/image_fixtures.h"
#include "support/test_util.h"
#include "tools/sample_presentation.h"

using namespace qvtest;

namespace {

constexpr int kDesktopWidth = 1280;
constexpr int kDesktopHeight = 1024;

// Full path of `program` on PATH, or empty.
std::string onPath(const char* program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

// Waits up to `seconds` for the process `pid`; true with its exit status
// when it ended in time.
bool waitFor(pid_t pid, double seconds, int& status) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return true;
        if (done < 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Ends the process group led by `pid` (a child started in its own group):
// SIGTERM, then SIGKILL when it does not end within two seconds.
void endGroup(pid_t pid) {
    int status = 0;
    kill(-pid, SIGTERM);
    if (!waitFor(pid, 2.0, status)) {
        kill(-pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
}

// An Xvfb server of one 1280 x 1024 screen on a free display number, for the
// lifetime of the object.
class XvfbServer {
public:
    XvfbServer() {
        const std::string program = onPath("Xvfb");
        if (program.empty()) return;
        int ready[2];
        if (pipe(ready) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, 1);
            dup2(quiet, 2);
            close(ready[0]);
            const std::string fd = std::to_string(ready[1]);
            const std::string screen = std::to_string(kDesktopWidth) + "x" + std::to_string(kDesktopHeight) + "x24";
            execl(program.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten",
                  "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(ready[1]);
        if (pid_ > 0) setpgid(pid_, pid_);
        // Xvfb writes its display number to the pipe once it accepts clients.
        pollfd waiting{ready[0], POLLIN, 0};
        std::string number;
        char c = 0;
        while (poll(&waiting, 1, 10000) == 1 && read(ready[0], &c, 1) == 1 && c != '\n') number += c;
        close(ready[0]);
        if (!number.empty()) display_ = ":" + number;
    }
    ~XvfbServer() {
        if (pid_ > 0) endGroup(pid_);
    }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    static bool installed() { return !onPath("Xvfb").empty(); }
    // ":N" once the server runs, else empty.
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

struct BoundedRun {
    bool ended = false;  // false: killed after the time limit
    int exitCode = -1;
    std::string err;
};

// Runs the built player in `dir` with `environment` ("NAME=value") in its
// own process group, for at most `seconds`: a run that hangs (a message box
// nobody closes) is killed with everything it started.
BoundedRun runPlayer(const std::vector<std::string>& args, const std::string& dir,
                     const std::vector<std::string>& environment, double seconds) {
    std::string errPath = dir + "/player-stderr.txt";
    BoundedRun result;
    pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
        if (chdir(dir.c_str()) != 0) _exit(127);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, 1);
        dup2(err, 2);
        for (const std::string& change : environment) {
            size_t equals = change.find('=');
            setenv(change.substr(0, equals).c_str(), change.substr(equals + 1).c_str(), 1);
        }
        std::string program = builtProgram("quorvane");
        std::vector<std::string> copies(args);
        std::vector<char*> argv{program.data()};
        for (auto& arg : copies) argv.push_back(arg.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    setpgid(child, child);
    int status = 0;
    result.ended = waitFor(child, seconds, status);
    if (result.ended) {
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        kill(-child, SIGKILL);  // anything the run left behind
    } else {
        endGroup(child);
    }
    result.err = readFile(errPath);
    return result;
}

const char* const kFallbackLine =
    "\n PROGRAM: -- Display mode 1024x768 at 32 bpp cannot be set: playing full screen on the 1280x1024 desktop, "
    "the picture scaled to it ";

}  // namespace

// The driver in this process on the X server: the frame, four coloured
// quarters of 1024 x 768, is shown over the whole width of the desktop with
// black bars above and below, and mouse positions map back into the frame.
TEST(DisplayFallback, TheDriverScalesEachFrameToTheDesktop) {
    if (!XvfbServer::installed()) GTEST_SKIP() << "Xvfb is not installed";
    XvfbServer server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    ScopedTempDir dir;
    setenv("DISPLAY", server.display().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    settings = Settings();
    const char* why = nullptr;
    ASSERT_TRUE(platformInit(false, &why)) << why;
    platformRequestPixelFormat(true, 24);
    SDL_Window* window = platformCreateWindow("test", kDesktopWidth, kDesktopHeight, true);
    ASSERT_NE(window, nullptr);
    glDriver = new (__LINE__, "test") GlDriver(window, 40, 1024, 768, 32, true);
    EXPECT_TRUE(glDriver->scaledToDesktop);
    EXPECT_EQ(glDriver->width, 1024);
    EXPECT_EQ(glDriver->height, 768);
    EXPECT_EQ(countOf(logMessages(), kFallbackLine), 1u) << logMessages();

    // Bottom-left red, bottom-right green, top-left blue, top-right white
    // (GL counts rows from the bottom), over a grey that fills the rest of
    // the window, as a frame's clear does.
    struct Quarter {
        int x, y;
        unsigned char r, g, b;
    };
    const Quarter quarters[] = {{0, 0, 255, 0, 0}, {512, 0, 0, 255, 0}, {0, 384, 0, 0, 255}, {512, 384, 255, 255, 255}};
    glViewport(0, 0, glDriver->width, glDriver->height);
    glClearColor(0.3f, 0.3f, 0.3f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    for (const Quarter& q : quarters) {
        glScissor(q.x, q.y, 512, 384);
        glClearColor(q.r / 255.0f, q.g / 255.0f, q.b / 255.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0.3f, 0.3f, 0.3f, 1.0f);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, 1, 1, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);

    glDriver->scaleFrameToWindow();
    std::vector<unsigned char> screen(kDesktopWidth * kDesktopHeight * 3);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kDesktopWidth, kDesktopHeight, GL_RGB, GL_UNSIGNED_BYTE, screen.data());
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    // The frame's state is given back: viewport, enables, clear colour,
    // matrices and the texture bound.
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 1024);
    EXPECT_EQ(viewport[3], 768);
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
    GLfloat clear[4] = {};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    EXPECT_FLOAT_EQ(clear[0], 0.3f);
    GLfloat projection[16] = {};
    glGetFloatv(GL_PROJECTION_MATRIX, projection);
    EXPECT_FLOAT_EQ(projection[0], 2.0f) << "the frame's orthographic projection";
    GLint matrixMode = 0, bound = -1;
    glGetIntegerv(GL_MATRIX_MODE, &matrixMode);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(matrixMode, GL_MODELVIEW);
    EXPECT_EQ(bound, 0);
    glDriver->swapBuffers();

    // The frame fills 1280 x 960 from row 32; rows 0..31 and 992..1023 are bars.
    auto pixel = [&](int x, int y) {
        const unsigned char* p = &screen[(y * kDesktopWidth + x) * 3];
        return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
    };
    for (int x : {0, 640, 1279})
        for (int y : {0, 31, 992, 1023}) EXPECT_EQ(pixel(x, y), "0,0,0") << "bar at " << x << "," << y;
    for (const Quarter& q : quarters) {
        const std::string colour = std::to_string(q.r) + "," + std::to_string(q.g) + "," + std::to_string(q.b);
        const int left = q.x * 1280 / 1024, bottom = 32 + q.y * 960 / 768;
        for (int dx : {4, 320, 636})
            for (int dy : {4, 240, 476})
                EXPECT_EQ(pixel(left + dx, bottom + dy), colour) << "quarter at " << q.x << "," << q.y;
    }

    // Mouse positions: the window's corners and centre.
    const int points[][4] = {{0, 32, 0, 0}, {1279, 1023, 1023, 767}, {640, 512, 512, 384}, {0, 1023, 0, 767}};
    for (const auto& p : points) {
        int x = p[0], y = p[1];
        glDriver->windowToRenderPoint(x, y);
        EXPECT_EQ(x, p[2]) << p[0] << "," << p[1];
        EXPECT_EQ(y, p[3]) << p[0] << "," << p[1];
    }

    delete glDriver;
    glDriver = nullptr;
    platformDestroyWindow(window);
    platformShutdown();
}

// The player with its default settings (1024 x 768 with a display-mode
// change) on the sample presentation: it plays to the frame asked, logs the
// fallback once and its snapshot shows the presentation.
TEST(DisplayFallback, ThePlayerPlaysWithTheDefaultSettingsOnXvfb) {
    if (!XvfbServer::installed()) GTEST_SKIP() << "Xvfb is not installed";
    XvfbServer server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    ScopedTempDir dir;
    const std::string folder = dir.path() + "/sample";
    std::string error;
    ASSERT_TRUE(writeSamplePresentation(folder, nullptr, &error)) << error;

    BoundedRun run = runPlayer({"--no-setup", "--until-frame", "100", "--step", "2", "--snapshot", "90:" + folder + "/shown.png"},
                               folder, {"DISPLAY=" + server.display(), "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy"},
                               120.0);
    ASSERT_TRUE(run.ended) << "the player did not end within two minutes:\n" << run.err;
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::string log = readFile(folder + "/program.log");
    EXPECT_EQ(countOf(log, kFallbackLine), 1u) << log.substr(0, 3000);
    EXPECT_EQ(log.find("ChangeDisplaySettings failed !"), std::string::npos);
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
    EXPECT_EQ(log.find("glError"), std::string::npos);
    EXPECT_NE(log.find("\n PROGRAM: -- Snapshot of frame 90.00 written to " + folder + "/shown.png "), std::string::npos);

    // The snapshot is the frame at its render size, a picture of many colours
    // over most of it.
    const RgbPicture shown = readPngRgb(folder + "/shown.png");
    ASSERT_EQ(shown.width, 1024);
    ASSERT_EQ(shown.height, 768);
    size_t lit = 0;
    std::set<int> colours;
    for (size_t i = 0; i + 2 < shown.rgb.size(); i += 3) {
        const int r = shown.rgb[i], g = shown.rgb[i + 1], b = shown.rgb[i + 2];
        if (r + g + b > 48) ++lit;
        colours.insert((r << 16) | (g << 8) | b);
    }
    EXPECT_GT(lit, shown.rgb.size() / 3 / 2) << "most of the frame is drawn";
    EXPECT_GT(colours.size(), 500u);
}
