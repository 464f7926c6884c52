// Music: plays the playlist of XM modules one at a time and measures the
// loudness of the final mix for the level meters and the effects.
#pragma once

// Threads: every function here is called from the main thread. The capture
// unit runs on the sound layer's mixer thread from musicInit to
// musicShutdown; it copies each mixed block into one of three capture
// buffers and publishes it with an atomic exchange, and the level functions
// take the newest published buffer the same way. Neither side waits for the
// other and the mixer thread never allocates.
//
// Ownership: this module owns the playing module, the capture unit and the
// capture buffers (tracked, allocated and freed on the main thread) from
// musicInit to musicShutdown.

// Playlist: entry 0 is "msx/intro.xm"; entries 1 to 11 are the other files
// of the "msx" folder (any spelling of the folder name) whose names end in
// ".xm" in any case, in byte order of their names, the first eleven of them.
// Names that spell "intro.xm" in another case are entry 0 and not repeated.
constexpr int kMusicTracks = 12;

// Millisecond part (0..999) of the wall-clock time. Called on the main
// thread and on the mixer thread, so it must neither block nor allocate.
using MusicClock = int (*)();

// Chooses the output of the next musicInit: the sound layer's headless
// mixer, which plays at the real-time pace without an audio device (true,
// the shell's choice for --headless), or the audio device (false, the
// default; the headless mixer when no device opens).
void musicUseHeadlessOutput(bool headless);
// Chooses the pulled output for the next musicInit: nothing plays by itself;
// musicAdvance mixes the music on the calling thread, at the caller's pace
// (capture to a file, frame-by-frame runs).
void musicUsePulledOutput();

// Holds the output (nothing plays and the module keeps its place) or lets it
// play on from there. Letting it play also ends the lockstep of
// musicAdvance: the levels follow the output's blocks again.
void musicSetPaused(bool paused);

// Lockstep mixing, for a seek's fast-forward, for runs that mix their
// music frame by frame and for captures: with the output held
// (musicSetPaused) or pulled, mixes the next `frames` frames (44100 a second)
// on the calling thread into `out` as 16-bit stereo (dropped when `out` is
// null), in pieces of at most one mixer block, each captured as if it
// started playing at that moment of a clock that runs with the frames mixed.
// Until the output plays again the levels read the newest piece from its
// start, so they depend on the frames mixed and not on the wall clock.
// Fatal with the sound layer's message when the output plays.
void musicAdvance(int frames, short* out = nullptr);

// Plays track 0 from its start again, as musicInit left it (the lockstep
// clock starts over too).
void musicRestart();

// Seconds from the start of the current module to the frame being mixed;
// 0 while no music runs.
double musicPosition();

// Replaces the clock that stamps captured blocks and that the level
// functions compare against; null restores the wall clock. Call it only
// while the music is not running (before musicInit or after musicShutdown).
void musicSetClock(MusicClock clock);

// Starts the sound output (44100 frames per second), builds the playlist,
// starts track 0 and installs the capture unit. When the audio device
// cannot be opened, the music plays on the headless mixer instead (levels,
// position and track changes as with the device): one line
// "\n PROGRAM: -- No sound device (<SDL's reason>): the music plays on
// without sound " in the log, one warning line on standard error, and the
// headless mixer is the output chosen from then on. A headless mixer that
// cannot start, or a track 0 that cannot be loaded, is fatal with the
// message of fmodErrorText ("File not found" without "msx/intro.xm").
void musicInit();

// Switches to track `index` unless it is already the current one; an index
// outside 0..11 becomes 0. A track without a file, or one that cannot be
// loaded, is fatal with the message of fmodErrorText.
void musicSelectTrack(int index);

// When the current module has played to its end: logs
// "\n PROGRAM: -- Finished <current> beg <current + 1> " and selects the next
// track (after track 11, track 0).
void musicCheckFinished();

// The current track, -1 while no music runs.
int musicCurrentTrack();

// Loudness of the newest captured block around the frame that is playing
// now: 0.0 (silent) to 2.0 (full scale), 0.5 while no capture runs.
float musicLevelLeft();
float musicLevelRight();
float musicLevelMixed();  // mean of the left and right levels

// Loads every other entry of the playlist in turn, as the player does when
// it reaches the entry, and releases it again; the playing track is left
// alone (a copy of it is read). A module that renders no sound in its first
// ten minutes is a load warning. Errors are those of musicSelectTrack.
// Returns the number of modules of the playlist (all twelve when it
// returns).
int musicLoadEveryTrack();

// Removes the capture (levels return 0.5 from here on), stops and releases
// the module, closes the sound output and frees the capture buffers. Does
// nothing when the music is not running.
void musicShutdown();

// The message for a sound error code ("File not found" for 9, "Unknown
// error" for codes outside the table). Returns a static string.
const char* fmodErrorText(int code);
