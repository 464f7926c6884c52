// Tests of the shell: command-line parsing, the window procedure's input
// state and window dragging bounds.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/input.h"
#include "app/winmain.h"

namespace {

// One parse's full outcome. parseCommandLine fills line, settings and error through reference
// arguments, so parse() hands them back together with the returned flag. Every call starts from
// fresh defaults, which lets a test read untouched members as the default values.
struct Parsed {
    bool ok;
    CommandLine line;
    Settings settings;
    std::string error;
};

// Takes the arguments by value because parseCommandLine wants writable char pointers, and
// arg.data() points into these local strings. The pointers die with the call. The argv built here
// has no closing null entry, so the count is the only end mark.
Parsed parse(std::vector<std::string> args) {
    // Parsing expects a program name in argv[0], so the tests pass only real arguments. This
    // insertion has to come before the pointers are collected, since it moves the strings and may
    // reallocate the vector.
    args.insert(args.begin(), "quorvane");
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    Parsed parsed;
    parsed.ok = parseCommandLine(static_cast<int>(argv.size()), argv.data(), parsed.line, parsed.settings,
                                 parsed.error);
    return parsed;
}

}  // namespace

TEST(CommandLine, NoArgumentsShowTheDialogForTheCurrentFolder) {
    Parsed p = parse({});
    ASSERT_TRUE(p.ok);
    EXPECT_TRUE(p.line.showSetup);
    EXPECT_EQ(p.line.folder, ".");
    EXPECT_FALSE(p.line.headless);
    // Negative values mean that the option was not given. They cannot be mistaken for a requested
    // frame, because "--until-frame -3" is refused in the rejection test.
    EXPECT_EQ(p.line.untilFrame, -1);
    EXPECT_LT(p.line.step, 0.0f);
}

