// Cost of the tracked allocator against the C heap it sits on, with many
// blocks alive as after loading a presentation.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "diag/misc.h"

namespace {

// Replaces one block of `live` in turn, so the table stays as full as set.
template <typename Alloc, typename Free>
void churn(benchmark::State& state, Alloc alloc, Free release) {
    const int live = static_cast<int>(state.range(0));
    std::vector<void*> blocks(live);
    for (int i = 0; i < live; ++i) blocks[i] = alloc(32 + i % 64);
    unsigned next = 0;
    for (auto _ : state) {
        unsigned slot = (next * 7919u) % live;
        release(blocks[slot]);
        blocks[slot] = alloc(32 + next % 64);
        benchmark::DoNotOptimize(blocks[slot]);
        ++next;
    }
    for (void* block : blocks) release(block);
    state.SetItemsProcessed(2 * state.iterations());  // a free and an allocation
}

void BM_CHeap(benchmark::State& state) {
    churn(
        state, [](int size) { return std::calloc(1, size + 8); }, [](void* p) { std::free(p); });
}

void BM_Tracked(benchmark::State& state) {
    churn(
        state, [](int size) { return trackedAlloc(size, __LINE__, "bench"); },
        [](void* p) { trackedFree(p, __LINE__, "bench"); });
}

}  // namespace

BENCHMARK(BM_CHeap)->Arg(100)->Arg(10000)->Arg(40000);
BENCHMARK(BM_Tracked)->Arg(100)->Arg(10000)->Arg(40000);
