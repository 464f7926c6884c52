// Sound layer: XM module playback through libopenmpt, mixed into an SDL2 audio
// device (or a paced thread without one), with DSP units on the final mix.
#pragma once

// Threads: every function here is called from the main thread only. Mixing
// runs on the mixer thread (SDL's audio callback thread, or the layer's own
// thread with SoundOutput::Headless), which also calls the DSP units. A
// module handed to the mixer by soundPlay belongs to the mixer until
// soundStop, soundFreeModule, another soundPlay, soundClose or its end takes
// it back; the main thread waits at most one mixed block for that hand-over.

// Error codes of the last failed call (soundLastError). Their texts are
// soundErrorText's; codes of the same table that this layer never reports
// have texts there too.
constexpr int kSoundOk = 0;
constexpr int kSoundErrorInitialised = 1;    // call not allowed after soundInit
constexpr int kSoundErrorUninitialised = 2;  // call needs soundInit first
constexpr int kSoundErrorInit = 3;           // the audio device cannot be opened
constexpr int kSoundErrorFileNotFound = 9;
constexpr int kSoundErrorFileFormat = 10;    // not an XM module libopenmpt can read
constexpr int kSoundErrorFileBad = 11;       // unreadable, or larger than kSoundMaxModuleBytes
constexpr int kSoundErrorInvalidParam = 14;
constexpr int kSoundErrorChannelAlloc = 17;  // module has more channels than soundInit allowed

// The message for an error code: "No errors" for 0, "File not found" for 9,
// "Unknown file format" for 10, ..., "Unknown error" for codes outside 0..19.
// Returns a static string.
const char* soundErrorText(int code);

// Code of the last failure of any call below, kSoundOk while none failed.
int soundLastError();

// ---------------------------------------------------------------- set-up

enum class SoundOutput {
    Device,    // an SDL2 audio device
    Headless,  // no device: the layer's thread mixes at the device's pace and drops the result
    Pulled,    // no device and no thread: the main thread mixes with soundRender, at its own pace
};

// Mixer types: they choose the sample format of the blocks the DSP units see.
// kSoundMixerInt32 gives SoundFormat::Int32, kSoundMixerFloat
// SoundFormat::Float, every other type SoundFormat::Int16.
constexpr int kSoundMixerInt32 = 1;
constexpr int kSoundMixerInt16 = 4;
constexpr int kSoundMixerFloat = 5;

// Sample formats of a mixed block: stereo frames, left sample first. Int32
// and Float frames carry 16-bit scale values (full scale is 32768) without
// clipping; Int16 frames are clipped.
enum class SoundFormat {
    Int32 = 1,  // 8 bytes a frame
    Int16 = 2,  // 4 bytes a frame
    Float = 3,  // 8 bytes a frame
};
SoundFormat soundMixerFormat(int mixerType);
int soundFrameBytes(SoundFormat format);

// Chooses the output and the mixer type for the next soundInit; false (code
// kSoundErrorInitialised) once started, or kSoundErrorInvalidParam for a
// negative mixer type. The defaults are SoundOutput::Device and type 0.
bool soundSetOutput(SoundOutput output);
bool soundSetMixer(int mixerType);
// The mixer type in use (or chosen for the next start).
int soundGetMixer();

// Starts the output at `rate` frames per second (8000..192000), stereo.
// `channels` (1..256) is the most channels a loaded module may have. A
// device that cannot be opened is kSoundErrorInit, with SDL's reason kept
// for soundDeviceError. What the audio library behind SDL writes to standard
// error while it looks for the device is logged instead when no device
// opens (and left on standard error when one does).
bool soundInit(int rate, int channels);

// SDL's reason why the last soundInit with SoundOutput::Device could not
// open the device; empty when it opened or was not tried.
const char* soundDeviceError();

// Stops the output and the mixer thread; after it returns no DSP unit is
// called any more. Modules and DSP units stay with their owners, who free
// them with soundFreeModule and soundFreeDsp. Calling it when not started does
// nothing.
void soundClose();

// ---------------------------------------------------------------- modules

// Largest module file accepted.
constexpr long kSoundMaxModuleBytes = 32L * 1024 * 1024;

struct SoundModule;

