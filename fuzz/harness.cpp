// Fuzz harness shared by the fuzz targets: a scratch working folder, fatal
// errors taken back as an exception, and the check that every input gives
// back what it took.
#include "fuzz/harness.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <system_error>

#include "diag/misc.h"
#include "diag/work_ahead.h"
#include "gfx/gldriver.h"
#include "gfx/jpgload.h"
#include "platform/window.h"

// The GL, LLVM and SDL libraries keep blocks from the window's start until
// the process ends; only what the readers leave counts as a leak. PhysFS
// 3.0.2 loses the memory stream of every 7z entry it opens (some 150
// bytes, inside the library).
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libLLVM\nleak:libgallium\nleak:swrast\nleak:libGLX\nleak:libEGL\nleak:libGL.so\n"
           "leak:libSDL2\nleak:libdbus\nleak:libX11\nleak:libglapi\nleak:dri\nleak:libphysfs\n";
}

namespace fuzz {

namespace fs = std::filesystem;

namespace {

// Beside an input's blocks, a fuzz process holds its corpus, the GL driver
// and AddressSanitizer's quarantine, some 1 GB in all. An input gets this
// much tracked heap, so that a script asking for huge arrays ends with "Out
// Of Memory !" well inside libFuzzer's limit on the resident size (2 GB in
// tools/fuzz.sh), as it ends in the player where the system has no more.
constexpr std::size_t kHeapLimit = std::size_t{512} << 20;

fs::path scratch;
std::vector<SupportFile> support;
std::set<fs::path> kept;  // the support files, their folders and the log link

[[noreturn]] void throwFatal(int, const char*, const char*) { throw FatalTaken{}; }

void writeBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void removeScratch() {
    std::error_code ignored;
    if (!scratch.empty()) fs::remove_all(scratch, ignored);
}

// Back to the support files and nothing else.
void resetScratch() {
    std::vector<fs::path> strays;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(scratch, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        fs::path relative = it->path().lexically_relative(scratch);
        if (!kept.count(relative)) {
            strays.push_back(it->path());
            it.disable_recursion_pending();
        }
    }
    for (const fs::path& stray : strays) fs::remove_all(stray, error);
    for (const SupportFile& file : support) writeBytes(scratch / file.name, file.bytes);
}

// Every input rewrites its file and the support files. A disk file system
// writes out a file that was truncated and rewritten when it is closed, so
// the scratch folder goes on a memory file system where there is one.
std::string scratchPattern() {
    const char* base = access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(base) + "/quorvane-fuzz.XXXXXX";
}

}  // namespace

std::vector<SupportFile> supportFolder(const char* folder) {
    std::vector<SupportFile> files;
    fs::path root = fs::path(QV_FUZZ_DATA_DIR) / folder;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        files.push_back({entry.path().lexically_relative(root).string(),
                         std::string(std::istreambuf_iterator<char>(in), {})});
    }
    return files;
}

void initHarness(bool withGl, std::vector<SupportFile> supportFiles) {
    std::string name = scratchPattern();
    char* pattern = name.data();
    if (!mkdtemp(pattern)) {
        std::perror("fuzz: scratch folder");
        std::exit(1);
    }
    scratch = pattern;
    std::atexit(removeScratch);
    if (chdir(pattern) != 0) {
        std::perror("fuzz: scratch folder");
        std::exit(1);
    }
    // Millions of inputs would fill a log nobody reads.
    setLogDestination(LogDestination::Nowhere);
    support = std::move(supportFiles);
    for (const SupportFile& file : support) {
        fs::path name(file.name);
        for (fs::path folder = name.parent_path(); !folder.empty(); folder = folder.parent_path()) {
            kept.insert(folder);
            fs::create_directories(folder);
        }
        kept.insert(name);
    }
    resetScratch();
    // Every refused input prints its fatal line; libFuzzer reports on
    // standard error, so standard output goes nowhere.
    if (!std::freopen("/dev/null", "w", stdout)) std::perror("fuzz: /dev/null");
    setFatalRecovery(throwFatal);
    setTrackedHeapLimit(kHeapLimit);

    if (withGl) {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        if (!platformInit(true, nullptr)) {
            std::fprintf(stderr, "fuzz: no offscreen video driver\n");
            std::exit(1);
        }
        platformRequestPixelFormat(true, 24);
        SDL_Window* window = platformCreateWindow("fuzz", 64, 64, false);
        if (!window) {
            std::fprintf(stderr, "fuzz: no window\n");
            std::exit(1);
        }
        glDriver = new (__LINE__, "fuzz") GlDriver(window, kPixelFormatDoubleBuffer | kPixelFormatDepth24, 64, 64,
                                                   32, false);
    }
}

void writeInput(const char* name, const std::uint8_t* data, std::size_t size) {
    FILE* file = std::fopen(name, "wb");
    if (!file) {
        std::perror(name);
        std::abort();
    }
    if (size) std::fwrite(data, 1, size, file);
    std::fclose(file);
}

bool runInput(const std::function<void()>& work, const std::function<void()>& afterFatal) {
    AllocMark mark = allocMark();
    int live = allocLiveCount();
    TextureRecord* lastTexture = glDriver ? glDriver->lastTexture() : nullptr;
    bool fatal = false;
    try {
        work();
    } catch (const FatalTaken&) {
        fatal = true;
        if (afterFatal) afterFatal();
        if (glDriver) glDriver->dropTexturesAfter(lastTexture);
        allocReleaseSince(mark);
    }
    // Work done ahead and never taken (a scene that stopped, a guess that
    // missed) would hand the next input the files of this one.
    stopAhead();
    if (allocLiveCount() != live) {
        std::fprintf(stderr, "fuzz: the input left %d tracked blocks allocated\n", allocLiveCount() - live);
        std::abort();
    }
    resetScratch();
    return fatal;
}

void checkDecodedImage(DecodedImage& image) {
    long long pixels = static_cast<long long>(image.width) * image.height;
    unsigned all = 0;
    for (long long i = 0; i < pixels && pixels <= (1 << 20); ++i) all |= image.pixels[i];
    if (all >> 24) __builtin_trap();
    trackedFree(image.pixels, __LINE__, "fuzz");
}

}  // namespace fuzz
