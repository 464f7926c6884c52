// Fuzz target: the timeline reader ("timeline.mx"), with a layout loader
// that loads nothing, and the choice of layout for a few frames.
#include "director/demo.h"
#include "fuzz/harness.h"

namespace {
void loadNothing(const char*, Layout&) {}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::initHarness(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::writeInput("timeline.mx", data, size);
    fuzz::runInput([] {
        Timeline read;
        readTimeline("timeline.mx", read, loadNothing);
        for (float frame : {1.0f, 99.5f, 4000.0f, 0.0f}) {
            read.currentFrame = frame;
            selectLayout(read);
        }
        // The layouts hold empty scene contexts; releasing them destroys nothing.
        releaseTimeline(read);
    });
    return 0;
}
