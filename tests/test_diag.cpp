// Tests of the log writer, the fatal-error reporter with its hooks, the GL
// error names and the tracked allocator.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "diag/misc.h"
#include "support/test_util.h"

using qvtest::readFile;
using qvtest::ScopedTempDir;

namespace {


// Text of the log written after `mark` was logged.
std::string logAfter(const std::string& mark) {
    // The search runs from the end, so a test may log the same mark again and again and still get
    // only the text since the newest one. A mark that is not found gives an empty string, the same
    // result as a mark with nothing logged after it.
    std::string log = readFile("program.log");
    size_t at = log.rfind(mark);
    return at == std::string::npos ? std::string() : log.substr(at + mark.size());
}

}  // namespace

// ---------------------------------------------------------------- log

TEST(Log, AppendsMessagesAsFormattedBehindOneHeader) {
    // The log is read back by its bare name, program.log, so each test works in a folder of its
    // own and its searches do not meet lines from other tests.
    ScopedTempDir dir;
    logMessage("\n PROGRAM: -- first %i %s", 7, "x");
    logMessage("\n DEBUG: second");
    std::string log = readFile("program.log");
    // The header belongs to the first message of the process, which may have
    // been logged by an earlier test in another folder (the program tests
    // check the header); the messages follow each other exactly.
    EXPECT_NE(log.find("\n PROGRAM: -- first 7 x\n DEBUG: second"), std::string::npos) << log;
}

// With a folder in the way there is no log text to read back, so the check is simply that
// logMessage returns and the test reaches its end.
TEST(Log, MessageIsDroppedWhenTheLogCannotBeOpened) {
    ScopedTempDir dir;
    qvtest::makeDirs("program.log");  // a folder in place of the file
    logMessage("\n PROGRAM: -- lost");  // must neither crash nor create anything
    SUCCEED();
}

// ---------------------------------------------------------------- fatal errors

namespace {
// The hooks write to stderr because that is the stream EXPECT_EXIT matches its pattern against.
void hookA() { std::fputs("[hook A]", stderr); }
void hookB() { std::fputs("[hook B]", stderr); }
}  // namespace

TEST(FatalError, PrintsLogsPresentsAndExitsWithStatusOne) {
    ScopedTempDir dir;
    // EXPECT_EXIT runs the statement in a child process, so the exit ends only the child. The
    // child works in the same folder, which lets the parent read the log line it left behind.
    EXPECT_EXIT(fatalError(42, "demo", "Logic error !"), ::testing::ExitedWithCode(1), "ERROR: Logic error !");
    EXPECT_NE(readFile("program.log").find("\n PROGRAM: -- ERROR: at demo 42 : Logic error ! "), std::string::npos);
}

// The hooks are registered inside the child, so they never reach the test program itself or later
// tests. The pattern wants the hook texts directly after the message line, and its closing $
// rejects a further hook call that prints.
TEST(FatalError, RunsHooksInRegistrationOrderAfterTheMessage) {
    ScopedTempDir dir;
    EXPECT_EXIT(
        {
            registerShutdownHook(hookA);
            registerShutdownHook(nullptr);  // ignored
            registerShutdownHook(hookB);
            registerShutdownHook(hookA);  // registered twice, called twice
            fatalError(1, "winmain", "Null pointer !");
        },
        ::testing::ExitedWithCode(1), "ERROR: Null pointer !\n\\[hook A\\]\\[hook B\\]\\[hook A\\]$");
}

namespace {
// Counts only within the child that registers the hooks; the parent's copy stays 0.
int hookCalls = 0;
void countingHook() { ++hookCalls; }
void reportHookCalls() { std::fprintf(stderr, "[calls %i]", hookCalls); }
}  // namespace

