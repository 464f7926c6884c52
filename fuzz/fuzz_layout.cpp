// Fuzz target: the layout file reader.
#include "fuzz/harness.h"
#include "script/parse.h"

// Reads each input as a layout from a scratch file into zeroed slots, then releases it before
// runInput compares the count of live blocks.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::initHarness(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::writeInput("fuzz.lay", data, size);
    fuzz::runInput([] {
        AlphaLine slots[kMaxLayoutLayers] = {};
        LayoutScript layout = Parser::readLayout("fuzz.lay", slots);
        releaseLayoutScript(layout);
    });
    return 0;
}
