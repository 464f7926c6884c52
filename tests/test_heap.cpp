// The process heap's set-up: large blocks come from the heap and stay in it
// when freed, the heap a start-up fills lies in pages marked for huge pages
// where the system offers them, and the tracked heap is limited to the
// memory the system can give.
#include <gtest/gtest.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "diag/misc.h"
#include "platform/heap.h"

namespace {

bool sanitized() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

bool hugePagesOffered() {
    std::ifstream setting("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string line;
    std::getline(setting, line);
    return !line.empty() && line.find("[never]") == std::string::npos;
}

// The "VmFlags:" line of the mapping that holds `address`, or "".
std::string mappingFlags(const void* address) {
    const auto wanted = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        unsigned long low = 0, high = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx ", &low, &high) == 2) {
            inside = wanted >= low && wanted < high;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return line + " ";
        }
    }
    return "";
}

class HeapTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (sanitized()) GTEST_SKIP() << "the sanitizers bring their own allocator";
        platformSetUpHeap();
    }
};

TEST_F(HeapTest, LargeBlocksComeFromTheHeapAndStayInItWhenFreed) {
    constexpr std::size_t kSize = 20 << 20;  // above the C library's default mapping threshold
    void* volatile block = std::malloc(kSize);
    ASSERT_NE(block, nullptr);
    const void* breakWithBlock = sbrk(0);
    EXPECT_LT(reinterpret_cast<std::uintptr_t>(block), reinterpret_cast<std::uintptr_t>(breakWithBlock))
        << "the block was mapped apart from the heap";
    std::free(block);
    EXPECT_EQ(sbrk(0), breakWithBlock) << "the freed block was handed back to the system";
}

TEST_F(HeapTest, BlocksOfTheStartUpLieInPagesMarkedForHugePages) {
    if (!hugePagesOffered()) GTEST_SKIP() << "the kernel offers no transparent huge pages";
    // Only whole huge pages are marked, so a block may begin in the heap's
    // small pages before the first of them; what counts is where its bulk lies.
    for (std::size_t size : {std::size_t{4} << 20, std::size_t{8} << 20, std::size_t{2} << 20}) {
        auto* volatile block = static_cast<unsigned char*>(std::malloc(size));
        ASSERT_NE(block, nullptr);
        const unsigned char* last = block + size - 1;
        EXPECT_NE(mappingFlags(last).find(" hg "), std::string::npos)
            << "the end of a block of " << size << " bytes lies in a mapping without the huge-page mark: "
            << mappingFlags(last);
        std::free(block);
    }
}

// The limit is the memory the system can still give, read in bytes: more
// than a presentation needs, and no more than the machine has.
TEST(HeapSetUp, LimitsTheTrackedHeapToTheMemoryTheSystemCanGive) {
    platformSetUpHeap();
    struct sysinfo machine {};
    ASSERT_EQ(sysinfo(&machine), 0);
    const unsigned long long all =
        (static_cast<unsigned long long>(machine.totalram) + machine.totalswap) * machine.mem_unit;
    EXPECT_LE(trackedHeapLimit(), all);
    EXPECT_GE(trackedHeapLimit(), std::size_t{256} << 20);
}

}  // namespace
