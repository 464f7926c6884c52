// Fuzz target: the GIF decoder.
#include "fuzz/harness.h"
#include "gfx/gifload.h"
#include "diag/misc.h"

// Decodes each input from a scratch file and, on success, reads the last pixel to prove the block
// covers width times height.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::initHarness(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::writeInput("fuzz.gif", data, size);
    fuzz::runInput([] {
        GifImage image = {};
        unsigned char palette[768];
        if (decodeGif("fuzz.gif", image, palette)) {
            // The last pixel is inside the block.
            if (image.pixels[static_cast<long long>(image.width) * image.height - 1] > 255) __builtin_trap();
            // A successful decode leaves the pixels to the caller, while the palette stays on the
            // stack.
            trackedFree(image.pixels, __LINE__, "fuzz");
        }
    });
    return 0;
}
