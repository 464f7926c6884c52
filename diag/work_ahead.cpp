// Work ahead: a queue of jobs run by worker threads under diagnostics
// captures and taken by the main thread's loads.
#include "diag/work_ahead.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

struct AheadQueue {
    // The jobs not yet taken, in the order queued; the lock guards the list,
    // the jobs' states and `stopping`.
    std::mutex lock;
    std::condition_variable changed;
    std::list<std::unique_ptr<AheadJob>> jobs;
    bool stopping = false;
    std::vector<std::thread> workers;

    // A process that ends without stopping the workers (a harness that never
    // tears its driver down) stops them on its way out, since a running
    // std::thread that is destroyed ends the process.
    ~AheadQueue() { stop(); }

    static bool queued(const AheadJob& job) { return job.state_ == AheadJob::State::Queued; }
    static bool running(const AheadJob& job) { return job.state_ == AheadJob::State::Running; }
    static bool done(const AheadJob& job) { return job.state_ == AheadJob::State::Done; }

    AheadJob* nextQueued() {
        AheadJob* next = nullptr;
        for (const auto& job : jobs)
            if (queued(*job) && (!next || job->priority_ > next->priority_)) next = job.get();
        return next;
    }

    // Runs the queued `job` on the calling thread under its capture, with
    // the lock released meanwhile.
    void run(AheadJob& job, std::unique_lock<std::mutex>& held) {
        job.state_ = AheadJob::State::Running;
        held.unlock();
        setThreadCapture(&job.capture);
        try {
            job.run();
        } catch (const CapturedFatal&) {
            // Raised again when the main thread takes the job.
        }
        setThreadCapture(nullptr);
        held.lock();
        job.state_ = AheadJob::State::Done;
        changed.notify_all();
    }

    void work() {
        std::unique_lock<std::mutex> held(lock);
        for (;;) {
            AheadJob* next = nullptr;
            changed.wait(held, [&] { return stopping || (next = nextQueued()) != nullptr; });
            if (stopping) return;
            run(*next, held);
        }
    }

    // Main thread: until a worker has finished `job`, runs the jobs the
    // workers would start next, so that the main thread loads alongside
    // them instead of waiting.
    void helpUntilDone(const AheadJob& job, std::unique_lock<std::mutex>& held) {
        while (!done(job)) {
            AheadJob* next = nullptr;
            changed.wait(held, [&] { return done(job) || (next = nextQueued()) != nullptr; });
            if (next && !done(job)) run(*next, held);
        }
    }

    void queue(std::unique_ptr<AheadJob> job) {
        std::lock_guard<std::mutex> held(lock);
        if (stopping) return;
        jobs.push_back(std::move(job));
        if (workers.empty()) {
            const unsigned cores = std::thread::hardware_concurrency();
            const unsigned count = std::max(1u, cores > 1 ? cores - 1 : 1u);
            for (unsigned i = 0; i < count; ++i) workers.emplace_back([this] { work(); });
        }
        changed.notify_all();
    }

    void stop() {
        {
            std::lock_guard<std::mutex> held(lock);
            stopping = true;
            changed.notify_all();
        }
        for (std::thread& worker : workers) worker.join();
        workers.clear();
        std::list<std::unique_ptr<AheadJob>> dropped;
        {
            std::lock_guard<std::mutex> held(lock);
            dropped.swap(jobs);
            stopping = false;
        }
    }
};

namespace {

std::atomic<bool> enabled{std::thread::hardware_concurrency() > 1};
AheadQueue queue;

}  // namespace

void setWorkAhead(bool on) {
    if (!on) stopAhead();
    enabled = on;
}

bool workAheadOn() { return enabled; }

void queueAhead(std::unique_ptr<AheadJob> job) {
    if (enabled) queue.queue(std::move(job));
}

bool hasJobAhead(const AheadMatch& matches) {
    std::lock_guard<std::mutex> held(queue.lock);
    return std::any_of(queue.jobs.begin(), queue.jobs.end(),
                       [&](const std::unique_ptr<AheadJob>& job) { return matches(*job); });
}

std::unique_ptr<AheadJob> takeAhead(const AheadMatch& matches) {
    std::unique_ptr<AheadJob> taken;
    std::unique_lock<std::mutex> held(queue.lock);
    auto found = std::find_if(queue.jobs.begin(), queue.jobs.end(),
                              [&](const std::unique_ptr<AheadJob>& job) { return matches(*job); });
    if (found == queue.jobs.end()) return nullptr;
    if (AheadQueue::queued(**found)) {
        taken = std::move(*found);
        queue.jobs.erase(found);
        held.unlock();
        return nullptr;  // `taken` is dropped outside the lock
    }
    queue.helpUntilDone(**found, held);
    taken = std::move(*found);
    queue.jobs.erase(found);
    return taken;
}

void dropAhead(const AheadMatch& matches) {
    std::list<std::unique_ptr<AheadJob>> dropped;
    std::unique_lock<std::mutex> held(queue.lock);
    for (auto job = queue.jobs.begin(); job != queue.jobs.end();) {
        if (!matches(**job)) {
            ++job;
            continue;
        }
        AheadJob* waited = job->get();
        queue.changed.wait(held, [waited] { return !AheadQueue::running(*waited); });
        dropped.push_back(std::move(*job));
        job = queue.jobs.erase(job);
    }
}

void stopAhead() { queue.stop(); }
