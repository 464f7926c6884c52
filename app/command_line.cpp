// Command line of the `quorvane` program: settings without the dialog,
// headless and deterministic runs, snapshots.
#include "app/command_line.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>

namespace {

// Turns the program's arguments into a CommandLine and a Settings, or into one error text. A
// single table describes the options: each row gives a name, whether a value follows, whether it
// skips the setup dialog, its help text and the function that checks and stores it. The parser
// walks the arguments from left to right, looks each option up in that table and calls its
// function, which may write to both structures. Rules about combinations are tested after the
// whole walk, so the order of the options does not matter to them. The help text is built from the
// same table.
enum class Kind { Flag, Value };

// One row of the option table. `apply` is a plain function pointer, so a lambda used for it must
// not capture anything; it reaches the results through its reference parameters alone. For a Flag
// it receives a null `value` and must not read it.
struct Option {
    const char* name;
    Kind kind;
    bool isSetting;  // naming it skips the setup dialog
    // Printed straight after the name and one space, so the string carries its own value name, the
    // padding that lines up the columns and the indentation of its further lines.
    const char* help;
    // Applies the option; false when `value` is not acceptable.
    bool (*apply)(const char* value, CommandLine& line, Settings& settings);
};

// Reads a whole decimal number and leaves `out` untouched on failure. "12a" is refused because
// strtol stops at the "a", and "0x10" because base 10 stops at the "x".
bool parseInt(const char* text, int& out) {
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    // The empty text needs its own test: strtol then stops at the terminator, which `*end` alone
    // would accept as a complete number reading 0. The range test comes before the cast to int;
    // the lowest value accepted is -2147483647.
    if (!*text || *end || value < -2147483647L || value > 2147483647L) return false;
    out = static_cast<int>(value);
    return true;
}

// Accepts what strtof reads to the end of the text, so "1e3" passes as well as "1000". Unlike
// parseInt it stores into `out` even when it returns false, and it sets no range; callers add
// their own.
bool parseFloat(const char* text, float& out) {
    char* end = nullptr;
    out = std::strtof(text, &end);
    return *text && !*end;
}

// Takes only the four listed modes, compared as exact text, so "0640x480" is refused. It writes
// the same two fields as applySize; when both options are given, the later one on the command line
// decides the size.
bool applyMode(const char* value, CommandLine&, Settings& s) {
    static const struct { const char* text; int width, height; } modes[] = {
        {"320x240", 320, 240}, {"640x480", 640, 480}, {"800x600", 800, 600}, {"1024x768", 1024, 768}};
    for (const auto& mode : modes) {
        if (std::strcmp(value, mode.text) == 0) {
            s.width = mode.width;
            s.height = mode.height;
            return true;
        }
    }
    return false;
}

bool applyBpp(const char* value, CommandLine&, Settings& s) {
    int bits = 0;
    if (!parseInt(value, bits) || (bits != 16 && bits != 32)) return false;
    s.colorBits = bits;
    return true;
}

bool applyZBuffer(const char* value, CommandLine&, Settings& s) {
    int bits = 0;
    if (!parseInt(value, bits) || (bits != 16 && bits != 24)) return false;
    s.depthBits = bits == 24 ? 32 : 16;  // the "24 bit" choice stores 32
    return true;
}

bool applyShadowMap(const char* value, CommandLine&, Settings& s) {
    int size = 0;
    if (!parseInt(value, size) || (size != 64 && size != 128 && size != 256 && size != 512)) return false;
    s.shadowMapSize = size;
    return true;
}

// Stores the percentage as a fraction: 75 becomes 0.75.
bool applyBrightness(const char* value, CommandLine&, Settings& s) {
    int percent = 0;
    if (!parseInt(value, percent) || percent < 0 || percent > 100) return false;
    s.brightness = percent * 0.01f;
    return true;
}

// Negative positions are refused because captureRun reads a negative end as the timeline's own
// end.
bool applyUntilFrame(const char* value, CommandLine& line, Settings&) {
    return parseInt(value, line.untilFrame) && line.untilFrame >= 0;
}

// Zero is a valid step; a negative one is kept to mean that no --step was given, which the
// --lockstep test in parseCommandLine relies on. The limits also refuse "inf", and "nan" too,
// since comparisons with it are false.
bool applyStep(const char* value, CommandLine& line, Settings&) {
    return parseFloat(value, line.step) && line.step >= 0.0f && line.step <= 1000000.0f;
}

// "WxH" with both sides in `low`..`high`.
bool parseSize(const char* value, int low, int high, int& width, int& height) {
    // The first "x" divides the text: "1280x720" gives "1280" and "720". In "1280x720x2" the
    // second part is "720x2", which parseInt refuses, as it does an empty side.
    const char* x = std::strchr(value, 'x');
    if (!x) return false;
    const std::string widthText(value, x);
    // Both numbers are stored before the range is tested, so after a false return `width` and
    // `height` may hold refused values and the caller has to give up, as applySize does.
    return parseInt(widthText.c_str(), width) && parseInt(x + 1, height) && width >= low && width <= high &&
           height >= low && height <= high;
}

bool applySize(const char* value, CommandLine& line, Settings& s) {
    if (!parseSize(value, 16, 4096, s.width, s.height)) return false;
    // Remembered separately because the width and height in Settings cannot tell --size from
    // --mode, and only --size is limited to certain runs.
    line.sized = true;
    return true;
}

// An empty name is refused since an empty `capture` stands for "not given" in the later tests. The
// kind of output is not looked at here; captureBegin picks it from the ending of the name.
bool applyCapture(const char* value, CommandLine& line, Settings&) {
    if (!*value) return false;
    line.capture = value;
    line.headless = true;
    return true;
}

// "A:B" with 0 <= A < B.
bool applyFrames(const char* value, CommandLine& line, Settings&) {
    const char* colon = std::strchr(value, ':');
    if (!colon) return false;
    const std::string fromText(value, colon);
    int from = 0, to = 0;
    // "90:120" stores 90 and 120, which is 30 frames, 90 to 119. Since B must exceed A and A is at
    // least 0, an accepted B is at least 1, so `framesTo >= 0` can later show that the option was
    // given. An open end such as "90:" fails in parseInt.
    if (!parseInt(fromText.c_str(), from) || !parseInt(colon + 1, to) || from < 0 || to <= from) return false;
    line.framesFrom = from;
    line.framesTo = to;
    return true;
}

bool applyCaptureAudio(const char* value, CommandLine& line, Settings&) {
    const size_t length = std::strlen(value);
    // Five characters are the least that leave a name before the ending, as in "a.wav". The length
    // test must come first, because for a text under four characters `value + length - 4` would
    // point before its start. Case is ignored, so ".WAV" passes.
    if (length < 5 || strcasecmp(value + length - 4, ".wav") != 0) return false;
    line.captureAudio = value;
    line.headless = true;
    return true;
}

bool applyFlashPlot(const char* value, CommandLine& line, Settings&) {
    if (!*value) return false;
    line.flashPlot = value;
    return true;
}

// Zero must stay refused: it marks a rate that was not given until parseCommandLine fills in the
// default, and captureBegin divides by the rate.
bool applyFps(const char* value, CommandLine& line, Settings&) {
    return parseInt(value, line.fps) && line.fps >= 1 && line.fps <= 240;
}

// As with --step, a negative value is left to mean "not given", and "nan" fails the comparisons.
bool applyStartFrame(const char* value, CommandLine& line, Settings&) {
    return parseFloat(value, line.startFrame) && line.startFrame >= 0.0f && line.startFrame <= 100000000.0f;
}

bool applyFpsLog(const char* value, CommandLine& line, Settings&) {
    if (!*value) return false;
    line.fpsLog = value;
    return true;
}

bool applySnapshot(const char* value, CommandLine& line, Settings&) {
    // Splitting at the first colon lets the file name contain others: "120.5:a:b.png" asks for
    // frame 120.5 in "a:b.png". A missing or empty file name is refused here, an empty frame by
    // parseFloat.
    const char* colon = std::strchr(value, ':');
    if (!colon || !colon[1]) return false;
    std::string frameText(value, colon);
    SnapshotRequest request{};
    if (!parseFloat(frameText.c_str(), request.frame) || request.frame < 0.0f) return false;
    request.file = colon + 1;
    // Each use adds a request, which makes the option repeatable; the other options that take a
    // value overwrite what an earlier use stored.
    line.snapshots.push_back(request);
    return true;
}

// The help lists the options in this order. To add one, add a row; the parser itself changes only
// if the option restricts others. A row marked Value must have an `apply` that checks the text,
// since nothing else does.
const Option kOptions[] = {
    {"--mode", Kind::Value, true, "WxH      video mode: 320x240, 640x480, 800x600 or 1024x768", applyMode},
    {"--bpp", Kind::Value, true, "16|32     colour depth", applyBpp},
    {"--zbuffer", Kind::Value, true, "16|24 depth buffer bits", applyZBuffer},
    {"--shadow-map", Kind::Value, true, "N    shadow map size: 64, 128, 256 or 512", applyShadowMap},
    {"--shadow16", Kind::Flag, true, "         16-bit shadow maps",
     [](const char*, CommandLine&, Settings& s) {
         s.shadowMaps16Bit = true;
         return true;
     }},
    {"--s3tc", Kind::Flag, true, "             compress textures when the driver can",
     [](const char*, CommandLine&, Settings& s) {
         s.useS3TC = true;
         return true;
     }},
    {"--no-cull", Kind::Flag, true, "          no back-face culling",
     [](const char*, CommandLine&, Settings& s) {
         s.backFaceCull = false;
         return true;
     }},
    {"--no-renormalize", Kind::Flag, true, "   no renormalised normals",
     [](const char*, CommandLine&, Settings& s) {
         s.renormalizeNormals = false;
         return true;
     }},
    {"--no-sse", Kind::Flag, true, "           plain FPU code paths",
     [](const char*, CommandLine&, Settings& s) {
         s.useSSE = false;
         return true;
     }},
    {"--windowed", Kind::Flag, true, "         a movable window, no display-mode change",
     [](const char*, CommandLine&, Settings& s) {
         s.forceVideoMode = false;
         return true;
     }},
    {"--brightness", Kind::Value, true, "0..100 brightness in percent", applyBrightness},
    {"--no-setup", Kind::Flag, true, "         skip the setup dialog, use its defaults",
     [](const char*, CommandLine&, Settings&) { return true; }},
    {"--headless", Kind::Flag, true, "         no display: offscreen video, no sound device, errors on stderr",
     [](const char*, CommandLine& line, Settings&) {
         line.headless = true;
         return true;
     }},
    {"--check", Kind::Flag, true, "          load the whole presentation headless as a run would (every module of the\n"
     "                      playlist too), print a summary or the first error, and exit; writes no file\n"
     "                      (no log: after an error what it would have logged goes to standard output)",
     [](const char*, CommandLine& line, Settings&) {
         line.check = true;
         // Implies --headless, so --size is accepted together with --check.
         line.headless = true;
         return true;
     }},
    {"--capture", Kind::Value, true, "OUT    render the presentation headless at a fixed step with its music into\n"
     "                      OUT: a folder (numbered PNG pictures and audio.wav) or a video file (.mp4 or\n"
     "                      .mkv, encoded by the ffmpeg program); needs an end (\"<END>\" or --until-frame)",
     applyCapture},
    {"--frames", Kind::Value, false, "A:B     with --capture: write only video frames A to B-1 (numbered as in the\n"
     "                      whole capture, at its --fps), after running frames 0 to A-1 undrawn with their\n"
     "                      music, so that each picture and its sound are the whole capture's",
     applyFrames},
    {"--capture-audio", Kind::Value, true, "OUT.wav  the sound of a whole --capture in one pass, its frames run undrawn\n"
     "                      (the same options: --fps, --until-frame)",
     applyCaptureAudio},
    {"--check-flashes", Kind::Flag, true,
     "  render the presentation headless as a capture does (or read DIR's captured\n"
     "                      frame000000.png ...) and look for flashes that may trigger seizures: more than\n"
     "                      three general or red flashes in one second over a quarter of a 10 degree field\n"
     "                      (341x256 at 1024x768, scaled); prints each failing interval and a summary;\n"
     "                      exit status 0 passed, 1 failed",
     [](const char*, CommandLine& line, Settings&) {
         line.checkFlashes = true;
         line.headless = true;
         return true;
     }},
    {"--flash-plot", Kind::Value, false, "FILE.png  with --check-flashes: draw the flashes per second over time, the\n"
     "                      limit and the failing intervals",
     applyFlashPlot},
    {"--overwrite", Kind::Flag, false, "        let a capture replace an existing OUT of its kind (a video file, a folder)",
     [](const char*, CommandLine& line, Settings&) {
         line.overwrite = true;
         return true;
     }},
    {"--fps", Kind::Value, false, "N          frames a second of a capture or a flash check (default 60)", applyFps},
    {"--size", Kind::Value, true, "WxH       any picture size for a capture, a flash check or a headless run, e.g. 1280x720",
     applySize},
    {"--until-frame", Kind::Value, false, "F  end the presentation at frame F", applyUntilFrame},
    {"--step", Kind::Value, false, "S         advance every frame by S frames instead of by the clock", applyStep},
    {"--snapshot", Kind::Value, false, "F:FILE.png  write the first frame at or after F to a PNG (repeatable); one\n"
     "                      not written (the run ends before F) is an error: exit status 1",
     applySnapshot},
    {"--start-frame", Kind::Value, false, "F  begin at the first frame at or after F, with everything (layout, fades,\n"
     "                      effects, music module and position) as a run from the start would have it; the\n"
     "                      frames before run undrawn, one frame unit (or the --step) at a time",
     applyStartFrame},
    {"--lockstep", Kind::Flag, false, "         with --step: mix the music frame by frame instead of in real time (it is\n"
     "                      not played), so that music-driven pictures repeat exactly from run to run",
     [](const char*, CommandLine& line, Settings&) {
         line.lockstep = true;
         return true;
     }},
    {"--fps-log", Kind::Value, false, "FILE   write one line per frame drawn: its frame position and its time in ms",
     applyFpsLog},
    {"--dev", Kind::Flag, false, "              authoring aids in a windowed run: Space pauses and resumes (the music\n"
     "                      too); Left/Right step one frame back/forward while paused; Page Up/Page Down\n"
     "                      jump 10 seconds (330 frames); F1 shows the frame position, layout, scene and\n"
     "                      frame times. Changed scene scripts, material scripts, texinfo files, layouts\n"
     "                      and pictures are loaded again at the current frame; a load error is shown and\n"
     "                      logged and the previous scene plays on. Without --dev these keys do nothing",
     [](const char*, CommandLine& line, Settings&) {
         line.dev = true;
         return true;
     }},
    {"--help", Kind::Flag, false, "             this text",
     [](const char*, CommandLine& line, Settings&) {
         line.help = true;
         return true;
     }},
    {"--version", Kind::Flag, false, "          the program's version",
     [](const char*, CommandLine& line, Settings&) {
         line.version = true;
         return true;
     }},
};

// Matches the full name only, so abbreviations and the "--fps=30" form are unknown options.
// Returns null when there is no such row.
const Option* findOption(const char* name) {
    for (const Option& option : kOptions)
        if (std::strcmp(option.name, name) == 0) return &option;
    return nullptr;
}

}  // namespace

