// Tests of the work-ahead queue: while the main thread waits for a job a
// worker is at, it runs the queued jobs itself, and their results, log lines
// and fatal errors wait in the queue to be taken as a worker's would.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "diag/misc.h"
#include "diag/work_ahead.h"
#include "support/test_util.h"

using namespace qvtest;

namespace {

// Holds the workers until a job opens it, or for at most half a minute, so
// that a queue that never runs the opening job fails the test instead of
// hanging it.
struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    int waiting = 0;

    void pass() {
        std::unique_lock<std::mutex> held(lock);
        ++waiting;
        changed.notify_all();
        changed.wait_for(held, std::chrono::seconds(30), [this] { return open; });
    }
    void waitForWaiting(int count) {
        std::unique_lock<std::mutex> held(lock);
        changed.wait(held, [&] { return waiting == count; });
    }
    void openUp() {
        std::lock_guard<std::mutex> held(lock);
        open = true;
        changed.notify_all();
    }
};

struct TestJob : AheadJob {
    int id;
    Gate* waitAt;     // passes this gate first, when set
    Gate* opens;      // opens this gate last, when set
    bool fails;
    std::atomic<int> runs{0};
    std::thread::id ranOn;

    TestJob(int jobId, Gate* wait, Gate* open, bool fail)
        : AheadJob(1), id(jobId), waitAt(wait), opens(open), fails(fail) {}

    void run() override {
        ++runs;
        ranOn = std::this_thread::get_id();
        if (waitAt) waitAt->pass();
        logMessage("\n job %i", id);
        if (opens) opens->openUp();
        if (fails) fatalError(id, "job", "Failed !");
    }
};

AheadMatch jobWithId(int id) {
    return [id](const AheadJob& job) { return static_cast<const TestJob&>(job).id == id; };
}

std::unique_ptr<TestJob> take(int id) {
    return std::unique_ptr<TestJob>(static_cast<TestJob*>(takeAhead(jobWithId(id)).release()));
}

struct Raised {
    int line;
};
void throwRaised(int line, const char*, const char*) { throw Raised{line}; }

}  // namespace

TEST(WorkAhead, TheMainThreadRunsQueuedJobsWhileAWorkerIsAtTheOneItTakes) {
    ScopedTempDir dir;
    setWorkAhead(true);
    // Every worker is held in a job of its own, so the jobs queued after
    // them are left to the main thread.
    const unsigned cores = std::thread::hardware_concurrency();
    const int workers = static_cast<int>(std::max(1u, cores > 1 ? cores - 1 : 1u));
    Gate gate;
    for (int i = 0; i < workers; ++i) queueAhead(std::make_unique<TestJob>(100 + i, &gate, nullptr, false));
    gate.waitForWaiting(workers);
    queueAhead(std::make_unique<TestJob>(1, nullptr, nullptr, false));
    queueAhead(std::make_unique<TestJob>(2, nullptr, nullptr, true));
    queueAhead(std::make_unique<TestJob>(3, nullptr, &gate, false));

    std::unique_ptr<TestJob> held = take(100);
    ASSERT_TRUE(held);
    EXPECT_NE(held->ranOn, std::this_thread::get_id());
    EXPECT_EQ(logMessages(), "") << "jobs log only when taken";

    std::unique_ptr<TestJob> first = take(1);
    std::unique_ptr<TestJob> failed = take(2);
    std::unique_ptr<TestJob> opener = take(3);
    ASSERT_TRUE(first && failed && opener) << "jobs the main thread ran are taken, not done again";
    for (TestJob* job : {first.get(), failed.get(), opener.get()}) {
        EXPECT_EQ(job->ranOn, std::this_thread::get_id()) << job->id;
        EXPECT_EQ(job->runs, 1) << job->id;
    }
    EXPECT_FALSE(first->capture.hasFatal());
    EXPECT_TRUE(failed->capture.hasFatal()) << "a fatal error on the main thread is captured like a worker's";

    held->capture.replay();
    first->capture.replay();
    setFatalRecovery(throwRaised);
    int raisedAt = 0;
    try {
        failed->capture.replay();
    } catch (const Raised& raised) {
        raisedAt = raised.line;
    }
    setFatalRecovery(nullptr);
    EXPECT_EQ(raisedAt, 2);
    opener->capture.replay();
    const std::string log = logMessages();
    const size_t error = log.find("at job 2 : Failed !");
    EXPECT_EQ(log.rfind("\n job 100\n job 1\n job 2", 0), 0u) << log;
    EXPECT_NE(error, std::string::npos) << log;
    EXPECT_EQ(log.find("\n job 3"), log.size() - 7) << log;
    EXPECT_LT(error, log.size() - 7) << log;
    stopAhead();
}
