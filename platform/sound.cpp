// Sound layer: XM module playback through libopenmpt, mixed into an SDL2 audio
// device (or a paced thread without one), with DSP units on the final mix.
#include "platform/sound.h"

#include <SDL2/SDL.h>
#include <libopenmpt/libopenmpt.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "diag/misc.h"
#include "platform/datapath.h"
#include "platform/xm_extent.h"

// A loaded module. `player` and `volume` are touched by the mixer while the
// module plays, so the main thread changes them under the hand-over lock.
struct SoundModule : Tracked {
    // Owned by this object from soundLoadModule until soundFreeModule destroys it.
    openmpt_module* player = nullptr;
    // 0 to 255, where 255 leaves the module's level unchanged.
    int volume = 255;
    // Atomic because soundIsFinished reads it without the hand-over lock. Stopping a module does
    // not set it, and soundPlay clears it.
    std::atomic<bool> finished{false};  // set by the mixer at the module's end
};

// A DSP unit; linked into the mixer's list, which the hand-over lock guards.
struct SoundDsp : Tracked {
    SoundDspCallback callback = nullptr;
    void* param = nullptr;
    int priority = 0;
    // A new unit is linked but skipped until soundSetDspActive turns it on.
    bool active = false;
    SoundDsp* next = nullptr;
};

namespace {

constexpr const char* kModule = "sound";
constexpr int kBlockFrames = 1024;
// The largest frame of the three mixer formats, two channels of 4 bytes. The block buffer is sized
// with it, so a wider format would need a larger value.
constexpr int kMaxFrameBytes = 8;
constexpr const char kXmMagic[] = "Extended Module: ";
// The terminating zero is not part of the magic, which leaves 17 characters.
constexpr size_t kXmMagicLength = sizeof(kXmMagic) - 1;
// A headless mixer that falls further behind than this starts again from now
// instead of mixing the missed blocks in a burst.
constexpr std::chrono::milliseconds kMaxHeadlessLag(200);

// soundErrorText uses the error code as the index, so the order of the entries must not change.
const char* const kErrorTexts[] = {
    "No errors",
    "Cannot call this command after FSOUND_Init.  Call FSOUND_Close first.",
    "This command failed because FSOUND_Init was not called",
    "Error initializing output device.",
    "The output device is already in use and cannot be reused.",
    "Playing the sound failed.",
    "Soundcard does not support the features needed for this soundsystem (16bit stereo output)",
    "Error setting cooperative level for hardware.",
    "Error creating hardware sound buffer.",
    "File not found",
    "Unknown file format",
    "Error loading file",
    "Not enough memory ",
    "The version number of this file format is not supported",
    "An invalid parameter was passed to this function",
    "Tried to use an EAX command on a non EAX enabled channel or output.",
    "Tried to use an advanced EAX2 command on a non EAX2 enabled channel or output.",
    "Failed to allocate a new channel",
    "Recording not supported on this device",
    "Required Mediaplayer codec is not installed",
};
constexpr int kErrorCount = sizeof(kErrorTexts) / sizeof(kErrorTexts[0]);

struct Mixer {
    // Main thread only.
    SoundOutput output = SoundOutput::Device;
    int mixerType = 0;
    int lastError = kSoundOk;
    bool started = false;
    int channels = 0;
    SDL_AudioDeviceID device = 0;
    char deviceError[512] = "";  // SDL's reason the device did not open
    SDL_Thread* headlessThread = nullptr;
    std::atomic<bool> headlessRunning{false};
    std::set<std::string> cutModules;  // paths already warned of as cut short

    // Set before the mixer thread starts and fixed until it has stopped; the
    // buffers are the mixer thread's.
    int rate = 0;
    // Decides how the bytes of the block are read by fillBlock, toDevice and the DSP units.
    SoundFormat format = SoundFormat::Int16;
    float* rendered = nullptr;       // kBlockFrames stereo float frames from libopenmpt
    unsigned char* block = nullptr;  // kBlockFrames frames in `format`

