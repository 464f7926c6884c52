// Start-up of the sample presentation against the raw library work it
// cannot avoid, measured in the same run: decoding every picture of the
// presentation with the image libraries alone (libpng, libjpeg, our GIF and
// BMP decoders), reading every .3ds file with lib3ds and loading the first
// module with libopenmpt. Each repetition measures both; the counters are
// medians over the repetitions, and startup_ratio is start-up over raw work.
//
// The first round of a process pays its first-use costs: page faults on heap
// that has never been touched (the driver's texture storage among it), the
// driver compiling its shaders for the loader's draws, the libraries'
// set-up. It runs before the repetitions and is reported on its own (the
// cold_ counters): left among five repetitions, it and the half-warm round
// after it made the median the slowest of three warm rounds.
#include <benchmark/benchmark.h>

#include <GL/gl.h>
#include <jpeglib.h>
#include <lib3ds/file.h>
#include <libopenmpt/libopenmpt.h>
#include <png.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "diag/load_timing.h"
#include "diag/misc.h"
#include "diag/work_ahead.h"
#include "director/demo.h"
#include "director/xm_play.h"
#include "gfx/gifload.h"
#include "gfx/jpgload.h"
#include "support/sample_screen.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kFirstModule = "msx/intro.xm";

double secondsSince(Clock::time_point begin) { return std::chrono::duration<double>(Clock::now() - begin).count(); }

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

bool hasExtension(const fs::path& path, const char* extension) {
    return strcasecmp(path.extension().string().c_str(), extension) == 0;
}

// Every file of the presentation folder with one of the extensions, sorted.
std::vector<std::string> filesWith(std::initializer_list<const char*> extensions) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator("."))
        for (const char* extension : extensions)
            if (entry.is_regular_file() && hasExtension(entry.path(), extension)) found.push_back(entry.path().string());
    std::sort(found.begin(), found.end());
    return found;
}

bool decodePngRaw(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGBA;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
    bool ok = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

bool decodeJpegRaw(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    jpeg_decompress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    std::vector<unsigned char> row(info.output_width * info.output_components);
    JSAMPROW rows[1] = {row.data()};
    while (info.output_scanline < info.output_height) jpeg_read_scanlines(&info, rows, 1);
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    std::fclose(file);
    return true;
}

bool decodePictureRaw(const std::string& path) {
    const fs::path p(path);
    if (hasExtension(p, ".png")) return decodePngRaw(path);
    if (hasExtension(p, ".jpg")) return decodeJpegRaw(path);
    if (hasExtension(p, ".gif")) {
        GifImage image{};
        unsigned char palette[768];
        if (!decodeGif(path.c_str(), image, palette)) return false;
        trackedFree(image.pixels, __LINE__, "bench");
        return true;
    }
    DecodedImage image{};
    if (!readBmp(path.c_str(), image)) return false;
    trackedFree(image.pixels, __LINE__, "bench");
    return true;
}

bool loadModuleRaw(const char* path) {
    FILE* file = std::fopen(path, "rb");
    if (!file) return false;
    std::vector<unsigned char> data;
    unsigned char chunk[65536];
    for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) data.insert(data.end(), chunk, chunk + got);
    std::fclose(file);
    openmpt_module* module = openmpt_module_create_from_memory2(data.data(), data.size(), openmpt_log_func_silent,
                                                                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (!module) return false;
    openmpt_module_destroy(module);
    return true;
}

struct RawTimes {
    double pictures;
    double scenes;
    double module;
    bool ok;
};

RawTimes rawLibraryWork(const std::vector<std::string>& pictures, const std::vector<std::string>& scenes) {
    RawTimes raw{0, 0, 0, true};
    auto begin = Clock::now();
    for (const std::string& path : pictures) raw.ok = decodePictureRaw(path) && raw.ok;
    raw.pictures = secondsSince(begin);
    begin = Clock::now();
    for (const std::string& path : scenes) {
        Lib3dsFile* file = lib3ds_file_load(path.c_str());
        raw.ok = file && raw.ok;
        if (file) lib3ds_file_free(file);
    }
    raw.scenes = secondsSince(begin);
    begin = Clock::now();
    raw.ok = loadModuleRaw(kFirstModule) && raw.ok;
    raw.module = secondsSince(begin);
    return raw;
}

// One start-up of the presentation, up to the first frame, and its teardown;
// `load` receives where the main thread spent the time.
double startupSeconds(LoadTimes& load) {
    resetLoadTimes();
    timeline = Timeline{};
    musicUseHeadlessOutput(true);
    const auto begin = Clock::now();
    demoInit();
    glFinish();
    const double seconds = secondsSince(begin);
    load = loadTimes();
    demoShutdown();
    return seconds;
}

// Repetitions of raw work and start-up, alternating, with decode-ahead as
// the argument says (0 off, 1 on).
void BM_StartupVersusRaw(benchmark::State& state) {
    qvbench::SampleScreen screen(640, 480);
    if (!screen.ready()) return state.SkipWithError("no offscreen window");
    const std::vector<std::string> pictures = filesWith({".png", ".jpg", ".gif", ".bmp"});
    const std::vector<std::string> scenes = filesWith({".3ds"});
    setWorkAhead(state.range(0) != 0);
    const RawTimes coldRaw = rawLibraryWork(pictures, scenes);
    if (!coldRaw.ok) return state.SkipWithError("a sample file did not load");
    LoadTimes coldLoad{};
    const double coldStartup = startupSeconds(coldLoad);
    std::vector<double> raw, pictureTimes, sceneTimes, moduleTimes, startup, decode, upload, sceneLoad, moduleLoad;
    for (auto _ : state) {
        const RawTimes r = rawLibraryWork(pictures, scenes);
        if (!r.ok) return state.SkipWithError("a sample file did not load");
        pictureTimes.push_back(r.pictures);
        sceneTimes.push_back(r.scenes);
        moduleTimes.push_back(r.module);
        raw.push_back(r.pictures + r.scenes + r.module);
        LoadTimes load{};
        startup.push_back(startupSeconds(load));
        decode.push_back(load.decodeSeconds);
        upload.push_back(load.uploadSeconds);
        sceneLoad.push_back(load.sceneSeconds);
        moduleLoad.push_back(load.moduleSeconds);
    }
    setWorkAhead(true);
    state.counters["pictures"] = static_cast<double>(pictures.size());
    state.counters["raw_pictures_s"] = median(pictureTimes);
    state.counters["raw_scenes_s"] = median(sceneTimes);
    state.counters["raw_module_s"] = median(moduleTimes);
    state.counters["raw_s"] = median(raw);
    state.counters["startup_s"] = median(startup);
    state.counters["decode_s"] = median(decode);
    state.counters["upload_s"] = median(upload);
    state.counters["scenes_s"] = median(sceneLoad);
    state.counters["modules_s"] = median(moduleLoad);
    state.counters["startup_ratio"] = median(startup) / median(raw);
    const double coldRawSeconds = coldRaw.pictures + coldRaw.scenes + coldRaw.module;
    state.counters["cold_raw_s"] = coldRawSeconds;
    state.counters["cold_startup_s"] = coldStartup;
    state.counters["cold_ratio"] = coldStartup / coldRawSeconds;
}

}  // namespace

BENCHMARK(BM_StartupVersusRaw)->Arg(0)->Arg(1)->Iterations(15)->Unit(benchmark::kSecond)->UseRealTime();
