// Music: plays the playlist of XM modules one at a time and measures the
// loudness of the final mix for the level meters and the effects.
#include "director/xm_play.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "diag/load_timing.h"
#include "diag/misc.h"
#include "platform/datapath.h"
#include "platform/sound.h"

namespace {

constexpr const char* kModule = "xm_play";
constexpr int kRate = 44100;
constexpr int kChannels = 32;
constexpr int kMixerType = kSoundMixerInt16;
constexpr int kCapturePriority = 301;
constexpr float kPanSeparation = 0.15f;
constexpr int kFullVolume = 255;
constexpr int kNameSize = 256;
constexpr const char* kFolder = "msx";
constexpr const char* kIntroName = "intro.xm";
// How much of a module the check of every track listens to for sound.
constexpr double kSilenceCheckSeconds = 600.0;
// Bytes after each captured block: the level functions read the frame just
// past the block.
constexpr int kCapturePadding = 4096;
constexpr int kCaptureSlots = 3;
// Set in Capture::latest when the slot there holds a block the main thread
// has not taken yet.
constexpr int kFreshSlot = 4;
constexpr int kSlotMask = 3;

// One captured block with its length and time stamp.
struct CaptureSlot {
    unsigned char* bytes;  // capacity + kCapturePadding bytes
    int frames;            // 0..blockFrames
    int stampMs;           // millisecond part of the clock when captured
};

// Triple buffer between the capture unit and the level functions. The
// mixer thread fills slots[writeSlot], then exchanges it into `latest`
// (marked fresh) and takes the slot that was there. The main thread, when
// `latest` is fresh, exchanges its readSlot into `latest` and reads the slot
// it got. Each slot belongs to one side at a time, so no block is read while
// it is written.
struct Capture {
    // Fixed while the unit is active.
    SoundFormat format = SoundFormat::Int16;
    int frameBytes = 4;
    int blockFrames = 0;
    int capacity = 0;  // bytes of one block
    unsigned char* buffer = nullptr;  // all slots' bytes, tracked
    CaptureSlot slots[kCaptureSlots] = {};

    int writeSlot = 0;  // mixer thread while the unit is active
    int readSlot = 1;   // main thread
    std::atomic<int> latest{2};
};

int wallClockMs() {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int>(now.tv_nsec / 1000000);
}

struct Music {
    // Main thread only.
    SoundOutput output = SoundOutput::Device;
    char playlist[kMusicTracks][kNameSize] = {};  // empty: no file for the entry
    int currentTrack = -1;
    SoundModule* song = nullptr;
    SoundDsp* captureUnit = nullptr;
    bool captureActive = false;

    // Read on both threads; changed only while the music is not running.
    MusicClock clock = wallClockMs;
    // Lockstep (musicAdvance): set and cleared on the main thread while the
    // mixer thread calls no unit; the stamp is the start of the newest piece.
    bool lockstep = false;
    long long lockstepFrames = 0;  // frames mixed by musicAdvance since musicInit or musicRestart
    int lockstepMs = 0;

