// Fuzz target: the BMP reader (uncompressed, 8 and 24 bits per pixel).
#include "diag/misc.h"
#include "fuzz/harness.h"
#include "gfx/jpgload.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::initHarness(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::writeInput("fuzz.bmp", data, size);
    fuzz::runInput([] {
        DecodedImage image = {};
        if (readBmp("fuzz.bmp", image)) {
            // Bits 24..31 stay zero (checked on images of up to a million
            // pixels, so that huge ones do not slow the fuzzing down).
            long long pixels = static_cast<long long>(image.width) * image.height;
            unsigned all = 0;
            for (long long i = 0; i < pixels && pixels <= (1 << 20); ++i) all |= image.pixels[i];
            if (all >> 24) __builtin_trap();
            trackedFree(image.pixels, __LINE__, "fuzz");
        }
    });
    return 0;
}