    // The hand-over lock guards the playing module (and its libopenmpt
    // object) and the DSP list. The mixer only tries it: while the main
    // thread holds it, the block is silent.
    std::mutex handover;
    SoundModule* playing = nullptr;
    SoundDsp* dspUnits = nullptr;  // ascending priority
    bool paused = false;           // the output mixes nothing
};

// The one mixer of the process, shared by the functions below and the mixing thread.
Mixer mixer;

// Returns false so that callers can record the error and return in one statement. Functions that
// return a pointer call it and return null themselves.
bool fail(int code) {
    mixer.lastError = code;
    return false;
}

// ---------------------------------------------------------------- mixer thread

// Renders `frames` frames of the playing module into `rendered`, silence
// after its end; returns the module's gain.
float renderModule(int frames) {
    // Must run with the hand-over lock held, since it reads the playing module and may clear it.
    float* out = mixer.rendered;
    size_t done = 0;
    float gain = 0.0f;
    if (SoundModule* module = mixer.playing) {
        gain = module->volume / 255.0f;
        // One read may deliver fewer frames than asked for without being at the end, so reading
        // goes on until the block is full or a read gives nothing.
        while (done < static_cast<size_t>(frames)) {
            const size_t count = openmpt_module_read_interleaved_float_stereo(
                module->player, mixer.rate, frames - done, out + done * 2);
            if (count == 0) {
                // The release order pairs with the acquire in soundIsFinished. Clearing the
                // playing module afterwards keeps later blocks from reading a finished one.
                module->finished.store(true, std::memory_order_release);
                mixer.playing = nullptr;
                break;
            }
            done += count;
        }
    }
    // If the module ends after 300 of 1024 frames, samples 600 to 2047 are zeroed. With no module
    // playing the whole block is zeroed, and the DSP units still run over it.
    std::fill(out + done * 2, out + frames * 2, 0.0f);
    return gain;
}

// Converts the rendered frames into `block` in the mixer's format.
void fillBlock(int frames, float gain) {
    // All formats share the 16-bit scale: a sample of 0.5 at full volume becomes 16384 in each of
    // them. The wider formats only add headroom above 32767.
    const float scale = 32768.0f * gain;
    const float* in = mixer.rendered;
    const int samples = frames * 2;
    switch (mixer.format) {
    case SoundFormat::Int16: {
        auto* out = reinterpret_cast<std::int16_t*>(mixer.block);
        for (int i = 0; i < samples; ++i)
            out[i] = static_cast<std::int16_t>(std::lrint(std::clamp(in[i] * scale, -32768.0f, 32767.0f)));
        break;
    }
    case SoundFormat::Int32: {
        // The limits stay inside the 32-bit range because the largest 32-bit integer has no exact
        // float value and would round up out of range.
        auto* out = reinterpret_cast<std::int32_t*>(mixer.block);
        for (int i = 0; i < samples; ++i)
            out[i] = static_cast<std::int32_t>(std::lrint(std::clamp(in[i] * scale, -2.0e9f, 2.0e9f)));
        break;
    }
    case SoundFormat::Float: {
        auto* out = reinterpret_cast<float*>(mixer.block);
        // Not clipped here; values beyond the 16-bit range reach the DSP units and are clipped in
        // toDevice.
        for (int i = 0; i < samples; ++i) out[i] = in[i] * scale;
        break;
    }
    }
}

// Runs the active DSP units over the block; returns the buffer the last one
// passed on.
void* runDspUnits(int frames) {
    // Each unit gets the original block and the result of the unit before it, so units form a
    // chain in ascending priority.
    void* mixed = mixer.block;
    for (SoundDsp* unit = mixer.dspUnits; unit; unit = unit->next) {
        if (!unit->active) continue;
        // A unit that returns null leaves the previous result in place. The callback runs with the
        // hand-over lock held, so it must not call sound functions that take that lock.
        if (void* result = unit->callback(mixer.block, mixed, frames, unit->param)) mixed = result;
    }
    return mixed;
}

// Writes `frames` frames of `mixed` (in the mixer's format) as clipped
// 16-bit device frames.
void toDevice(const void* mixed, int frames, std::int16_t* out) {
    const int samples = frames * 2;
    switch (mixer.format) {
    case SoundFormat::Int16:
        // Already 16-bit and clipped by fillBlock, so the samples are copied as they are.
        std::memcpy(out, mixed, samples * sizeof(std::int16_t));
        break;
    case SoundFormat::Int32: {
        const auto* in = static_cast<const std::int32_t*>(mixed);
        // Clipping happens after the DSP units, so a unit may bring an overshoot back into range
        // before it is cut.
        for (int i = 0; i < samples; ++i) out[i] = static_cast<std::int16_t>(std::clamp(in[i], -32768, 32767));
        break;
    }
    case SoundFormat::Float: {
        const auto* in = static_cast<const float*>(mixed);
        for (int i = 0; i < samples; ++i)
            out[i] = static_cast<std::int16_t>(std::lrint(std::clamp(in[i], -32768.0f, 32767.0f)));
        break;
    }
    }
}

// Who mixes a block: the output (the device's callback or the headless
// thread), which never waits and mixes nothing while held, or the main
// thread, which waits for the hand-over.
enum class Mixing { Output, Caller };

// Mixes one block of at most kBlockFrames frames, runs the DSP units over it
// and writes it to `out` (16-bit stereo) unless `out` is null.
void mixBlock(int frames, std::int16_t* out, Mixing who) {
    // The lock is held until the block is finished, DSP units included. A main-thread function
    // that gets the lock therefore knows that no block is in progress.
    std::unique_lock<std::mutex> hold(mixer.handover, std::defer_lock);
    if (who == Mixing::Caller)
        hold.lock();
    else
        hold.try_lock();
    // Silence is written explicitly because the device would otherwise play what its buffer
    // happened to hold. The module does not advance during such a block. Pausing silences the
    // output only; a caller block is still mixed.
    if (!hold.owns_lock() || (who == Mixing::Output && mixer.paused)) {
        if (out) std::memset(out, 0, frames * 2 * sizeof(std::int16_t));
        return;
    }
    // The module's gain is taken once per block, so a volume change is heard from the next block
    // on.
    fillBlock(frames, renderModule(frames));
    const void* mixed = runDspUnits(frames);
    if (out) toDevice(mixed, frames, out);
}

void deviceCallback(void*, Uint8* stream, int length) {
    auto* out = reinterpret_cast<std::int16_t*>(stream);
    // A device frame is 4 bytes, two 16-bit channels. A request of 8192 bytes is 2048 frames and
    // is mixed as two blocks, since the buffers hold only kBlockFrames.
    for (int frames = length / 4; frames > 0;) {
        const int count = std::min(frames, kBlockFrames);
        mixBlock(count, out, Mixing::Output);
        out += count * 2;
        frames -= count;
    }
}

// The headless mixer: one block each block's duration, output dropped.
int headlessLoop(void*) {
    using Clock = std::chrono::steady_clock;
    // At 44100 Hz a block of 1024 frames lasts about 23.2 ms.
    const auto period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(kBlockFrames) / mixer.rate));
    auto due = Clock::now();
    while (mixer.headlessRunning.load(std::memory_order_acquire)) {
        mixBlock(kBlockFrames, nullptr, Mixing::Output);
        // Counted on from the previous due time and not from now, so small delays are caught up
        // and the average speed stays right.
        due += period;
        const auto now = Clock::now();
        // A thread 50 ms late mixes the next blocks without sleeping until it has caught up; one
        // 300 ms late drops the backlog.
        if (now - due > kMaxHeadlessLag) due = now;
        std::this_thread::sleep_until(due);
    }
    return 0;
}

