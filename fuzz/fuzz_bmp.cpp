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
            unsigned sum = 0;
            for (long long i = 0; i < static_cast<long long>(image.width) * image.height; ++i) sum |= image.pixels[i];
            if (sum >> 24) __builtin_trap();  // bits 24..31 stay zero
            trackedFree(image.pixels, __LINE__, "fuzz");
        }
    });
    return 0;
}
