// The C library heap's settings for the player's process, and the tracked
// heap's limit.
//
// Loading a presentation allocates and frees large blocks over and over:
// decoded pictures and their mipmap levels, the driver's texture storage, the
// module player's buffers. By default the C library serves blocks above a
// threshold by mapping fresh memory, returns free memory at the top of the
// heap to the system, and moves both thresholds as blocks come and go. The
// same start-up then either reuses its heap or page-faults fresh memory for
// every texture it uploads, depending on the order in which the threads
// happened to free their blocks.
// Fixed thresholds keep such blocks in the heap; the peak resident size of a
// run stays the same, since the process holds the largest of them anyway.
//
// The first start-up of a process still touches every page of its heap for
// the first time, and each first touch of a 4 KB page is a fault. The heap is
// therefore grown once, at the start, by a reserve that is marked for
// transparent huge pages: where the kernel has them, one fault maps 2 MB.
// The reserve is address space only until it is touched.
//
// Linux grants the C heap blocks beyond the memory it has and kills the
// process once it uses them, so a data file that asks for too much would end
// the player without a message, while it plays. The tracked heap is
// therefore limited to what the system can still give when the player
// starts; a block beyond it is the fatal "Out Of Memory !" as it is asked for.
#include "platform/heap.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>  // defines __GLIBC__ on the GNU C library
#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "diag/misc.h"

namespace {
constexpr int kMapAbove = 32 << 20;     // blocks at least this large are still mapped
constexpr int kTrimAbove = 256 << 20;   // free heap top handed back beyond this
constexpr int kHugeReserve = 128 << 20;  // heap grown at the start, in huge pages
constexpr int kDefaultTopPad = 128 << 10;
constexpr std::uintptr_t kHugePage = 2 << 20;

#if defined(__GLIBC__) && defined(MADV_HUGEPAGE)
// Grows the heap by the reserve (the C library pads a growth by the top pad;
// the block asked for is larger than any free stretch of a new process's
// heap, so the heap must grow) and marks the whole huge pages of the new
// stretch. The block goes back to the heap top, which the trim threshold
// keeps.
void reserveHugePages() {
    const auto before = reinterpret_cast<std::uintptr_t>(sbrk(0));
    mallopt(M_TOP_PAD, kHugeReserve);
    void* volatile block = std::malloc(kMapAbove / 2);  // volatile: the pair must not be optimised away
    std::free(block);
    mallopt(M_TOP_PAD, kDefaultTopPad);
    const auto after = reinterpret_cast<std::uintptr_t>(sbrk(0));
    const std::uintptr_t begin = (before + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t end = after & ~(kHugePage - 1);
    // Without huge pages in the kernel the mark fails and the heap keeps
    // small pages.
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}
#endif

// What the system can still give the process: its estimate of the memory
// available without swapping, plus the free swap; 0 when it does not say.
std::size_t availableMemory() {
    FILE* file = std::fopen("/proc/meminfo", "r");
    if (!file) return 0;
    unsigned long long availableKb = 0, swapFreeKb = 0, kb = 0;
    bool known = false;
    char line[256];
    while (std::fgets(line, sizeof line, file)) {
        if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1) {
            availableKb = kb;
            known = true;
        } else if (std::sscanf(line, "SwapFree: %llu kB", &kb) == 1) {
            swapFreeKb = kb;
        }
    }
    std::fclose(file);
    return known ? static_cast<std::size_t>((availableKb + swapFreeKb) * 1024) : 0;
}
}  // namespace

void platformSetUpHeap() {
    if (std::size_t available = availableMemory()) setTrackedHeapLimit(available);
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, kMapAbove);
    mallopt(M_TRIM_THRESHOLD, kTrimAbove);
#if defined(MADV_HUGEPAGE)
    reserveHugePages();
#endif
#endif
}
