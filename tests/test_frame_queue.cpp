// Frame queue tests: pictures reach the writer whole, in order and
// numbered; a failed write stops the queue and says so.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diag/misc.h"
#include "platform/frame_queue.h"

namespace {

// Runs a frame queue from start through add to finish with writer callbacks that record or refuse
// pictures. One case checks content, order and numbering, and that the allocation count returns to
// its old value once the queue is destroyed. The other checks how a refused picture shows up in
// add and finish. Results are compared after finish, when the writer has no more pictures to
// handle.
TEST(FrameQueue, EveryPictureIsWrittenOnceInOrderWithItsNumber) {
    const int live = allocLiveCount();
    std::vector<std::string> written;
    std::vector<long> numbers;
    {
        FrameQueue queue;
        queue.start(3, 2, [&](const unsigned char* frame, long number) {
            written.emplace_back(reinterpret_cast<const char*>(frame), 3);
            numbers.push_back(number);
            return true;
        });
        // More pictures than the queue holds: add waits for room.
        for (int i = 0; i < 50; ++i) {
            // Picture 27 is 'b', 'x', '7'. The array is gone after each pass, so a queued picture
            // cannot depend on it.
            const unsigned char picture[3] = {static_cast<unsigned char>('a' + i % 26), 'x',
                                              static_cast<unsigned char>('0' + i % 10)};
            ASSERT_TRUE(queue.add(picture));
        }
        EXPECT_TRUE(queue.finish());
    }
    ASSERT_EQ(written.size(), 50u);
    for (int i = 0; i < 50; ++i) {
        const std::string expected = {static_cast<char>('a' + i % 26), 'x', static_cast<char>('0' + i % 10)};
        EXPECT_EQ(written[i], expected);
        EXPECT_EQ(numbers[i], i);
    }
    EXPECT_EQ(allocLiveCount(), live) << "the queue's block is given back";
}

TEST(FrameQueue, AFailedWriteStopsTheQueue) {
    int calls = 0;
    FrameQueue queue;
    queue.start(1, 4, [&](const unsigned char*, long number) {
        ++calls;
        // Numbers 0 and 1 succeed and 2 is refused, which makes three calls.
        return number < 2;
    });
    const unsigned char picture[1] = {7};
    bool accepted = true;
    // The bound ends the loop even if add keeps accepting.
    for (int i = 0; i < 100 && accepted; ++i) accepted = queue.add(picture);
    EXPECT_FALSE(accepted) << "add says so once a write has failed";
    EXPECT_FALSE(queue.finish());
    EXPECT_EQ(calls, 3) << "nothing is written after the failure";
    EXPECT_FALSE(queue.add(picture));
}

}  // namespace