// The report in place 127 runs after 126 counting hooks and prints 126. The hook in place 128 then
// raises the count to 127, so a report accepted in place 129 would print "[calls 127]" last and
// the pattern, tied to the end of the output, would not match.
TEST(FatalError, KeepsAtMost128Hooks) {
    ScopedTempDir dir;
    EXPECT_EXIT(
        {
            for (int i = 0; i < 126; ++i) registerShutdownHook(countingHook);
            registerShutdownHook(reportHookCalls);  // the 127th
            registerShutdownHook(countingHook);     // the 128th: runs after the report
            registerShutdownHook(reportHookCalls);  // the 129th: ignored
            fatalError(1, "winmain", "x !");
        },
        ::testing::ExitedWithCode(1), "\\[calls 126\\]$");
}

TEST(FatalError, UsesTheInstalledPresenter) {
    ScopedTempDir dir;
    EXPECT_EXIT(
        {
            setErrorPresenter([](const char* message) { std::fprintf(stderr, "<box:%s>", message); });
            fatalError(3, "parse", "Bad value !");
        },
        ::testing::ExitedWithCode(1), "<box:Bad value !>");
}

namespace {
// Carries the handler's arguments out of fatalError as an exception. The texts are held as
// strings, so the catch block does not depend on how long the caller's buffers live.
struct Recovered {
    int line;
    std::string file;
    std::string message;
};
// Throwing is what keeps the process alive: a handler that returns normally lets fatalError go on
// to present the message and exit, as AHandlerThatReturnsStillEndsTheProcess checks.
[[noreturn]] void throwRecovered(int line, const char* file, const char* message) {
    throw Recovered{line, file, message};
}
}  // namespace

TEST(FatalError, ARecoveryHandlerTakesOverAfterTheLogLine) {
    ScopedTempDir dir;
    // Static so that the lambda below can set it without a capture. It is set to false separately
    // because a static keeps its value if the test is run more than once in one process.
    static bool presented;
    presented = false;
    setErrorPresenter([](const char*) { presented = true; });
    // Unlike in the other tests, the handler is installed in the test process itself, since the
    // exception has to be caught here. Without it the next call would end the whole test program.
    setFatalRecovery(throwRecovered);
    try {
        fatalError(7, "efx0", "Null pointer !");
        ADD_FAILURE() << "fatalError returned";
    } catch (const Recovered& recovered) {
        EXPECT_EQ(recovered.line, 7);
        EXPECT_EQ(recovered.file, "efx0");
        EXPECT_EQ(recovered.message, "Null pointer !");
    }
    // Both settings are global to the process and must be taken back before the test ends. The
    // last check also relies on this: its child starts with the state left here and has to exit
    // with status 1.
    setFatalRecovery(nullptr);
    setErrorPresenter(nullptr);
    EXPECT_FALSE(presented) << "nothing is shown: the caller carries on";
    EXPECT_NE(readFile("program.log").find("\n PROGRAM: -- ERROR: at efx0 7 : Null pointer ! "), std::string::npos);
    EXPECT_EXIT(fatalError(8, "efx0", "Bad value !"), ::testing::ExitedWithCode(1), "ERROR: Bad value !")
        << "without the handler the error ends the process again";
}

TEST(FatalError, AHandlerThatReturnsStillEndsTheProcess) {
    ScopedTempDir dir;
    // The pattern fixes the order: the handler's text comes first, then the normal error output,
    // then exit status 1.
    EXPECT_EXIT(
        {
            setFatalRecovery([](int, const char*, const char*) { std::fputs("[returned]", stderr); });
            fatalError(9, "demo", "Logic error !");
        },
        ::testing::ExitedWithCode(1), "\\[returned\\]ERROR: Logic error !");
}

// ---------------------------------------------------------------- GL errors

