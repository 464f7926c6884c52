// Fuzz target: the reader of animated-texture frame lists (".ANI").
#include "fuzz/harness.h"
#include "script/parse.h"

// Has each input read back as a frame list from a scratch file, then frees the names before the
// array that holds them, since runInput aborts on leftover tracked blocks.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::initHarness(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::writeInput("fuzz.ani", data, size);
    fuzz::runInput([] {
        int count = 0;
        char** names = Parser::readFrameList("fuzz.ani", count);
        for (int i = 0; i < count; ++i) trackedFree(names[i], __LINE__, "fuzz");
        if (names) trackedFree(names, __LINE__, "fuzz");
    });
    return 0;
}
