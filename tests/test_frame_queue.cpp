// Frame queue tests: pictures reach the writer whole, in order and
// numbered, also with several writer threads; a failed write stops the
// queue and says so.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "diag/misc.h"
#include "platform/frame_queue.h"

namespace {

// The callback appends to plain vectors without a lock, so it needs its calls to come one after
// the other. The vectors are read only after finish() has returned.
TEST(FrameQueue, EveryPictureIsWrittenOnceInOrderWithItsNumber) {
    // Taken before the queue exists and compared after its scope has closed, so the destructor has
    // run by then.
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
            // Picture 27 is "bx7". Letter and digit together repeat only after 130 pictures, so a
            // lost or doubled one among 50 shows up in the comparison.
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

// Numbers 0 and 1 are written and number 2 fails, which makes exactly three calls.
TEST(FrameQueue, AFailedWriteStopsTheQueue) {
    int calls = 0;
    FrameQueue queue;
    queue.start(1, 4, [&](const unsigned char*, long number) {
        ++calls;
        return number < 2;
    });
    const unsigned char picture[1] = {7};
    bool accepted = true;
    // How many pictures are accepted depends on the writer's speed. With 4 rooms for 100 pictures,
    // add must wait for the writer, so the failure is reached before the loop runs out.
    for (int i = 0; i < 100 && accepted; ++i) accepted = queue.add(picture);
    EXPECT_FALSE(accepted) << "add says so once a write has failed";
    EXPECT_FALSE(queue.finish());
    EXPECT_EQ(calls, 3) << "nothing is written after the failure";
    EXPECT_FALSE(queue.add(picture));
}

// Several writers at once: each picture is handed over once, whole, with
// its number, and no room is filled again while its picture is written
// (a slow writer of an early picture holds its room).
TEST(FrameQueue, WritersOnSeveralThreadsSeeEveryPictureOnceAndWhole) {
    constexpr int kPictures = 300;
    std::mutex mutex;
    std::vector<int> seen(kPictures, 0);
    std::vector<bool> whole(kPictures, false);
    std::atomic<int> busy{0}, mostBusy{0};
    {
        FrameQueue queue;
        queue.start(
            64, 5,
            [&](const unsigned char* frame, long number) {
                const int now = ++busy;
                // Raises mostBusy to `now` unless another thread has stored more. A failed
                // exchange reloads `most`, so the condition is judged again on the newer value.
                for (int most = mostBusy; now > most && !mostBusy.compare_exchange_weak(most, now);) {
                }
                if (number % 7 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
                bool same = true;
                // Picture 7 holds 7, 8, ... 70. Bytes of a neighbouring picture in the same room
                // would differ at every position.
                for (int i = 0; i < 64; ++i) same = same && frame[i] == static_cast<unsigned char>(number + i);
                --busy;
                // vector<bool> packs its elements into shared words, so even writes to different
                // numbers need the lock. It is taken after --busy, so waiting for it does not
                // count as writing.
                std::lock_guard<std::mutex> lock(mutex);
                ++seen[number];
                whole[number] = same;
                return true;
            },
            4);
        for (int n = 0; n < kPictures; ++n) {
            unsigned char picture[64];
            for (int i = 0; i < 64; ++i) picture[i] = static_cast<unsigned char>(n + i);
            ASSERT_TRUE(queue.add(picture));
        }
        EXPECT_TRUE(queue.finish());
    }
    for (int n = 0; n < kPictures; ++n) {
        EXPECT_EQ(seen[n], 1) << "picture " << n;
        EXPECT_TRUE(whole[n]) << "picture " << n << " was overwritten while it was written";
    }
    EXPECT_GT(mostBusy.load(), 1) << "pictures are written on several threads at once";
}

TEST(FrameQueue, AFailedWriteOnOneOfSeveralThreadsStopsTheQueue) {
    std::atomic<int> calls{0};
    FrameQueue queue;
    queue.start(
        1, 6,
        [&](const unsigned char*, long number) {
            ++calls;
            return number != 10;
        },
        3);
    const unsigned char picture[1] = {7};
    bool accepted = true;
    int added = 0;
    for (; added < 1000 && accepted; ++added) accepted = queue.add(picture);
    EXPECT_FALSE(accepted);
    EXPECT_FALSE(queue.finish());
    // Numbers 0 to 9 make ten calls, and the failed picture with those beside it fills at most the
    // 6 rooms: 16.
    EXPECT_LE(calls.load(), 10 + 6) << "at most the pictures queued beside the failed one are still written";
}

}  // namespace
