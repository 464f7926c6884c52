// Command line of the `quorvane` program: settings without the dialog,
// headless and deterministic runs, snapshots.
#pragma once

#include <string>
#include <vector>

#include "app/settings.h"

struct SnapshotRequest {
    float frame;       // the first frame whose position is at least this
    std::string file;  // PNG file written before that frame's swap
};

struct CommandLine {
    std::string folder = ".";  // the presentation folder
    bool showSetup = true;     // false when any setting was given, or headless
    bool headless = false;
    int untilFrame = -1;       // -1: the timeline decides
    float step = -1.0f;        // -1: the wall clock decides
    std::vector<SnapshotRequest> snapshots;
    bool check = false;  // load everything, report, and end without playing
    std::string capture;  // --capture OUT: a folder or a video file; empty: no capture
    int fps = 0;          // --fps: frames a second of a capture or a flash check (0: the default, 60)
    bool overwrite = false;  // --overwrite: a capture may replace an existing output
    long framesFrom = 0;     // --frames A:B: only video frames A to B - 1 of a capture
    long framesTo = -1;      // -1: --frames not given
    std::string captureAudio;  // --capture-audio OUT.wav: only the capture's sound; empty: none
    bool checkFlashes = false;  // --check-flashes: analyse the frames for flashes instead of showing them
    std::string flashPlot;      // --flash-plot FILE.png: the plot of a flash check; empty: none
    float startFrame = -1.0f;  // --start-frame: the first frame drawn (-1: the start)
    bool lockstep = false;     // mix the music frame by frame instead of in real time
    bool dev = false;          // the authoring keys and the reload of changed files
    std::string fpsLog;        // one line per frame: position and frame time
    bool sized = false;   // --size was given
    bool help = false;
    bool version = false;
};

// Parses the arguments after the program name into `line` and `settings`
// (settings not named keep their values). False with a one-line reason in
// `error` for an unknown option or a bad value.
bool parseCommandLine(int argc, char** argv, CommandLine& line, Settings& settings, std::string& error);

// The usage text printed by --help.
std::string commandLineHelp();