    Capture capture;
};

Music music;

// ---------------------------------------------------------------- playlist

bool endsWithXm(const char* name) {
    const size_t length = std::strlen(name);
    return length >= 3 && strcasecmp(name + length - 3, ".xm") == 0;
}

// Entry 0 is the intro; the other ".xm" files of the folder follow in byte
// order of their names, as many as there are entries. The modules beyond
// them are left out with a warning that names them.
void buildPlaylist() {
    std::memset(music.playlist, 0, sizeof music.playlist);
    std::snprintf(music.playlist[0], kNameSize, "%s/%s", kFolder, kIntroName);
    std::vector<std::string> modules;
    for (const std::string& file : dataFolderFiles(kFolder)) {
        const char* name = file.c_str();
        if (!endsWithXm(name) || strcasecmp(name, kIntroName) == 0) continue;
        const std::string path = std::string(kFolder) + "/" + name;
        if (path.size() >= static_cast<size_t>(kNameSize)) {
            logMessage("\n DEBUG: music: %s: name too long, left out ", path.c_str());
            continue;
        }
        modules.push_back(path);
    }
    std::sort(modules.begin(), modules.end());
    const size_t kept = std::min(modules.size(), static_cast<size_t>(kMusicTracks - 1));
    for (size_t i = 0; i < kept; ++i) std::snprintf(music.playlist[i + 1], kNameSize, "%s", modules[i].c_str());
    if (kept == modules.size()) return;
    std::string leftOut;
    for (size_t i = kept; i < modules.size(); ++i) leftOut += (leftOut.empty() ? "" : ", ") + modules[i];
    logWarning("the playlist holds %i modules: %zu more in %s are left out: %s", kMusicTracks, modules.size() - kept,
               kFolder, leftOut.c_str());
}

// ---------------------------------------------------------------- capture

// The time that stamps a captured block and that the levels compare against.
int captureTime() { return music.lockstep ? music.lockstepMs : music.clock(); }

// The capture unit (mixer thread): keeps a copy of the mixed block and
// passes the block on unchanged.
void* captureBlock(void*, void* mixed, int frames, void*) {
    Capture& capture = music.capture;
    CaptureSlot& slot = capture.slots[capture.writeSlot];
    const int bytes = std::min(frames * capture.frameBytes, capture.capacity);
    if (bytes > 0) std::memcpy(slot.bytes, mixed, bytes);
    slot.stampMs = captureTime();
    slot.frames = std::clamp(frames, 0, capture.blockFrames);
    capture.writeSlot = capture.latest.exchange(capture.writeSlot | kFreshSlot, std::memory_order_acq_rel) & kSlotMask;
    return mixed;
}

// The newest captured block (main thread); it stays the main thread's until
// the next call.
const CaptureSlot& newestBlock() {
    Capture& capture = music.capture;
    if (capture.latest.load(std::memory_order_relaxed) & kFreshSlot)
        capture.readSlot = capture.latest.exchange(capture.readSlot, std::memory_order_acq_rel) & kSlotMask;
    return capture.slots[capture.readSlot];
}

// Magnitude of sample `index` of `slot`, 0..1 of full scale.
float sampleMagnitude(const CaptureSlot& slot, int index) {
    double value = 0.0;
    switch (music.capture.format) {
    case SoundFormat::Int32: {
        std::int32_t sample;
        std::memcpy(&sample, slot.bytes + index * 4, sizeof sample);
        value = sample;
        break;
    }
    case SoundFormat::Int16: {
        std::int16_t sample;
        std::memcpy(&sample, slot.bytes + index * 2, sizeof sample);
        value = sample;
        break;
    }
    case SoundFormat::Float: {
        float sample;
        std::memcpy(&sample, slot.bytes + index * 4, sizeof sample);
        value = sample;
        break;
    }
    }
    return std::clamp(static_cast<float>(std::fabs(value * 3.0517578125e-05)), 0.0f, 1.0f);
}

// The frame of `slot` playing now: the block started playing when it was
// captured, at 44100 frames per second.
int playingFrame(const CaptureSlot& slot) {
    double elapsed = (captureTime() - slot.stampMs) * 0.001;
    if (elapsed < 0.0) elapsed += 1.0;  // captured in the previous second
    return static_cast<int>(elapsed * kRate);
}

// Sum of the magnitudes of channel `channel` (0 left, 1 right) over the
// sixteen frames of `slot` around frame `position`, reading at most the
// frame just past the block.
float channelSum(const CaptureSlot& slot, int channel, int position) {
    float sum = 0.0f;
    for (int i = -8; i < 8; ++i) {
        const int frame = std::clamp(position + i, 0, slot.frames);
        sum += sampleMagnitude(slot, frame * 2 + channel);
    }
    return sum;
}

float channelLevel(int channel) {
    if (!music.captureActive) return 0.5f;
    const CaptureSlot& slot = newestBlock();
    return channelSum(slot, channel, playingFrame(slot)) * 0.125f;
}

// Allocates the capture buffers for the mixer's block length and format and
// hands the first slot to the capture unit.
void prepareCapture() {
    Capture& capture = music.capture;
    capture.format = soundMixerFormat(soundGetMixer());
    capture.frameBytes = soundFrameBytes(capture.format);
    capture.blockFrames = soundGetDspBufferLength();
    capture.capacity = capture.blockFrames * capture.frameBytes;
    const int slotBytes = capture.capacity + kCapturePadding;
    capture.buffer = trackedArray<unsigned char>(slotBytes * kCaptureSlots, __LINE__, kModule);
    for (int i = 0; i < kCaptureSlots; ++i) capture.slots[i] = {capture.buffer + i * slotBytes, 0, 0};
    capture.writeSlot = 0;
    capture.readSlot = 1;
    capture.latest.store(2, std::memory_order_relaxed);
}

// Notes the module `path` that failed to load with `error` as the fault
// place: why it cannot be opened, or only its name when the first line says
// what is wrong with it.
void noteModuleFault(const char* path, int error) {
    const char* reason = nullptr;
    if (error == kSoundErrorFileNotFound) {
        FILE* file = openDataFile(path, "rb");
        const int openError = errno;
        if (file)
            std::fclose(file);
        else
            reason = openFailureReason(openError);
    }
    noteFaultPlace(path, 0, -1, reason);
}

// Loads the module of playlist entry `index`; a missing entry or a module
// that does not load is fatal.
SoundModule* loadTrack(int index) {
    const char* path = music.playlist[index];
    if (!path[0]) {
        int modules = 0;
        for (const char* entry : music.playlist) modules += entry[0] ? 1 : 0;
        const std::string reason = "no module for track " + std::to_string(index) + " of the playlist (" +
                                   std::to_string(modules) + " of its " + std::to_string(kMusicTracks) +
                                   " modules are there)";
        noteFaultPlace(kFolder, 0, -1, reason.c_str());
        fatalError(__LINE__, kModule, fmodErrorText(kSoundErrorFileNotFound));
    }
    logMessage("\n DEBUG: music: track %i: %s ", index, path);
    SoundModule* module = nullptr;
    {
        LoadTimer loading(LoadPhase::Module);
        module = soundLoadModule(path);
    }
    if (!module) {
        const int error = soundLastError();
        noteModuleFault(path, error);
        fatalError(__LINE__, kModule, fmodErrorText(error));
    }
    return module;
}

// Starts the sound output chosen. An audio device that cannot be opened
// does not stop the presentation: the music plays on the headless mixer,
// which keeps the time, the levels and the track changes as a device
// would, with one warning. The headless mixer stays the output from then
// on, so a later start tries no device and warns no more.
void startOutput() {
    soundSetOutput(music.output);
    soundSetMixer(kMixerType);
    if (soundInit(kRate, kChannels)) return;
    if (music.output == SoundOutput::Device && soundLastError() == kSoundErrorInit) {
        const char* reason = soundDeviceError()[0] ? soundDeviceError() : "no reason given";
        logMessage("\n PROGRAM: -- No sound device (%s): the music plays on without sound ", reason);
        writeErrorText("quorvane: warning: no sound device (%s); playing on without sound\n", reason);
        music.output = SoundOutput::Headless;
        soundSetOutput(music.output);
        if (soundInit(kRate, kChannels)) return;
    }
    const char* message = fmodErrorText(soundLastError());
    soundClose();
    fatalError(__LINE__, kModule, message);
}

}  // namespace