// ---------------------------------------------------------------- main thread

// Standard error set aside while SDL looks for an audio device: the audio
// library behind it (ALSA's, for one) writes its own complaints there when
// there is no sound card. They are kept, and given back to standard error
// when a device opens after all; after a failure the log gets them instead,
// so that a machine without a card sees the player's one warning line.
class QuietStderr {
public:
    QuietStderr() {
        std::fflush(stderr);
        kept_ = std::tmpfile();
        saved_ = kept_ ? ::dup(STDERR_FILENO) : -1;
        if (saved_ >= 0 && ::dup2(::fileno(kept_), STDERR_FILENO) < 0) {
            ::close(saved_);
            saved_ = -1;
        }
    }
    ~QuietStderr() { restore(); }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

    // Puts standard error back and reads what was written meanwhile into
    // `text` (at most `size` - 1 bytes, without the last line break).
    void restore(char* text = nullptr, size_t size = 0) {
        if (saved_ >= 0) {
            std::fflush(stderr);
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
            saved_ = -1;
            if (text && size > 0) readKept(text, size);
        }
        if (kept_) std::fclose(kept_);
        kept_ = nullptr;
    }

private:
    void readKept(char* text, size_t size) {
        const int fd = ::fileno(kept_);
        ::lseek(fd, 0, SEEK_SET);
        size_t length = 0;
        while (length + 1 < size) {
            const ssize_t count = ::read(fd, text + length, size - 1 - length);
            if (count <= 0) break;
            length += static_cast<size_t>(count);
        }
        while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == ' ')) --length;
        text[length] = '\0';
    }

    FILE* kept_ = nullptr;
    int saved_ = -1;
};