TEST(GlErrorNames, LogPositionLineThenTheCodeName) {
    struct Case {
        int code;
        const char* name;
    };
    // The named codes run from 1280, GL_INVALID_ENUM, to 1285. The values 1279 and 1286 lie just
    // outside on either side and check both ends of the range.
    const Case cases[] = {
        {GL_INVALID_ENUM, "GL_INVALID_ENUM"},       {GL_INVALID_VALUE, "GL_INVALID_VALUE"},
        {GL_INVALID_OPERATION, "GL_INVALID_OPERATION"}, {GL_STACK_OVERFLOW, "GL_STACK_OVERFLOW"},
        {GL_STACK_UNDERFLOW, "GL_STACK_UNDERFLOW"}, {1285, "GL_OUT_OF_MEMORY"},
        {1286, "Undefined!"},                       {1279, "Undefined!"},
    };
    ScopedTempDir dir;
    for (const Case& c : cases) {
        // A new mark in each round lets the comparison cover the exact text of one logGlError
        // call.
        logMessage("\n<mark>");
        logGlError(77, "engine", c.code);
        EXPECT_EQ(logAfter("\n<mark>"), "\n glError: -- 77 engine -->  " + std::to_string(c.code) + " -->" + c.name);
    }
}

// ---------------------------------------------------------------- allocator

TEST(TrackedAlloc, BlockIsZeroedAndGuarded) {
    ScopedTempDir dir;
    auto* block = static_cast<unsigned char*>(trackedAlloc(13, __LINE__, "test"));
    ASSERT_NE(block, nullptr);
    // The block is longer than asked for: 13 requested bytes plus 4 more are zero, which makes
    // offsets 0 to 16.
    for (int i = 0; i < 17; ++i) EXPECT_EQ(block[i], 0) << i;
    // Four guard bytes of 0x66 follow at offsets 17 to 20. trackedFree reports a block whose guard
    // was overwritten.
    for (int i = 17; i < 21; ++i) EXPECT_EQ(block[i], 0x66) << i;
    trackedFree(block, __LINE__, "test");
}

// Zero and negative sizes are treated alike: both log the fixed text "malloc(0)", give null and
// take no table entry, so the live count stays the same.
TEST(TrackedAlloc, SizeBelowOneIsLoggedAndGivesNull) {
    ScopedTempDir dir;
    int live = allocLiveCount();
    EXPECT_EQ(trackedAlloc(0, 12, "scene"), nullptr);
    EXPECT_EQ(trackedAlloc(-5, 13, "scene"), nullptr);
    EXPECT_EQ(allocLiveCount(), live);
    std::string log = readFile("program.log");
    EXPECT_NE(log.find("\n PROGRAM: -- DEBUG: malloc(0) at scene 12 "), std::string::npos);
    EXPECT_NE(log.find("\n PROGRAM: -- DEBUG: malloc(0) at scene 13 "), std::string::npos);
}

TEST(TrackedAlloc, LargeBlocksAreLoggedAndServed) {
    ScopedTempDir dir;
    // A block of exactly 1048576 bytes is not yet large; one byte more is. The first block is
    // allocated before the mark, so its silence is checked on the whole log further down.
    void* exact = trackedAlloc(1048576, 1, "big");
    logMessage("\n<mark>");
    void* large = trackedAlloc(1048577, 2, "big");
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(logAfter("\n<mark>"), "\n PROGRAM: -- DEBUG: LARGE_BLOCK at big 2 -- size 1048577");
    EXPECT_EQ(readFile("program.log").find("LARGE_BLOCK at big 1 "), std::string::npos);
    trackedFree(exact, 3, "big");
    trackedFree(large, 4, "big");
}

TEST(TrackedFree, OverrunsPastTheZeroBytesAreReported) {
    struct Case {
        int overrun;  // bytes written past the end
        bool reported;
    };
    // In a 10-byte block the extra zero bytes sit at offsets 10 to 13 and the guard at 14 to 17.
    // An overrun of 4 ends at offset 13 and goes unreported, while the fifth byte hits the guard.
    // An overrun of 8 ends on the last guard byte, so the test never writes beyond the block's own
    // padding.
    const Case cases[] = {{1, false}, {4, false}, {5, true}, {8, true}};
    ScopedTempDir dir;
    for (const Case& c : cases) {
        auto* block = static_cast<unsigned char*>(trackedAlloc(10, 1, "test"));
        std::memset(block + 10, 0xAB, c.overrun);
        logMessage("\n<mark>");
        trackedFree(block, 99, "kobj");
        std::string logged = logAfter("\n<mark>");
        // The size in the report is the 10 bytes asked for, without the padding.
        EXPECT_EQ(logged == "\n PROGRAM: -- DEBUG: TabOVERLOAD at kobj 99 [ptrsize: 10 ]", c.reported)
            << c.overrun << ": " << logged;
    }
}