// Loads the XM module `path` (resolved through openDataFile) for playing once
// from start to end. Null on failure: kSoundErrorUninitialised,
// kSoundErrorFileNotFound, kSoundErrorFileBad, kSoundErrorFileFormat (also
// for the other module formats libopenmpt reads), kSoundErrorChannelAlloc.
// The caller owns the module and releases it with soundFreeModule.
SoundModule* soundLoadModule(const char* path);

// Plays `module` from its beginning, replacing the module playing before
// (which stays loaded, stopped). False with kSoundErrorInvalidParam for null.
bool soundPlay(SoundModule* module);
// Stops `module` if it is playing. False with kSoundErrorInvalidParam for null.
bool soundStop(SoundModule* module);
// Stops and releases `module`; null is ignored.
void soundFreeModule(SoundModule* module);
// Renders a module that is not playing from where it stands until its first
// sample that is not silence (true) or its end (false), at most
// `maxSeconds` of sound. Moves the module's position; for a check of the
// files, not for a module that is to play.
bool soundModuleMakesSound(SoundModule* module, double maxSeconds);
// True once `module` has played to its end; soundPlay clears it. Stopping
// a module early does not finish it.
bool soundIsFinished(const SoundModule* module);

// Volume of `module`, 0 (silent) to 255 (as rendered; the default), and its
// stereo separation, 0 mono to 1 full (the default; 0.15 keeps 15 percent).
// False with kSoundErrorInvalidParam for null or a value out of range.
bool soundSetMasterVolume(SoundModule* module, int volume);
bool soundSetPanSeparation(SoundModule* module, float separation);

// ---------------------------------------------------------------- DSP units

// Called on the mixer thread for each mixed block with the block as mixed
// (`original`), the result of the unit before (`mixed`, the same block for
// the first unit), the length in frames (soundGetDspBufferLength) and the
// unit's parameter. The format is soundMixerFormat(soundGetMixer()). Returns
// the buffer to pass on, at least `frames` frames long, or null to pass on
// `mixed`; what the last unit passes on is played. A block mixed while the
// main thread holds the hand-over is silence and skips the units. A callback
// must not call this layer, block or allocate.
using SoundDspCallback = void* (*)(void* original, void* mixed, int frames, void* param);

struct SoundDsp;

// A new DSP unit on the final mix, inactive; units run in ascending
// `priority`, units of equal priority in creation order. Null with
// kSoundErrorUninitialised before soundInit or kSoundErrorInvalidParam for a
// null callback. The caller owns the unit and releases it with soundFreeDsp.
SoundDsp* soundCreateDsp(SoundDspCallback callback, int priority, void* param);
// Switches a unit on or off; false with kSoundErrorInvalidParam for null.
// Once it has switched a unit off, the callback is not running and is not
// called again until the unit is switched on.
bool soundSetDspActive(SoundDsp* unit, bool active);
// Removes and releases a unit (the callback is not running when it returns);
// null is ignored.
void soundFreeDsp(SoundDsp* unit);

// Frames in each mixed block handed to the DSP units (the most; with
// SoundOutput::Pulled a block can be shorter).
int soundGetDspBufferLength();

// Playback position of `module` in seconds from its start; 0 for null.
double soundGetPosition(const SoundModule* module);

// ---------------------------------------------------------------- pause

// Holds the output (true) or lets it play on (false): while held, the device
// plays silence and the headless thread mixes nothing, so the playing module
// keeps its place and no DSP unit is called by the mixer thread. Once it has
// returned no block of the output is being mixed. The default after
// soundInit is to play. False with kSoundErrorUninitialised before soundInit.
bool soundSetPaused(bool paused);

// ---------------------------------------------------------------- mixing on the caller's thread

// With SoundOutput::Pulled, or with any output while it is held: mixes the
// next `frames` frames on the calling thread, in blocks of at most
// soundGetDspBufferLength frames, each run through the DSP units (which then
// run on the main thread), and writes them to `out` as clipped 16-bit stereo
// frames, or drops them when `out` is null. False with
// kSoundErrorUninitialised before soundInit, kSoundErrorInvalidParam for
// another output that plays, or a negative count.
bool soundRender(int frames, short* out);