TEST(CommandLine, SettingsSkipTheDialogAndOthersKeepItsDefaults) {
    // Giving any setting is enough to skip the dialog, without --no-setup. The bare word "show" is
    // taken as the folder; a second bare word is an error.
    Parsed p = parse({"--mode", "640x480", "--bpp", "16", "--zbuffer", "16", "--shadow-map", "128", "--shadow16",
                      "--s3tc", "--no-cull", "--no-renormalize", "--no-sse", "--windowed", "--brightness", "50",
                      "show"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_FALSE(p.line.showSetup);
    EXPECT_EQ(p.line.folder, "show");
    const Settings& s = p.settings;
    EXPECT_EQ(s.width, 640);
    EXPECT_EQ(s.height, 480);
    EXPECT_EQ(s.colorBits, 16);
    EXPECT_EQ(s.depthBits, 16);
    EXPECT_EQ(s.shadowMapSize, 128);
    EXPECT_TRUE(s.shadowMaps16Bit);
    EXPECT_TRUE(s.useS3TC);
    EXPECT_FALSE(s.backFaceCull);
    EXPECT_FALSE(s.renormalizeNormals);
    EXPECT_FALSE(s.useSSE);
    EXPECT_FALSE(s.forceVideoMode);
    // The option is a whole percentage and the setting a fraction: 50 becomes 0.5. 101 and -1 are
    // both refused.
    EXPECT_FLOAT_EQ(s.brightness, 0.5f);

    Parsed defaults = parse({"--no-setup"});
    ASSERT_TRUE(defaults.ok);
    EXPECT_FALSE(defaults.line.showSetup);
    EXPECT_EQ(defaults.settings.width, 1024);
    EXPECT_EQ(defaults.settings.depthBits, 32) << "the 24-bit depth buffer is stored as 32";
    EXPECT_TRUE(defaults.settings.forceVideoMode);
    // The accepted spelling is 24, although 32 is what gets stored; "--zbuffer 32" itself is
    // refused.
    EXPECT_EQ(parse({"--zbuffer", "24"}).settings.depthBits, 32);
}

TEST(CommandLine, HeadlessRunsAreScriptable) {
    // --snapshot may be repeated, and each use appends an entry in order. Its value splits at the
    // colon, so "700.5:dir/b.png" gives frame 700.5 and file "dir/b.png"; frames may be
    // fractional.
    Parsed p = parse({"--headless", "--until-frame", "1500", "--step", "1", "--snapshot", "0:a.png", "--snapshot",
                      "700.5:dir/b.png"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_TRUE(p.line.headless);
    EXPECT_FALSE(p.line.showSetup) << "headless implies no dialog";
    EXPECT_EQ(p.line.untilFrame, 1500);
    EXPECT_FLOAT_EQ(p.line.step, 1.0f);
    // Stops the test on a wrong count, because element 1 is read right after.
    ASSERT_EQ(p.line.snapshots.size(), 2u);
    EXPECT_FLOAT_EQ(p.line.snapshots[1].frame, 700.5f);
    EXPECT_EQ(p.line.snapshots[1].file, "dir/b.png");
}

TEST(CommandLine, AuthoringOptions) {
    // --step is here because --lockstep is refused without it.
    Parsed p = parse({"--dev", "--start-frame", "1234.5", "--fps-log", "times.txt", "--step", "1", "--lockstep"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_TRUE(p.line.dev);
    EXPECT_TRUE(p.line.showSetup) << "none of them is a setting";
    EXPECT_FLOAT_EQ(p.line.startFrame, 1234.5f);
    EXPECT_EQ(p.line.fpsLog, "times.txt");
    EXPECT_TRUE(p.line.lockstep);
    Parsed plain = parse({});
    EXPECT_FALSE(plain.line.dev);
    EXPECT_LT(plain.line.startFrame, 0.0f);
}

TEST(CommandLine, FlashCheckRendersHeadlessAtItsOwnSizeAndRate) {
    Parsed p = parse({"--check-flashes", "--size", "320x240", "--fps", "30", "--flash-plot", "plot.png"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_TRUE(p.line.checkFlashes);
    EXPECT_TRUE(p.line.headless);
    EXPECT_FALSE(p.line.showSetup);
    EXPECT_EQ(p.settings.width, 320);
    EXPECT_EQ(p.line.fps, 30);
    EXPECT_EQ(p.line.flashPlot, "plot.png");
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"--flash-plot", "plot.png"}, {"--check-flashes", "--check"}, {"--check-flashes", "--overwrite"},
             {"--check-flashes", "--flash-plot", ""}}) {
        const Parsed refused = parse(bad);
        EXPECT_FALSE(refused.ok) << bad.back();
    }
}

TEST(CommandLine, RejectsUnknownOptionsAndBadValues) {
    // Each inner list is one whole command line that must fail by itself. The values cover a
    // missing argument, a number with trailing text ("5x"), a snapshot without a colon, and one
    // with an empty frame or file part.
    const std::vector<std::vector<std::string>> bad = {
        {"--fullscreen"}, {"--mode", "1920x1080"}, {"--mode"},          {"--bpp", "24"},
        {"--zbuffer", "32"}, {"--shadow-map", "1024"}, {"--brightness", "101"}, {"--brightness", "-1"},
        {"--brightness", "5x"}, {"--until-frame", "-3"}, {"--step", "fast"}, {"--snapshot", "10"},
        {"--snapshot", "x:a.png"}, {"--snapshot", "10:"}, {"one", "two"},
        {"--start-frame", "-1"}, {"--start-frame", "soon"}, {"--fps-log", ""},
        {"--lockstep"},  // needs a fixed step
        {"--start-frame", "100", "--capture", "out"},
    };
    for (const auto& args : bad) {
        Parsed p = parse(args);
        EXPECT_FALSE(p.ok) << args[0];
        EXPECT_FALSE(p.error.empty());
        EXPECT_EQ(p.error.find('\n'), std::string::npos) << "one line";
    }
}

TEST(CommandLine, HelpNamesEveryOption) {
    std::string help = commandLineHelp();
    for (const char* option : {"--mode", "--bpp", "--zbuffer", "--shadow-map", "--shadow16", "--s3tc", "--no-cull",
                               "--no-renormalize", "--no-sse", "--windowed", "--brightness", "--no-setup",
                               "--headless", "--until-frame", "--step", "--snapshot", "--start-frame", "--lockstep",
                               "--fps-log", "--dev", "--help", "--version"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
}

// ---------------------------------------------------------------- window procedure

namespace {
WindowEvent mouse(WindowEvent::Type type, int x, int y, int buttons) {
    WindowEvent event;
    event.type = type;
    event.x = x;
    event.y = y;
    event.buttons = buttons;
    return event;
}
}  // namespace

TEST(WindowProcedure, KeysSetAndReleaseTheKey) {
    input = InputState();
    WindowEvent down;
    down.type = WindowEvent::KeyDown;
    down.virtualKey = 27;
    windowProcedure(down);
    EXPECT_EQ(input.key, 27);
    inputFrameSeen();
    WindowEvent up;
    up.type = WindowEvent::KeyUp;
    up.virtualKey = 'A';
    windowProcedure(up);
    EXPECT_EQ(input.key, 0) << "any release clears the key";
}

TEST(WindowProcedure, LoneButtonsBecomeClickCodes) {
    input = InputState();
    struct Case {
        WindowEvent::Type type;
        int buttons;
        int stored;
    };
    const Case cases[] = {
        {WindowEvent::LeftDown, kButtonLeft, CLICK_LEFT},
        {WindowEvent::MouseMove, kButtonLeft, CLICK_LEFT},  // moving with the button held re-arms
        {WindowEvent::LeftDown, kButtonLeft | kButtonShift, kButtonLeft | kButtonShift},
        {WindowEvent::LeftDown, kButtonLeft | kButtonCtrl, kButtonLeft | kButtonCtrl},
        {WindowEvent::LeftDown, kButtonLeft | kButtonMiddle, kButtonLeft | kButtonMiddle},
        {WindowEvent::LeftUp, 0, 0},
        {WindowEvent::MouseMove, 0, 0},
    };
    for (const Case& c : cases) {
        windowProcedure(mouse(c.type, 300, 700, c.buttons));
        EXPECT_EQ(input.mouseButtons, c.stored) << c.type << " " << c.buttons;
        inputFrameSeen();  // a frame after every message
    }
}

namespace {

// Plays `script` through the window procedure and returns what each frame
// saw: the key, or the button mask and position. Messages: E/e Escape down
// and up, R a repeat of Escape, A/a the A key down and up; D/U the left
// button down and up and S a Shift+left press, with the pointer at 10,20;
// M a move to 30,40 with the buttons held. Frames: | reads the state, C reads it and
// takes a CLICK_LEFT as the music player does.
std::vector<std::string> framesOf(const std::string& script, bool keys) {
    input = InputState();
    windowProcedure(mouse(WindowEvent::MouseMove, 10, 20, 0));
    std::vector<std::string> seen;
    int held = 0;
    for (char c : script) {
        WindowEvent event;
        switch (c) {
            case 'E': case 'R': case 'A':
                event.type = WindowEvent::KeyDown;
                event.virtualKey = c == 'A' ? 'A' : 27;
                event.repeat = c == 'R';
                break;
            case 'e': case 'a':
                event.type = WindowEvent::KeyUp;
                event.virtualKey = c == 'a' ? 'A' : 27;
                break;
            case 'D': case 'S':
                held = c == 'D' ? kButtonLeft : kButtonLeft | kButtonShift;
                event = mouse(WindowEvent::LeftDown, 10, 20, held);
                break;
            case 'U':
                held = 0;
                event = mouse(WindowEvent::LeftUp, 10, 20, held);
                break;
            case 'M':
                event = mouse(WindowEvent::MouseMove, 30, 40, held);
                break;
            default: {
                char text[64];
                if (keys)
                    std::snprintf(text, sizeof text, "%i", input.key);
                else
                    std::snprintf(text, sizeof text, "%i %i,%i", input.mouseButtons, input.mouseX, input.mouseY);
                seen.push_back(text);
                if (c == 'C' && input.mouseButtons == CLICK_LEFT) input.mouseButtons = 0;
                inputFrameSeen();
                continue;
            }
        }
        windowProcedure(event);
    }
    return seen;
}

}  // namespace

// A press stays until a frame has seen it, however soon it is released;
// what came after it waits for that frame, and a held press is the same
// press frame after frame.
TEST(WindowProcedure, APressWaitsForAFrame) {
    using Frames = std::vector<std::string>;
    struct Case {
        std::string script;
        Frames frames;
    };
    const Case keyCases[] = {
        {"Ee||", {"27", "0"}},           // pressed and released between two frames
        {"E|e|", {"27", "0"}},
        {"ERRR|e|", {"27", "0"}},        // repeats of the press itself do not wait
        {"EA||", {"27", "65"}},          // a second key's press waits for the next frame
        {"EeAa|||", {"27", "65", "0"}},  // each press for a frame, then the release
        {"AEe|||", {"65", "27", "0"}},   // Escape after another key is seen a frame later
    };
    for (const Case& c : keyCases) EXPECT_EQ(framesOf(c.script, true), c.frames) << c.script;

    const std::string click = std::to_string(CLICK_LEFT) + " 10,20";
    const Case mouseCases[] = {
        {"DU||", {click, "0 10,20"}},                      // a click between two frames
        {"DUM||", {click, "0 30,40"}},                     // seen where it was made
        {"D|||U|", {click, click, click, "0 10,20"}},      // held: the same click until released
        {"DCCCU|", {click, "0 10,20", "0 10,20", "0 10,20"}},  // taken once however long it is held
        {"DMC|", {std::to_string(CLICK_LEFT) + " 30,40", "0 30,40"}},  // moving while held goes on at once
        {"DUDUCCC", {click, click, "0 10,20"}},            // two clicks, one frame each
        {"SU|", {"0 10,20"}},                              // Shift+click is no click and is not kept
        {"DU" + std::string(40, 'M') + "||", {click, "0 30,40"}},  // more waiting than there is room for
    };
    for (const Case& c : mouseCases) EXPECT_EQ(framesOf(c.script, false), c.frames) << c.script;
}

TEST(WindowProcedure, OnlyMovesUpdateThePosition) {
    windowProcedure(mouse(WindowEvent::MouseMove, 12, 34, 0));
    // The press carries (56, 78), but the stored position must stay at (12, 34) from the move
    // before it.
    windowProcedure(mouse(WindowEvent::LeftDown, 56, 78, kButtonLeft));
    EXPECT_EQ(input.mouseX, 12);
    EXPECT_EQ(input.mouseY, 34);
    windowProcedure(mouse(WindowEvent::MouseMove, 90, 91, kButtonLeft));
    EXPECT_EQ(input.mouseX, 90);
    EXPECT_EQ(input.mouseY, 91);
}

TEST(WindowDragging, StaysOnTheDesktop) {
    const DesktopRect desktop{0, 0, 1920, 1080};
    struct Case {
        int x, y, expectX, expectY;
    };
    // The largest allowed position is desktop size minus window size: 1920 - 640 = 1280 across and
    // 1080 - 480 = 600 down. So x = 1500 becomes 1280 and y = 900 becomes 600, while negative
    // values become 0.
    const Case cases[] = {
        {100, 50, 100, 50},     {1500, 50, 1280, 50}, {100, 900, 100, 600},
        {-20, 30, 0, 30},       {40, -5, 40, 0},      {5000, 5000, 1280, 600},
    };
    for (const Case& c : cases) {
        int x = c.x, y = c.y;
        clampWindowPosition(x, y, 640, 480, desktop);
        EXPECT_EQ(x, c.expectX);
        EXPECT_EQ(y, c.expectY);
    }
    int x = 10, y = 10;
    // Here the right-hand limit is 1920 - 2000 = -80, left of the desktop. The left edge has to
    // win over that limit, otherwise x would end at -80.
    clampWindowPosition(x, y, 2000, 480, desktop);
    EXPECT_EQ(x, 0) << "a window wider than the desktop sticks to its left edge";
}

TEST(VirtualKeys, MatchTheWindowsCodes) {
    EXPECT_EQ(virtualKeyFromSdl(SDLK_ESCAPE), 27);
    // SDL key codes for letters are the lower-case characters, while Windows uses the upper-case
    // ones, so 97 has to become 65. Digits, Escape and Return have the same number in both.
    EXPECT_EQ(virtualKeyFromSdl(SDLK_a), 'A');
    EXPECT_EQ(virtualKeyFromSdl(SDLK_z), 'Z');
    EXPECT_EQ(virtualKeyFromSdl(SDLK_0), '0');
    EXPECT_EQ(virtualKeyFromSdl(SDLK_9), '9');
    EXPECT_EQ(virtualKeyFromSdl(SDLK_RETURN), 13);
    // SDL builds the codes of function and arrow keys from scancodes with a high bit set, so these
    // need an explicit mapping and cannot be passed through.
    EXPECT_EQ(virtualKeyFromSdl(SDLK_F1), 0x70);
    EXPECT_EQ(virtualKeyFromSdl(SDLK_LEFT), 37);
}