void musicUseHeadlessOutput(bool headless) { music.output = headless ? SoundOutput::Headless : SoundOutput::Device; }

void musicUsePulledOutput() { music.output = SoundOutput::Pulled; }

void musicSetPaused(bool paused) {
    if (!paused) music.lockstep = false;
    if (!soundSetPaused(paused)) fatalError(__LINE__, kModule, fmodErrorText(soundLastError()));
}

void musicAdvance(int frames, short* out) {
    music.lockstep = true;
    const int block = soundGetDspBufferLength();
    for (int done = 0; done < frames;) {
        const int piece = std::min(block, frames - done);
        music.lockstepMs = static_cast<int>(music.lockstepFrames * 1000 / kRate % 1000);
        if (!soundRender(piece, out ? out + done * 2 : nullptr))
            fatalError(__LINE__, kModule, fmodErrorText(soundLastError()));
        music.lockstepFrames += piece;
        done += piece;
    }
}

void musicRestart() {
    music.currentTrack = -1;
    musicSelectTrack(0);
    music.lockstepFrames = 0;
}

double musicPosition() { return soundGetPosition(music.song); }

void musicSetClock(MusicClock clock) { music.clock = clock ? clock : wallClockMs; }

void musicInit() {
    startOutput();
    buildPlaylist();
    musicSelectTrack(0);

    prepareCapture();
    music.captureUnit = soundCreateDsp(captureBlock, kCapturePriority, nullptr);
    soundSetDspActive(music.captureUnit, true);
    music.captureActive = true;
}

