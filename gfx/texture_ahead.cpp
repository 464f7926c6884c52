// Decode-ahead of textures: a queue of picture decodes run by worker threads
// under diagnostics captures, taken by the texture manager's loads.
#include "gfx/texture_ahead.h"

#include <strings.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "diag/misc.h"
#include "platform/datapath.h"

namespace {

enum class JobState { Queued, Running, Done };

struct Job {
    std::string fileName;
    int alphaMode;
    int mipmap;
    float alphaScale;
    int maxTextureSize;
    JobState state = JobState::Queued;
    PreparedTexture prepared{};
    DiagCapture capture;

    bool matches(const char* name, int mode, int mip, float scale) const {
        return fileName == name && alphaMode == mode && mipmap == mip && alphaScale == scale;
    }
};

bool enabled = std::thread::hardware_concurrency() > 1;

// The jobs not yet taken, in request order, and the workers; the lock
// guards the list, the states and `stopping`.
std::mutex lock;
std::condition_variable changed;
std::list<std::unique_ptr<Job>> jobs;
bool stopping = false;

// The worker threads; a process that ends without stopping them (a harness
// that never tears its driver down) stops them on its way out, since a
// running std::thread that is destroyed ends the process.
struct Workers {
    std::vector<std::thread> threads;
    ~Workers();
} workers;

void run(Job& job) {
    setThreadCapture(&job.capture);
    try {
        prepareTexture(job.fileName.c_str(), job.alphaMode, job.mipmap, job.alphaScale, job.maxTextureSize,
                       job.prepared);
    } catch (const CapturedFatal&) {
        // Raised again when the main thread takes the job; what the decode
        // held at that point is lost with the process.
        job.prepared = PreparedTexture{};
    }
    setThreadCapture(nullptr);
}

void work() {
    std::unique_lock<std::mutex> held(lock);
    for (;;) {
        Job* next = nullptr;
        changed.wait(held, [&] {
            if (stopping) return true;
            for (const auto& job : jobs)
                if (job->state == JobState::Queued) {
                    next = job.get();
                    return true;
                }
            return false;
        });
        if (stopping) return;
        next->state = JobState::Running;
        held.unlock();
        run(*next);
        held.lock();
        next->state = JobState::Done;
        changed.notify_all();
    }
}

bool hasPictureExtension(const char* fileName) {
    const char* extension = std::strchr(fileName, '.');
    if (!extension) return false;
    for (const char* known : {".png", ".gif", ".jpg", ".bmp"})
        if (strncasecmp(extension, known, 4) == 0) return true;
    return false;
}

}  // namespace

void setTextureDecodeAhead(bool on) {
    if (!on) stopTextureAhead();
    enabled = on;
}

bool textureDecodeAheadOn() { return enabled; }

void decodeTextureAhead(const char* fileName, int alphaMode, int mipmap, float alphaScale, int maxTextureSize) {
    if (!enabled || !fileName || !hasPictureExtension(fileName)) return;
    std::lock_guard<std::mutex> held(lock);
    for (const auto& job : jobs)
        if (job->matches(fileName, alphaMode, mipmap, alphaScale)) return;
    auto job = std::make_unique<Job>();
    job->fileName = fileName;
    job->alphaMode = alphaMode;
    job->mipmap = mipmap;
    job->alphaScale = alphaScale;
    job->maxTextureSize = maxTextureSize;
    jobs.push_back(std::move(job));
    if (workers.threads.empty()) {
        stopping = false;
        const unsigned cores = std::thread::hardware_concurrency();
        const unsigned count = std::max(1u, cores > 1 ? cores - 1 : 1u);
        for (unsigned i = 0; i < count; ++i) workers.threads.emplace_back(work);
    }
    changed.notify_all();
}

bool takeTextureAhead(const char* fileName, int alphaMode, int mipmap, float alphaScale, PreparedTexture& out) {
    std::unique_ptr<Job> taken;
    {
        std::unique_lock<std::mutex> held(lock);
        auto found = std::find_if(jobs.begin(), jobs.end(), [&](const std::unique_ptr<Job>& job) {
            return job->matches(fileName, alphaMode, mipmap, alphaScale);
        });
        if (found == jobs.end()) return false;
        if ((*found)->state == JobState::Queued) {
            jobs.erase(found);
            return false;
        }
        Job* job = found->get();
        changed.wait(held, [job] { return job->state == JobState::Done; });
        taken = std::move(*found);
        jobs.erase(found);
    }
    if (taken->capture.hasFatal()) releasePreparedTexture(taken->prepared);
    out = taken->prepared;
    const DiagCapture capture = std::move(taken->capture);
    taken.reset();
    capture.replay();
    return true;
}

void forgetTextureAhead(const std::string& path) {
    std::unique_lock<std::mutex> held(lock);
    for (auto job = jobs.begin(); job != jobs.end();) {
        if (resolveDataPath((*job)->fileName.c_str()) != path) {
            ++job;
            continue;
        }
        Job* waited = job->get();
        changed.wait(held, [waited] { return waited->state != JobState::Running; });
        releasePreparedTexture(waited->prepared);
        job = jobs.erase(job);
    }
}

void stopTextureAhead() {
    {
        std::lock_guard<std::mutex> held(lock);
        stopping = true;
        changed.notify_all();
    }
    for (std::thread& worker : workers.threads) worker.join();
    workers.threads.clear();
    std::lock_guard<std::mutex> held(lock);
    for (auto& job : jobs) releasePreparedTexture(job->prepared);
    jobs.clear();
    stopping = false;
}

Workers::~Workers() { stopTextureAhead(); }