// What the audio library wrote while the device was looked for: back to
// standard error when it opened, to the log (lines joined by '|') when it
// did not.
void passOnLibraryText(char* text, bool opened) {
    if (!text[0]) return;
    if (opened) {
        writeErrorText("%s\n", text);
        return;
    }
    std::replace(text, text + std::strlen(text), '\n', '|');
    logMessage("\n DEBUG: sound: the audio library wrote: %s ", text);
}

void keepDeviceError() { std::snprintf(mixer.deviceError, sizeof mixer.deviceError, "%s", SDL_GetError()); }

bool openDevice() {
    mixer.deviceError[0] = '\0';
    char libraryText[2048] = "";
    QuietStderr quiet;
    bool opened = false;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        keepDeviceError();
    } else {
        SDL_AudioSpec wanted{};
        wanted.freq = mixer.rate;
        wanted.format = AUDIO_S16SYS;
        wanted.channels = 2;
        wanted.samples = kBlockFrames;
        wanted.callback = deviceCallback;
        SDL_AudioSpec obtained{};
        mixer.device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
        if (mixer.device) {
            opened = true;
        } else {
            keepDeviceError();
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
        }
    }
    quiet.restore(libraryText, sizeof libraryText);
    passOnLibraryText(libraryText, opened);
    if (opened) SDL_PauseAudioDevice(mixer.device, 0);
    return opened;
}

bool startHeadlessThread() {
    // Set before the thread starts; the loop would otherwise see false and return at once.
    mixer.headlessRunning.store(true, std::memory_order_release);
    mixer.headlessThread = SDL_CreateThread(headlessLoop, "quorvane mixer", nullptr);
    if (!mixer.headlessThread) {
        logMessage("\n DEBUG: sound: cannot start the mixer thread: %s ", SDL_GetError());
        return false;
    }
    return true;
}

// Only called when no thread can be mixing: after a failed start or once the output has stopped.
void releaseBuffers() {
    trackedFree(mixer.rendered, __LINE__, kModule);
    trackedFree(mixer.block, __LINE__, kModule);
    mixer.rendered = nullptr;
    mixer.block = nullptr;
}

// Reads the whole of `file` into a tracked block after checking its size and
// the XM magic; null with the error code set otherwise.
unsigned char* readModuleFile(FILE* file, const char* path, long& size) {
    // Stays -1 when the seek fails, so both a failed seek and a failed ftell are caught by the
    // test below.
    size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
    if (size < 0 || std::fseek(file, 0, SEEK_SET) != 0) {
        fail(kSoundErrorFileBad);
        return nullptr;
    }
    // Checked before the allocation, so the size of the file cannot ask for a block beyond the
    // limit.
    if (size > kSoundMaxModuleBytes) {
        logMessage("\n DEBUG: sound: %s: larger than %ld bytes ", path, kSoundMaxModuleBytes);
        fail(kSoundErrorFileBad);
        return nullptr;
    }
    char magic[kXmMagicLength];
    // The size is tested first, so a shorter file is reported as a wrong format and not as a read
    // error.
    if (size < static_cast<long>(kXmMagicLength) || std::fread(magic, 1, kXmMagicLength, file) != kXmMagicLength ||
        std::memcmp(magic, kXmMagic, kXmMagicLength) != 0) {
        fail(kSoundErrorFileFormat);
        return nullptr;
    }
    auto* data = static_cast<unsigned char*>(trackedAlloc(static_cast<int>(size), __LINE__, kModule));
    // Reads from the start again because the magic belongs to the data that libopenmpt parses. A
    // short read frees the block and fails.
    if (std::fseek(file, 0, SEEK_SET) != 0 || std::fread(data, 1, size, file) != static_cast<size_t>(size)) {
        trackedFree(data, __LINE__, kModule);
        fail(kSoundErrorFileBad);
        return nullptr;
    }
    return data;
}