// Returns false at the first problem with its reason in `error`; `line` and `settings` then keep
// whatever earlier arguments stored, so the caller should not run with them.
bool parseCommandLine(int argc, char** argv, CommandLine& line, Settings& settings, std::string& error) {
    bool folderGiven = false;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        // A lone "-" counts as a folder name, and so does an empty argument.
        if (argument[0] != '-' || argument[1] == '\0') {
            if (folderGiven) {
                error = std::string("more than one presentation folder: ") + argument;
                return false;
            }
            line.folder = argument;
            folderGiven = true;
            continue;
        }
        const Option* option = findOption(argument);
        if (!option) {
            error = std::string("unknown option ") + argument + " (see --help)";
            return false;
        }
        const char* value = nullptr;
        if (option->kind == Kind::Value) {
            if (i + 1 >= argc) {
                error = std::string(argument) + " needs a value";
                return false;
            }
            // The next argument is taken whatever it looks like, and the increment keeps the loop
            // from reading it again. So "--step -1" reaches applyStep and is reported as a bad
            // value, not as an unknown option.
            value = argv[++i];
        }
        if (!option->apply(value, line, settings)) {
            // `value` is null for a flag, and a null pointer must not be appended to a string.
            error = std::string("bad value for ") + argument + ": " + (value ? value : "");
            return false;
        }
        // This is the whole effect of --no-setup, whose own function does nothing.
        if (option->isSetting) line.showSetup = false;
    }
    if (!line.captureAudio.empty() && (!line.capture.empty() || line.checkFlashes || line.check)) {
        error = "--capture-audio cannot be combined with --capture, --check-flashes or --check";
        return false;
    }
    if (line.framesTo >= 0 && line.capture.empty()) {
        error = "--frames needs --capture";
        return false;
    }
    // The two conditions differ only for a flash check: it renders frames, so it takes --fps, but
    // it has no captured output that --overwrite could replace.
    const bool rendering = !line.capture.empty() || line.checkFlashes || !line.captureAudio.empty();
    const bool capturing = !line.capture.empty() || !line.captureAudio.empty();
    if ((!rendering && line.fps) || (!capturing && line.overwrite)) {
        // One test covers two mistakes. If --overwrite is set here it is misplaced, because a run
        // that does not render does not capture either; otherwise only --fps can have led here.
        error = line.overwrite ? "--overwrite needs --capture or --capture-audio"
                               : "--fps needs --capture, --capture-audio or --check-flashes";
        return false;
    }
    // `headless` is tested after the loop, when options that imply it have already set it.
    if (!rendering && !line.headless && line.sized) {
        error = "--size needs --capture, --check-flashes or --headless (live runs take --mode)";
        return false;
    }
    if (line.checkFlashes && (!line.capture.empty() || line.check)) {
        error = line.check ? "--check-flashes cannot be combined with --check"
                           : "--check-flashes cannot be combined with --capture";
        return false;
    }
    if (!line.flashPlot.empty() && !line.checkFlashes) {
        error = "--flash-plot needs --check-flashes";
        return false;
    }
    if (line.lockstep && line.step < 0.0f) {
        error = "--lockstep needs --step";
        return false;
    }
    if (line.startFrame >= 0.0f && rendering) {
        // `rendering` holds, so with the flash check and --capture-audio ruled out only --capture
        // remains.
        error = line.checkFlashes             ? "--start-frame cannot be combined with --check-flashes"
                : line.captureAudio.empty() ? "--start-frame cannot be combined with --capture (see --frames)"
                                            : "--start-frame cannot be combined with --capture-audio";
        return false;
    }
    // The default has to wait until the tests are done: set earlier, it would look like a given
    // --fps and every run that does not render would be refused.
    if (!line.fps) line.fps = 60;
    return true;
}

std::string commandLineHelp() {
    std::string text = "usage: quorvane [options] [DIR | ARCHIVE]\n"
                       "Plays the presentation in folder DIR (default: the current folder),\n"
                       "or in the ZIP or 7z archive ARCHIVE without unpacking it.\n"
                       "Any setting skips the setup dialog; settings not given take its defaults.\n\n";
    for (const Option& option : kOptions) text += std::string("  ") + option.name + " " + option.help + "\n";
    text += "\nExit status: 0 normal end or cancelled dialog (a flash check passed), 1 fatal error (or\n"
            "a flash check failed), 2 bad command line, 130 / 143 ended by SIGINT / SIGTERM.\n"
            "The log is \"program.log\" in the presentation folder; for an archive\n"
            "$XDG_STATE_HOME/quorvane/NAME/program.log (~/.local/state when unset).\n";
    return text;
}
