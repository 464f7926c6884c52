// Fuzz target: the JPEG reader over libjpeg.
#include "fuzz/harness.h"
#include "gfx/jpgload.h"

// Decodes each input from a scratch file; checkDecodedImage also frees the pixels of a successful
// decode, so nothing is released here.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::initHarness(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::writeInput("fuzz.jpeg", data, size);
    fuzz::runInput([] {
        DecodedImage image = {};
        if (readJpeg("fuzz.jpeg", image)) fuzz::checkDecodedImage(image);
    });
    return 0;
}