// A libopenmpt player for XM data, set to stop at the end of the song; null
// with the error code set otherwise.
openmpt_module* createPlayer(const unsigned char* data, long size, const char* path) {
    // Stopping at the end makes further reads return 0 frames, which is how renderModule
    // recognises the end. The null pair terminates the list.
    const openmpt_module_initial_ctl controls[] = {
        {"play.at_end", "stop"},
        {"load.skip_plugins", "1"},
        {nullptr, nullptr},
    };
    int error = 0;
    const char* message = nullptr;
    openmpt_module* player = openmpt_module_create_from_memory2(
        data, static_cast<size_t>(size), openmpt_log_func_silent, nullptr, nullptr, nullptr, &error, &message, controls);
    if (!player) {
        logMessage("\n DEBUG: sound: %s: %s ", path, message ? message : "unreadable module");
        // The text belongs to libopenmpt and must be released with its own function, after the log
        // line has used it.
        openmpt_free_string(message);
        fail(kSoundErrorFileFormat);
        return nullptr;
    }
    const char* type = openmpt_module_get_metadata(player, "type");
    // The magic covers only the first bytes, so the type libopenmpt settled on is checked as well.
    const bool isXm = type && std::strcmp(type, "xm") == 0;
    if (!isXm) logMessage("\n DEBUG: sound: %s: a %s module, not XM ", path, type ? type : "unknown");
    openmpt_free_string(type);
    if (!isXm) {
        openmpt_module_destroy(player);
        fail(kSoundErrorFileFormat);
        return nullptr;
    }
    // A repeat count of 0 plays the song once; with repeats it would start over instead of
    // finishing.
    openmpt_module_set_repeat_count(player, 0);
    return player;
}

}  // namespace

const char* soundErrorText(int code) {
    // The table has 20 texts, so codes 0 to 19 are looked up; negative codes and 20 upwards give
    // the fallback.
    return code >= 0 && code < kErrorCount ? kErrorTexts[code] : "Unknown error";
}

int soundLastError() { return mixer.lastError; }

const char* soundDeviceError() { return mixer.deviceError; }

SoundFormat soundMixerFormat(int mixerType) {
    if (mixerType == kSoundMixerInt32) return SoundFormat::Int32;
    if (mixerType == kSoundMixerFloat) return SoundFormat::Float;
    // Types other than the two above, unknown ones included, mix in 16 bits.
    return SoundFormat::Int16;
}

// Bytes of one stereo frame: 2 x 2 for 16-bit samples, 2 x 4 for both wider formats.
int soundFrameBytes(SoundFormat format) { return format == SoundFormat::Int16 ? 4 : 8; }

bool soundSetOutput(SoundOutput output) {
    // The choice is read when the output starts, and soundClose relies on what was started, so it
    // is refused in between.
    if (mixer.started) return fail(kSoundErrorInitialised);
    mixer.output = output;
    return true;
}

bool soundSetMixer(int mixerType) {
    if (mixer.started) return fail(kSoundErrorInitialised);
    if (mixerType < 0) return fail(kSoundErrorInvalidParam);
    mixer.mixerType = mixerType;
    return true;
}

int soundGetMixer() { return mixer.mixerType; }

bool soundInit(int rate, int channels) {
    if (mixer.started) return fail(kSoundErrorInitialised);
    // Checked before anything is stored or allocated, so a refused call leaves the mixer as it
    // was.
    if (rate < 8000 || rate > 192000 || channels < 1 || channels > 256) return fail(kSoundErrorInvalidParam);
    mixer.rate = rate;
    mixer.channels = channels;
    mixer.format = soundMixerFormat(mixer.mixerType);
    // Rate, format and buffers have to be ready before the output starts, since the device or the
    // headless thread may mix a block before this function returns.
    mixer.rendered = trackedArray<float>(kBlockFrames * 2, __LINE__, kModule);
    mixer.block = trackedArray<unsigned char>(kBlockFrames * kMaxFrameBytes, __LINE__, kModule);
    // A pulled output opens nothing and has no thread: blocks are mixed only when soundRender asks
    // for them.
    const char* outputName = "pulled mixer";
    bool opened = true;
    if (mixer.output == SoundOutput::Headless) {
        outputName = "headless mixer";
        opened = startHeadlessThread();
    } else if (mixer.output == SoundOutput::Device) {
        outputName = "audio device";
        opened = openDevice();
    }
    if (!opened) {
        releaseBuffers();
        return fail(kSoundErrorInit);
    }
    mixer.started = true;
    logMessage("\n DEBUG: sound: %s, %i Hz, mixer type %i, blocks of %i frames ", outputName, rate, mixer.mixerType,
               kBlockFrames);
    return true;
}

