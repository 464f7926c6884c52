// Work ahead: loads the main thread will need soon (pictures to decode,
// scene files to read) run as jobs on worker threads while the main thread
// goes on. A job runs under a diagnostics capture; the main thread takes its
// result when its own load reaches that point and replays what the job
// captured there, so the log, the errors and the data-file notes come out
// as in a single-threaded load.
#pragma once

#include <functional>
#include <memory>

#include "diag/misc.h"

class AheadJob {
public:
    // Workers start the queued job of the highest priority, among equals
    // the one queued first.
    explicit AheadJob(int priority) : priority_(priority) {}
    // Releases whatever `run` made that nobody took (main thread).
    virtual ~AheadJob() = default;
    AheadJob(const AheadJob&) = delete;
    AheadJob& operator=(const AheadJob&) = delete;

    // The work, on a worker thread with `capture` installed. A fatal error
    // ends it with CapturedFatal, caught by the worker.
    virtual void run() = 0;

    DiagCapture capture;

private:
    friend struct AheadQueue;
    enum class State { Queued, Running, Done };
    int priority_;
    State state_ = State::Queued;
};

using AheadMatch = std::function<bool(const AheadJob&)>;

// On by default when the machine has more than one core. Off, nothing is
// queued and every load does its work on the main thread.
void setWorkAhead(bool on);
bool workAheadOn();

// Queues `job` (ignored when work ahead is off). Workers, one less than the
// cores and at least one, start with the first job. Jobs may queue jobs.
void queueAhead(std::unique_ptr<AheadJob> job);

// True when a job not yet taken satisfies `matches`.
bool hasJobAhead(const AheadMatch& matches);

// Main thread: takes the first job not yet taken that satisfies `matches`.
// While a worker is at it, the main thread runs the queued jobs the workers
// would start next (their results wait in the queue to be taken) until the
// worker is done. Null when there is none, or when no worker has started
// it: that job is dropped and the caller does the work itself, which is as
// quick as waiting for a worker to finish another job first. The caller
// replays the job's capture.
std::unique_ptr<AheadJob> takeAhead(const AheadMatch& matches);

// Main thread: drops the jobs not taken that satisfy `matches`, waiting for
// any that a worker is at; nothing is replayed.
void dropAhead(const AheadMatch& matches);

// Main thread: drops every job not taken, unseen, and ends the workers.
void stopAhead();
