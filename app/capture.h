// Capture: plays the presentation headless at a fixed step, with its music
// mixed in lockstep, into a folder of numbered PNG pictures and a WAV file,
// or through the ffmpeg program into one video file.
#pragma once

#include <functional>
#include <string>

struct CaptureRequest {
    std::string out;  // a folder, or a video file ending in ".mp4" or ".mkv"
    int fps = 60;     // video frames a second
    int width = 0;    // picture size
    int height = 0;
    bool overwrite = false;  // --overwrite: replace an existing output of the same kind
    // --frames A:B: only video frames A to B - 1 of the whole capture are
    // written (B < 0: to the end), after frames 0 to A - 1 are run undrawn
    // with their music mixed, so that each is the whole capture's frame.
    long firstFrame = 0;
    long endFrame = -1;
    // --capture-audio: `out` is a WAV file that receives the whole capture's
    // sound; the frames are run undrawn.
    bool soundOnly = false;
    // When set, called for every frame, once it is drawn, in place of the
    // read-back and the outputs: it takes the picture from the back buffer
    // itself. `out` is unused, nothing is written and the sound is mixed but
    // kept nowhere. False stops the capture.
    std::function<bool()> consumer;
};

// Checks the request and prepares the outputs (none for a consumer),
// before the presentation loads: the music is mixed on demand and the
// director steps 33 / fps frame units a frame. False after printing the reason on standard error (OUT
// exists and --overwrite was not given or it is of the other kind,
// OUT.partial exists, OUT not writable, ffmpeg missing for a video name, a
// size a video cannot have).
bool captureBegin(const CaptureRequest& request);

// Called before each frame's buffers are swapped: keeps the frame.
void captureFrame();

// Plays the loaded presentation up to frame position `untilFrame` (the
// timeline's end when negative; a timeline without an end then needs one):
// video frames n = 0, 1, ... with n x 33 / fps < that position, each at the
// position the director reaches by adding the step (so --until-frame 33 at
// 60 frames a second is 60 frames). Writes every frame asked for and its
// sound (or only the sound), reports progress on standard error and
// completes the output. SIGINT or SIGTERM ends it after the frame being
// drawn. Returns the exit status: 0, 1 after printing why the capture
// failed, or 130 / 143 after an interrupt (the partial output removed for a
// video or a WAV file, left named as partial for a folder).
int captureRun(int untilFrame);