void soundClose() {
    if (!mixer.started) return;
    if (mixer.device) {
        // SDL lets a running callback finish before it returns, so the buffers can be released
        // below.
        SDL_CloseAudioDevice(mixer.device);
        mixer.device = 0;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    } else if (mixer.headlessThread) {
        mixer.headlessRunning.store(false, std::memory_order_release);
        // Waits for the loop to leave its current block and sleep; releasing the buffers earlier
        // would pull them from under the thread.
        SDL_WaitThread(mixer.headlessThread, nullptr);
        mixer.headlessThread = nullptr;
    }
    // The module itself stays loaded and still has to be freed by its owner. DSP units also stay
    // linked until soundFreeDsp removes them.
    mixer.playing = nullptr;
    mixer.paused = false;
    releaseBuffers();
    mixer.started = false;
}

SoundModule* soundLoadModule(const char* path) {
    if (!mixer.started) {
        fail(kSoundErrorUninitialised);
        return nullptr;
    }
    if (!path) {
        fail(kSoundErrorInvalidParam);
        return nullptr;
    }
    FILE* file = openDataFile(path, "rb");
    if (!file) {
        fail(kSoundErrorFileNotFound);
        return nullptr;
    }
    long size = 0;
    unsigned char* data = readModuleFile(file, path, size);
    std::fclose(file);
    if (!data) return nullptr;
    // A file cut short still plays what it holds, as trackers play it; the
    // warning comes at its first load of the run.
    const XmExtent extent = xmExtent(data, size);
    if (extent.missing[0] && mixer.cutModules.insert(path).second)
        logWarning("module [%s]: the file ends at byte %ld, in %s (its headers ask for %lld bytes at least)", path,
                   size, extent.missing, extent.needed);
    openmpt_module* player = createPlayer(data, size, path);
    trackedFree(data, __LINE__, kModule);
    if (!player) return nullptr;
    if (openmpt_module_get_num_channels(player) > mixer.channels) {
        logMessage("\n DEBUG: sound: %s: %i channels, more than %i ", path,
                   openmpt_module_get_num_channels(player), mixer.channels);
        openmpt_module_destroy(player);
        fail(kSoundErrorChannelAlloc);
        return nullptr;
    }
    auto* module = new (__LINE__, kModule) SoundModule;
    module->player = player;
    return module;
}

bool soundPlay(SoundModule* module) {
    if (!module) return fail(kSoundErrorInvalidParam);
    if (!mixer.started) return fail(kSoundErrorUninitialised);
    std::lock_guard<std::mutex> hold(mixer.handover);
    // Rewinds under the lock because the mixer may be reading this same module at the moment.
    openmpt_module_set_position_order_row(module->player, 0, 0);
    // Relaxed order is enough, as the mixer takes up the module only through the lock.
    module->finished.store(false, std::memory_order_relaxed);
    // Replaces a module that is still playing; that one keeps its position and is not marked
    // finished.
    mixer.playing = module;
    return true;
}

bool soundStop(SoundModule* module) {
    if (!module) return fail(kSoundErrorInvalidParam);
    std::lock_guard<std::mutex> hold(mixer.handover);
    // Stopping a module that is not playing changes nothing and still succeeds, so another module
    // is not cut off.
    if (mixer.playing == module) mixer.playing = nullptr;
    return true;
}

bool soundModuleMakesSound(SoundModule* module, double maxSeconds) {
    if (!module) return false;
    constexpr int kRate = 44100;
    constexpr int kFrames = 4096;
    float left[kFrames], right[kFrames];
    for (double rendered = 0.0; rendered < maxSeconds; rendered += static_cast<double>(kFrames) / kRate) {
        const size_t frames = openmpt_module_read_float_stereo(module->player, kRate, kFrames, left, right);
        if (frames == 0) return false;
        for (size_t i = 0; i < frames; ++i)
            if (left[i] != 0.0f || right[i] != 0.0f) return true;
    }
    return false;
}

void soundFreeModule(SoundModule* module) {
    if (!module) return;
    // Comes first: once it returns, the mixer holds no reference to the module and is not in the
    // middle of reading it.
    soundStop(module);
    openmpt_module_destroy(module->player);
    delete module;
}

