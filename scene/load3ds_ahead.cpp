// Read-ahead of scene files: load3dsFile run as work-ahead jobs.
#include "scene/load3ds_ahead.h"

#include <lib3ds/file.h>

#include <memory>
#include <string>

#include "diag/work_ahead.h"
#include "scene/load3ds.h"

namespace {

// After pictures, which a load asks for just before it takes them.
constexpr int kSceneFilePriority = 1;

// The job owns the loaded file until takeOrLoad3dsFile clears `file`. A job destroyed before that,
// such as one that is dropped, frees it in the destructor.
struct SceneFileJob : AheadJob {
    std::string path;
    Lib3dsFile* file = nullptr;

    explicit SceneFileJob(const char* name) : AheadJob(kSceneFilePriority), path(name) {}
    ~SceneFileJob() override {
        if (file) lib3ds_file_free(file);
    }
    void run() override { file = load3dsFile(path.c_str()); }
};

bool isSceneFileJob(const AheadJob& job) { return dynamic_cast<const SceneFileJob*>(&job) != nullptr; }

}  // namespace

void load3dsFileAhead(const char* path) {
    if (path) queueAhead(std::make_unique<SceneFileJob>(path));
}

Lib3dsFile* takeOrLoad3dsFile(const char* path) {
    if (!path) return load3dsFile(path);
    std::unique_ptr<AheadJob> job = takeAhead([path](const AheadJob& queued) {
        // Other kinds of job may be offered here, so the type is tested before the path; paths are
        // compared by their text, not by pointer.
        const auto* sceneFile = dynamic_cast<const SceneFileJob*>(&queued);
        return sceneFile && sceneFile->path == path;
    });
    if (!job) return load3dsFile(path);
    auto& read = static_cast<SceneFileJob&>(*job);
    read.capture.replay();
    Lib3dsFile* file = read.file;
    // Ownership passes to the caller. If the field kept its value, the job's destructor would free
    // the file as this function returns.
    read.file = nullptr;
    return file;
}

void drop3dsFilesAhead() { dropAhead(isSceneFileJob); }
