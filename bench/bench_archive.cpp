// Start-up of the sample presentation from a ZIP archive against from its
// folder, measured side by side in the same run: each repetition loads the
// presentation once from the folder and once from the archive (the folder
// zipped with its folder on top, deflated), up to the first frame. The
// counters are medians over the repetitions; archive_ratio is the median of
// the repetitions' archive / folder ratios.
#include <benchmark/benchmark.h>

#include <GL/gl.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "diag/load_timing.h"
#include "director/demo.h"
#include "director/xm_play.h"
#include "platform/archive.h"
#include "support/sample_screen.h"
#include "tools/zip_writer.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// One start-up of the presentation, up to the first frame, and its teardown.
double startupSeconds() {
    resetLoadTimes();
    timeline = Timeline{};
    musicUseHeadlessOutput(true);
    const auto begin = Clock::now();
    demoInit();
    glFinish();
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    demoShutdown();
    return seconds;
}

// The same from the archive, its mount (with the checks of its directory)
// included; `mount` receives the mount's share.
double archiveStartupSeconds(const std::string& archive, double& mount) {
    const auto begin = Clock::now();
    mountArchive(archive, archive);
    unpackArchiveAhead();
    mount = std::chrono::duration<double>(Clock::now() - begin).count();
    const double seconds = mount + startupSeconds();
    unmountArchive();
    return seconds;
}

void BM_ArchiveVersusFolder(benchmark::State& state) {
    qvbench::SampleScreen screen(640, 480);
    if (!screen.ready()) return state.SkipWithError("no offscreen window");
    const std::string archive = (fs::temp_directory_path() / "quorvane-bench-sample.zip").string();
    {
        const std::string bytes = zipwriter::zipArchive(zipwriter::folderEntries(screen.folder(), "sample/"));
        std::ofstream out(archive, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // A first round of each, not counted: first-use costs of the process.
    double mount = 0;
    startupSeconds();
    archiveStartupSeconds(archive, mount);
    std::vector<double> folder, zipped, mounts, ratios;
    for (auto _ : state) {
        folder.push_back(startupSeconds());
        zipped.push_back(archiveStartupSeconds(archive, mount));
        mounts.push_back(mount);
        ratios.push_back(zipped.back() / folder.back());
    }
    fs::remove(archive);
    state.counters["folder_s"] = median(folder);
    state.counters["archive_s"] = median(zipped);
    state.counters["mount_s"] = median(mounts);
    state.counters["archive_ratio"] = median(ratios);
}

}  // namespace

BENCHMARK(BM_ArchiveVersusFolder)->Iterations(11)->Unit(benchmark::kSecond)->UseRealTime();
