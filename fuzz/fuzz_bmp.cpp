// Fuzz target: the BMP reader (uncompressed, 8 and 24 bits per pixel).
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
        if (readBmp("fuzz.bmp", image)) fuzz::checkDecodedImage(image);
    });
    return 0;
}