void musicSelectTrack(int index) {
    if (index == music.currentTrack) return;
    if (index < 0 || index >= kMusicTracks) index = 0;
    music.currentTrack = index;
    if (music.song) {
        soundStop(music.song);
        soundFreeModule(music.song);
        music.song = nullptr;
    }
    music.song = loadTrack(index);
    soundPlay(music.song);
    soundSetPanSeparation(music.song, kPanSeparation);
    soundSetMasterVolume(music.song, kFullVolume);
}

int musicLoadEveryTrack() {
    for (int index = 0; index < kMusicTracks; ++index) {
        // The playing module stays with the mixer; a copy is listened to.
        SoundModule* module = index == music.currentTrack ? soundLoadModule(music.playlist[index]) : loadTrack(index);
        if (module && !soundModuleMakesSound(module, kSilenceCheckSeconds))
            logWarning("module [%s] renders no sound", music.playlist[index]);
        soundFreeModule(module);
    }
    return kMusicTracks;
}

void musicCheckFinished() {
    if (!soundIsFinished(music.song)) return;
    logMessage("\n PROGRAM: -- Finished %i beg %i ", music.currentTrack, music.currentTrack + 1);
    musicSelectTrack(music.currentTrack + 1);
}

int musicCurrentTrack() { return music.currentTrack; }

float musicLevelLeft() { return channelLevel(0); }

float musicLevelRight() { return channelLevel(1); }

float musicLevelMixed() {
    if (!music.captureActive) return 0.5f;
    const CaptureSlot& slot = newestBlock();
    const int position = playingFrame(slot);
    return (channelSum(slot, 0, position) * 0.125f + channelSum(slot, 1, position) * 0.125f) * 0.5f;
}

void musicShutdown() {
    music.captureActive = false;
    if (music.captureUnit) {
        soundSetDspActive(music.captureUnit, false);
        soundFreeDsp(music.captureUnit);
        music.captureUnit = nullptr;
    }
    if (music.song) {
        soundSetMasterVolume(music.song, 0);
        soundStop(music.song);
        soundFreeModule(music.song);
        music.song = nullptr;
    }
    soundClose();
    if (music.capture.buffer) {
        trackedFree(music.capture.buffer, __LINE__, kModule);
        music.capture.buffer = nullptr;
    }
    music.currentTrack = -1;
    music.lockstep = false;
    music.lockstepFrames = 0;
}

const char* fmodErrorText(int code) { return soundErrorText(code); }