bool soundIsFinished(const SoundModule* module) {
    // Takes no lock, so polling it never silences a block. False for a null module.
    return module && module->finished.load(std::memory_order_acquire);
}

double soundGetPosition(const SoundModule* module) {
    if (!module) return 0.0;
    // May wait for the block being mixed. A device or headless block that falls due while this
    // holds the lock is silent, so such calls should stay short and rare.
    std::lock_guard<std::mutex> hold(mixer.handover);
    return openmpt_module_get_position_seconds(module->player);
}

bool soundSetPaused(bool paused) {
    if (!mixer.started) return fail(kSoundErrorUninitialised);
    std::lock_guard<std::mutex> hold(mixer.handover);
    // Once this returns true for a pause, the output touches neither module nor buffers, which is
    // what lets soundRender use them.
    mixer.paused = paused;
    return true;
}

bool soundSetMasterVolume(SoundModule* module, int volume) {
    if (!module || volume < 0 || volume > 255) return fail(kSoundErrorInvalidParam);
    std::lock_guard<std::mutex> hold(mixer.handover);
    module->volume = volume;
    return true;
}

bool soundSetPanSeparation(SoundModule* module, float separation) {
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused too.
    if (!module || !(separation >= 0.0f && separation <= 1.0f)) return fail(kSoundErrorInvalidParam);
    std::lock_guard<std::mutex> hold(mixer.handover);
    // libopenmpt expects percent: a separation of 0.5 becomes 50.
    openmpt_module_set_render_param(module->player, OPENMPT_MODULE_RENDER_STEREOSEPARATION_PERCENT,
                                    static_cast<std::int32_t>(std::lround(separation * 100.0f)));
    return true;
}

SoundDsp* soundCreateDsp(SoundDspCallback callback, int priority, void* param) {
    if (!mixer.started) {
        fail(kSoundErrorUninitialised);
        return nullptr;
    }
    if (!callback) {
        fail(kSoundErrorInvalidParam);
        return nullptr;
    }
    auto* unit = new (__LINE__, kModule) SoundDsp;
    unit->callback = callback;
    unit->param = param;
    unit->priority = priority;
    std::lock_guard<std::mutex> hold(mixer.handover);
    // Walks pointers to links, so inserting at the head needs no special case. Equal priorities
    // keep creation order: a new 100 in the list 100, 200 goes between them.
    SoundDsp** link = &mixer.dspUnits;
    while (*link && (*link)->priority <= priority) link = &(*link)->next;
    unit->next = *link;
    *link = unit;
    return unit;
}

bool soundSetDspActive(SoundDsp* unit, bool active) {
    if (!unit) return fail(kSoundErrorInvalidParam);
    std::lock_guard<std::mutex> hold(mixer.handover);
    // Takes effect with the next block, since the one in progress has ended by the time the lock
    // is granted.
    unit->active = active;
    return true;
}

void soundFreeDsp(SoundDsp* unit) {
    if (!unit) return;
    {
        // The inner scope releases the lock before the unit is deleted; by then the mixer can no
        // longer reach it through the list.
        std::lock_guard<std::mutex> hold(mixer.handover);
        SoundDsp** link = &mixer.dspUnits;
        while (*link && *link != unit) link = &(*link)->next;
        // Nothing is unlinked when the search reached the end of the list.
        if (*link) *link = unit->next;
    }
    delete unit;
}

// The most frames a DSP callback gets in one call; the last block of a request can be shorter.
int soundGetDspBufferLength() { return kBlockFrames; }

bool soundRender(int frames, short* out) {
    if (!mixer.started) return fail(kSoundErrorUninitialised);
    // With a device or headless output this is allowed only while paused, as otherwise two threads
    // would take turns advancing the same module.
    if ((mixer.output != SoundOutput::Pulled && !mixer.paused) || frames < 0) return fail(kSoundErrorInvalidParam);
    // 2500 frames are mixed as blocks of 1024, 1024 and 452; 0 frames succeed without mixing.
    while (frames > 0) {
        const int count = std::min(frames, kBlockFrames);
        mixBlock(count, out, Mixing::Caller);
        // With a null buffer the blocks are still mixed and dropped, so the module advances and
        // the DSP units see the sound.
        if (out) out += count * 2;
        frames -= count;
    }
    return true;
}
