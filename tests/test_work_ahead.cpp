// Tests of the work-ahead queue itself: while the main thread waits for a
// job a worker is at, it runs the queued jobs of at least that job's
// priority in a worker's place, under their own captures, and leaves the
// others to the workers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "diag/misc.h"
#include "diag/work_ahead.h"
#include "support/test_util.h"

namespace {

// A gate the blocking jobs wait at until a job opens it (or for at most
// ten seconds, so that a queue that never runs the opening job fails the
// test rather than hanging it).
struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    int waiting = 0;

    void pass() {
        std::unique_lock<std::mutex> held(lock);
        ++waiting;
        changed.notify_all();
        changed.wait_for(held, std::chrono::seconds(10), [this] { return open; });
    }
    void openGate() {
        std::lock_guard<std::mutex> held(lock);
        open = true;
        changed.notify_all();
    }
    bool waitForWaiting(int count) {
        std::unique_lock<std::mutex> held(lock);
        return changed.wait_for(held, std::chrono::seconds(10), [&] { return waiting >= count; });
    }
};

enum class Action { Block, Record, RecordAndOpen, Fail };

struct TestJob : AheadJob {
    TestJob(int priority, int id, Action action, Gate& gate) : AheadJob(priority), id(id), action(action), gate(gate) {}
    void run() override {
        ranOn = std::this_thread::get_id();
        logMessage("\n job %i", id);
        if (action == Action::Block) gate.pass();
        if (action == Action::RecordAndOpen) gate.openGate();
        if (action == Action::Fail) fatalError(7, "job", "Bad value !");
        finished = true;
    }
    const int id;
    const Action action;
    Gate& gate;
    std::thread::id ranOn;
    std::atomic<bool> finished{false};
};

AheadMatch jobWithId(int id) {
    return [id](const AheadJob& job) { return static_cast<const TestJob&>(job).id == id; };
}

std::unique_ptr<TestJob> takeJob(int id) {
    return std::unique_ptr<TestJob>(static_cast<TestJob*>(takeAhead(jobWithId(id)).release()));
}

class WorkAhead : public ::testing::Test {
protected:
    void SetUp() override { setWorkAhead(true); }
    void TearDown() override {
        gate.openGate();
        stopAhead();
    }

    // Every worker blocked in a job of `priority` (ids 100 onwards).
    int occupyWorkers(int priority) {
        const unsigned cores = std::thread::hardware_concurrency();
        const int workers = static_cast<int>(std::max(1u, cores > 1 ? cores - 1 : 1u));
        for (int i = 0; i < workers; ++i)
            queueAhead(std::make_unique<TestJob>(priority, 100 + i, Action::Block, gate));
        EXPECT_TRUE(gate.waitForWaiting(workers)) << "the workers did not start";
        return workers;
    }

    qvtest::ScopedTempDir dir;
    Gate gate;
};

TEST_F(WorkAhead, WaitingMainThreadRunsQueuedJobsOfAtLeastTheAwaitedPriority) {
    occupyWorkers(2);
    queueAhead(std::make_unique<TestJob>(1, 1, Action::Record, gate));         // lower: left to the workers
    queueAhead(std::make_unique<TestJob>(2, 2, Action::Record, gate));         // the same priority
    queueAhead(std::make_unique<TestJob>(3, 3, Action::RecordAndOpen, gate));  // higher: run first
    const std::thread::id mainThread = std::this_thread::get_id();

    std::unique_ptr<TestJob> awaited = takeJob(100);
    ASSERT_TRUE(awaited);
    EXPECT_TRUE(awaited->finished);
    EXPECT_NE(awaited->ranOn, mainThread);

    std::unique_ptr<TestJob> higher = takeJob(3);
    ASSERT_TRUE(higher);
    EXPECT_EQ(higher->ranOn, mainThread);
    // Job 3 opened the gate; the main thread ran job 2 only if job 100 had
    // not finished by then, and never the lower job 1.
    if (std::unique_ptr<TestJob> same = takeJob(2)) {
        EXPECT_TRUE(same->finished);
    }
    if (std::unique_ptr<TestJob> lower = takeJob(1)) {
        EXPECT_NE(lower->ranOn, mainThread);
    }

    // What a job run on the main thread logged waits in its capture.
    EXPECT_EQ(qvtest::readFile("program.log").find("job 3"), std::string::npos);
    higher->capture.replay();
    EXPECT_NE(qvtest::readFile("program.log").find("\n job 3"), std::string::npos);
}

// A job the main thread runs while waiting keeps its fatal error for the
// take, as on a worker; the main thread goes on waiting.
TEST_F(WorkAhead, FatalErrorOfAJobRunWhileWaitingWaitsForItsTake) {
    occupyWorkers(2);
    queueAhead(std::make_unique<TestJob>(2, 1, Action::Fail, gate));
    queueAhead(std::make_unique<TestJob>(2, 2, Action::RecordAndOpen, gate));
    const std::thread::id mainThread = std::this_thread::get_id();

    std::unique_ptr<TestJob> awaited = takeJob(100);
    ASSERT_TRUE(awaited);
    EXPECT_FALSE(awaited->capture.hasFatal());

    std::unique_ptr<TestJob> failed = takeJob(1);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->ranOn, mainThread);
    EXPECT_FALSE(failed->finished);
    EXPECT_TRUE(failed->capture.hasFatal());
    EXPECT_EQ(threadCapture(), nullptr) << "the main thread kept a job's capture";
}

}  // namespace