TEST(TrackedFree, NullAndUnknownPointersAreOnlyLogged) {
    ScopedTempDir dir;
    void* block = trackedAlloc(8, 1, "test");
    // Read after the allocation, so the count includes the block and must drop by one, and only
    // one, through all the frees below.
    int live = allocLiveCount();
    trackedFree(block, 5, "demo");
    EXPECT_EQ(allocLiveCount(), live - 1);
    logMessage("\n<mark>");
    // No tracked allocation happens since the first free, so the address cannot be back in the
    // table and has to be reported as unknown.
    trackedFree(block, 6, "demo");  // second free of the same block
    trackedFree(nullptr, 7, "demo");
    int local = 0;
    trackedFree(&local, 8, "demo");  // never allocated: left alone
    EXPECT_EQ(allocLiveCount(), live - 1);
    EXPECT_EQ(logAfter("\n<mark>"),
              "\n PROGRAM: -- DEBUG: free(BadPointer) at demo 6 "
              "\n PROGRAM: -- DEBUG: free(0) at demo 7 "
              "\n PROGRAM: -- DEBUG: free(BadPointer) at demo 8 ");
}

TEST(AllocReport, ListsLiveBlocksInTableOrderReusingTheFirstFreeEntry) {
    ScopedTempDir dir;
    EXPECT_EXIT(
        {
            // The child starts with whatever the test program had allocated;
            // free blocks are taken from the start of the table.
            std::string longName(100, 'n');
            void* a = trackedAlloc(4, 1, "first");
            void* b = trackedAlloc(4, 2, "second");
            void* c = trackedAlloc(4, 3, longName.c_str());
            trackedFree(a, 0, "test");
            void* d = trackedAlloc(4, 4, "fourth");  // takes a's entry
            (void)b;
            (void)c;
            (void)d;
            logMessage("\n<mark>");
            allocReport();
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    std::string report = logAfter("\n<mark>");
    // The table keeps at most 63 characters of a name, so the name of 100 characters is reported
    // cut short.
    std::string name63(63, 'n');
    std::string expected = "\n PROGRAM: -- DEBUG: Alloc Raport: "
                           "\n PROGRAM: -- DEBUG: Pointer at fourth 4 - still allocated !"
                           "\n PROGRAM: -- DEBUG: Pointer at second 2 - still allocated !"
                           "\n PROGRAM: -- DEBUG: Pointer at " + name63 + " 3 - still allocated !"
                           "\n PROGRAM: -- DEBUG: End of alloc raport.";
    // The header and the entries are looked for separately, because blocks the test program
    // already had live may be listed between them.
    EXPECT_NE(report.find("\n PROGRAM: -- DEBUG: Alloc Raport: "), std::string::npos) << report;
    EXPECT_NE(report.find(expected.substr(std::string("\n PROGRAM: -- DEBUG: Alloc Raport: ").size())),
              std::string::npos)
        << report;
}

TEST(AllocReport, EmptyTableGivesHeaderThenEndLine) {
    ScopedTempDir dir;
    // The child inherits the table of the test program. If a block is still live there, the report
    // could not be empty, and status 3 makes the test fail instead of comparing a misleading
    // report.
    EXPECT_EXIT(
        {
            if (allocLiveCount() != 0) std::_Exit(3);
            void* block = trackedAlloc(4, 1, "test");
            trackedFree(block, 2, "test");
            logMessage("\n<mark>");
            allocReport();
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(logAfter("\n<mark>"),
              "\n PROGRAM: -- DEBUG: Alloc Raport: \n PROGRAM: -- DEBUG: End of alloc raport.");
}

TEST(TrackedAlloc, TableHoldsExactly45000Blocks) {
    ScopedTempDir dir;
    // Only the room left is filled, as inherited blocks take up entries too. Status 3 means the
    // table was full too early and 4 that it took one block too many; the expected fatal error
    // exits with 1.
    EXPECT_EXIT(
        {
            int room = kMaxAllocs - allocLiveCount();
            for (int i = 0; i < room; ++i)
                if (!trackedAlloc(1, i, "fill")) std::_Exit(3);
            std::fputs("[table full]", stderr);
            trackedAlloc(1, 45001, "fill");
            std::_Exit(4);
        },
        ::testing::ExitedWithCode(1), "\\[table full\\]ERROR: DEBUG: __MAX_ALLOCS__ error !");
}

TEST(TrackedAlloc, BlocksBeyondTheHeapLimitAreOutOfMemoryAndFreedBlocksGiveTheirRoomBack) {
    ScopedTempDir dir;
    // The limit leaves room for 3000 bytes. Blocks of 2000 and 1000 fill it exactly, which shows
    // that only requested sizes count and not the padding. Freeing the first gives 2000 back, the
    // next block takes them again, and then a single byte is too much.
    EXPECT_EXIT(
        {
            setTrackedHeapLimit(trackedLiveBytes() + 3000);
            void* first = trackedAlloc(2000, 1, "limit");
            if (!first || !trackedAlloc(1000, 2, "limit")) std::_Exit(3);  // up to the limit exactly
            trackedFree(first, 3, "limit");
            if (!trackedAlloc(2000, 4, "limit")) std::_Exit(4);
            std::fputs("[at the limit]", stderr);
            trackedAlloc(1, 5, "limit");
            std::_Exit(5);
        },
        ::testing::ExitedWithCode(1), "\\[at the limit\\]ERROR: Out Of Memory !");
    // A limit below what is already live leaves no room at all.
    EXPECT_EXIT(
        {
            if (!trackedAlloc(100, 1, "limit")) std::_Exit(3);
            setTrackedHeapLimit(trackedLiveBytes() - 1);
            std::fputs("[below the live blocks]", stderr);
            trackedAlloc(1, 2, "limit");
            std::_Exit(4);
        },
        ::testing::ExitedWithCode(1), "\\[below the live blocks\\]ERROR: Out Of Memory !");
}

namespace {
// Fills the table, frees all but three scattered blocks in a scattered order,
// refills it, frees the three and allocates A, B and C, then reports.
void refillAFullTable() {
    std::vector<void*> blocks;
    // The sizes cycle through 1 to 40 bytes, so the table is filled with blocks of mixed lengths.
    while (allocLiveCount() < kMaxAllocs)
        blocks.push_back(trackedAlloc(1 + static_cast<int>(blocks.size() % 40), 1, "fill"));
    const int count = static_cast<int>(blocks.size());
    // The number of blocks that were live before the filling began. They stay live throughout and
    // have to be included in the count checked below.
    const int base = kMaxAllocs - count;
    logMessage("\n<mark>");
    // Every block in a scattered order but three, whose entries are
    // then the only free ones: late, early, middle of the table.
    const int kept[] = {count - 2, 5, count / 2};
    std::vector<int> order(count);
    std::iota(order.begin(), order.end(), 0);
    // The fixed seed makes the order the same on each run with a given standard library, so a
    // failure can be repeated.
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    for (int index : order)
        if (index != kept[0] && index != kept[1] && index != kept[2]) trackedFree(blocks[index], 2, "test");
    // Each free must have found its block: what remains is the earlier blocks plus the three kept
    // ones.
    if (allocLiveCount() != base + 3) std::_Exit(3);
    for (int i = 0; i < count; ++i)
        if (i != kept[0] && i != kept[1] && i != kept[2]) blocks[i] = trackedAlloc(4, 3, "refill");
    // The entries are freed in the order late, early, middle, which differs from their order in
    // the table. Handing them out again oldest or newest first would therefore not put A, B and C
    // in ascending places, but lowest first does.
    trackedFree(blocks[kept[0]], 4, "test");
    trackedFree(blocks[kept[1]], 4, "test");
    trackedFree(blocks[kept[2]], 4, "test");
    trackedAlloc(4, 5, "A");
    trackedAlloc(4, 6, "B");
    trackedAlloc(4, 7, "C");
    allocReport();
    std::_Exit(0);
}
}  // namespace

TEST(TrackedAlloc, AFullTableFreedInAnyOrderFindsEveryBlockAndRefillsFromTheStart) {
    ScopedTempDir dir;
    EXPECT_EXIT(refillAFullTable(), ::testing::ExitedWithCode(0), "");
    std::string logged = logAfter("\n<mark>");
    EXPECT_EQ(logged.find("BadPointer"), std::string::npos) << "every block was found by its address";
    // The freed entries are reused lowest first: A early, B middle, C late.
    size_t a = logged.find("Pointer at A 5"), b = logged.find("Pointer at B 6"), c = logged.find("Pointer at C 7");
    // Checking c alone is enough. A failed find gives npos, the largest size_t, so once c is found
    // the two comparisons below can hold only if a and b were found too.
    ASSERT_NE(c, std::string::npos);
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
}

namespace {
// The initial values show that the constructor ran on the block, which the allocator hands out
// zeroed.
struct Probe : Tracked {
    int values[4] = {1, 2, 3, 4};
};
}  // namespace

TEST(Tracked, ObjectsGoThroughTheTable) {
    ScopedTempDir dir;
    int live = allocLiveCount();
    // The arguments in brackets are the line and the name for the table entry, passed to the
    // operator new that Probe inherits from Tracked.
    Probe* probe = new (321, "kdummy") Probe;
    EXPECT_EQ(allocLiveCount(), live + 1);
    EXPECT_EQ(probe->values[3], 4);
    // An array takes one table entry whatever its length, so the live count rises by one for the
    // three objects.
    Probe* many = new (322, "kdummy") Probe[3];
    EXPECT_EQ(allocLiveCount(), live + 2);
    logMessage("\n<mark>");
    delete probe;
    delete[] many;
    EXPECT_EQ(allocLiveCount(), live);
    EXPECT_EQ(logAfter("\n<mark>"), "") << "a matching delete logs nothing";
}

TEST(Tracked, PlacementFormsAllocateAFreshBlock) {
    ScopedTempDir dir;
    alignas(Probe) unsigned char storage[sizeof(Probe)];
    logMessage("\n<mark>");
    // The given address is not used: the object lands in a new tracked block and the call is
    // logged. That is why the delete below is correct here, though it would be wrong after
    // ordinary placement new.
    Probe* probe = new (static_cast<void*>(storage)) Probe;
    EXPECT_NE(static_cast<void*>(probe), static_cast<void*>(storage));
    EXPECT_EQ(logAfter("\n<mark>"), "\n PROGRAM: -- DEBUG: Call to new(size_t, void *) !");
    delete probe;
}

TEST(TrackedAlloc, ReleaseSinceAMarkFreesOnlyTheLaterBlocksStillLive) {
    ScopedTempDir dir;
    int live = allocLiveCount();
    void* before = trackedAlloc(16, 1, "test");
    // Taken after `before` was allocated, so that block lies outside the release and must survive
    // it.
    AllocMark mark = allocMark();
    void* kept = trackedAlloc(16, 2, "test");
    void* freed = trackedAlloc(16, 3, "test");
    Probe* object = new (4, "test") Probe;
    trackedFree(freed, 5, "test");
    // The three are `before`, `kept` and `object`; `freed` has already gone and must not be
    // counted by the release either.
    ASSERT_EQ(allocLiveCount(), live + 3);
    logMessage("\n<mark>");
    EXPECT_EQ(allocReleaseSince(mark), 2);  // `kept` and `object`
    EXPECT_EQ(allocLiveCount(), live + 1);
    EXPECT_EQ(logAfter("\n<mark>"), "") << "a release is a matching free";
    // A second release with the same mark finds nothing left. From the first release on, `kept`
    // and `object` point to freed memory and must not be freed or used again.
    EXPECT_EQ(allocReleaseSince(mark), 0);
    (void)kept;
    (void)object;
    trackedFree(before, 6, "test");
    EXPECT_EQ(allocLiveCount(), live);
}
