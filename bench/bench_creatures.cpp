// Cost of the creature effects: reading the sample's walking-figure model
// against copying its bytes, and building tackles (shapes plus warm-up) from
// the sample's size up to the largest counts with a huge morph length.
#include <benchmark/benchmark.h>

#include <climits>
#include <cstring>
#include <string>

#include "diag/misc.h"
#include "effects/anichmdl.h"
#include "effects/tackle.h"
#include "tools/model_writer.h"
#include "tools/sample_creatures.h"

namespace {

const std::string& walkerBytes() {
    static const std::string bytes = modelwrite::modelBytes(walkerFrames(16));
    return bytes;
}

void BM_AnimModelParse(benchmark::State& state) {
    const std::string& bytes = walkerBytes();
    for (auto _ : state) {
        AnimModel* model = parseAnimModel(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        benchmark::DoNotOptimize(model->frames);
        delete model;
    }
    state.SetBytesProcessed(state.iterations() * static_cast<long long>(bytes.size()));
}

// Baseline: one tracked block of the file's size, filled with its bytes.
void BM_AnimModelCopy(benchmark::State& state) {
    const std::string& bytes = walkerBytes();
    for (auto _ : state) {
        void* block = trackedAlloc(static_cast<int>(bytes.size()), __LINE__, "bench");
        std::memcpy(block, bytes.data(), bytes.size());
        benchmark::DoNotOptimize(block);
        trackedFree(block, __LINE__, "bench");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<long long>(bytes.size()));
}

// Arguments: segments, tentacles, tcSteps.
void BM_TackleCreate(benchmark::State& state) {
    const TackleParams params{static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), 62, 9,
                              static_cast<int>(state.range(2)), 0.12f, 4.4f};
    for (auto _ : state) {
        Tackle* tackle = new (__LINE__, "bench") Tackle(params);
        benchmark::DoNotOptimize(tackle->tentacles);
        delete tackle;
    }
}

void BM_TackleUpdate(benchmark::State& state) {
    const TackleParams params{static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), 62, 9, 45, 0.12f,
                              4.4f};
    Tackle* tackle = new (__LINE__, "bench") Tackle(params);
    for (auto _ : state) {
        tackle->update(1.0f);
        benchmark::DoNotOptimize(tackle->tentacles[0].points);
    }
    delete tackle;
}

}  // namespace

BENCHMARK(BM_AnimModelParse);
BENCHMARK(BM_AnimModelCopy);
BENCHMARK(BM_TackleCreate)->Args({24, 14, 45})->Args({1024, 1024, 10})->Args({1024, 1024, INT_MAX})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TackleUpdate)->Args({24, 14})->Args({1024, 1024});
