// Fuzz target: XM modules through the sound layer's gate and libopenmpt's
// loader, then two seconds rendered through the pulled output (no device,
// no thread) with the player's channel limit.
#include <vector>

#include "fuzz/harness.h"
#include "platform/sound.h"

namespace {
constexpr int kRate = 44100;
constexpr int kChannels = 32;  // as the music player starts the sound layer
constexpr int kSeconds = 2;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::initHarness(false);
    if (!soundSetOutput(SoundOutput::Pulled) || !soundInit(kRate, kChannels)) __builtin_trap();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::writeInput("fuzz.xm", data, size);
    fuzz::runInput([] {
        SoundModule* module = soundLoadModule("fuzz.xm");
        if (!module) return;
        soundPlay(module);
        static std::vector<short> block(static_cast<size_t>(kRate) / 10 * 2);
        for (int i = 0; i < kSeconds * 10 && !soundIsFinished(module); ++i) soundRender(kRate / 10, block.data());
        soundFreeModule(module);
    });
    return 0;
}
