// The C library heap's settings for the player's process.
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
#include "platform/heap.h"

#include <cstdlib>  // defines __GLIBC__ on the GNU C library
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {
constexpr int kMapAbove = 32 << 20;    // blocks at least this large are still mapped
constexpr int kTrimAbove = 256 << 20;  // free heap top handed back beyond this
}  // namespace

void platformKeepLargeBlocks() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, kMapAbove);
    mallopt(M_TRIM_THRESHOLD, kTrimAbove);
#endif
}
