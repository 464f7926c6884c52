// Fuzz target: the animated character model reader on a byte span, then
// every frame chosen once.
#include <cmath>
#include <vector>

#include "effects/anichmdl.h"
#include "fuzz/harness.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::initHarness(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size copy: any read past the data is outside the allocation.
    std::vector<unsigned char> bytes(data, data + size);
    fuzz::runInput([&] {
        AnimModel* model = parseAnimModel(bytes.data(), bytes.size());
        for (float x : {0.0f, 1.5f, -3.0f, 1e30f, NAN}) {
            model->setFrame(x);
            const AnimFrame& frame = model->frames[model->currentFrame];
            for (int i = 0; i < frame.faceCount * 3; ++i)
                if (frame.faces[i] >= static_cast<std::uint32_t>(frame.vertexCount)) __builtin_trap();
        }
        delete model;
    });
    return 0;
}
