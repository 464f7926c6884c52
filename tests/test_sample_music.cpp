// Tests of the sample music: the twelve composed modules load as XM, have the
// playlist's names, last long enough, play loud and clean, and never change.
#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/sample_music.h"

namespace {

// Render rate in Hz; a frame count divided by it gives seconds.
constexpr int kRate = 44100;

// The modules are composed on the first call and kept for the rest of the process, so the tests
// share one set and the returned references stay valid.
const std::vector<SampleModule>& music() {
    static const std::vector<SampleModule> modules = composeSampleMusic();
    return modules;
}

std::string metadata(openmpt_module* module, const char* key) {
    // The library allocates this string, so it is copied first and then given back through
    // openmpt_free_string. A null result becomes an empty text.
    const char* value = openmpt_module_get_metadata(module, key);
    std::string text = value ? value : "";
    openmpt_free_string(value);
    return text;
}

TEST(SampleMusic, NamesFollowThePlaylistOrder) {
    const std::vector<SampleModule>& modules = music();
    ASSERT_EQ(modules.size(), 12u);
    EXPECT_EQ(modules[0].fileName, "intro.xm");
    for (size_t i = 1; i < modules.size(); ++i) {
        const std::string& name = modules[i].fileName;
        EXPECT_NE(name, "intro.xm");
        EXPECT_GT(name.size(), 3u);
        EXPECT_EQ(name.substr(name.size() - 3), ".xm") << name;
        EXPECT_EQ(name.find('/'), std::string::npos) << name;
        // The intro stands outside the sorted order, so comparing neighbours begins with entries 1
        // and 2.
        if (i > 1) {
            EXPECT_LT(modules[i - 1].fileName, name) << "byte order breaks at entry " << i;
        }
    }
}

TEST(SampleMusic, EveryCallGivesTheSameBytes) {
    // This composes afresh; calling music() here would compare the cached set with itself.
    const std::vector<SampleModule> again = composeSampleMusic();
    ASSERT_EQ(again.size(), music().size());
    for (size_t i = 0; i < again.size(); ++i) {
        EXPECT_EQ(again[i].fileName, music()[i].fileName);
        EXPECT_TRUE(again[i].bytes == music()[i].bytes) << music()[i].fileName;
    }
}

TEST(SampleMusic, ModulesDifferFromEachOther) {
    for (size_t i = 0; i < music().size(); ++i)
        for (size_t j = i + 1; j < music().size(); ++j)
            EXPECT_NE(music()[i].bytes, music()[j].bytes) << music()[i].fileName << " " << music()[j].fileName;
}

// One module rendered from start to end as libopenmpt plays it by default.
class SampleModulePlayback : public testing::TestWithParam<int> {};

TEST_P(SampleModulePlayback, LoadsLastsAndPlaysLoudWithoutClipping) {
    const SampleModule& entry = music().at(static_cast<size_t>(GetParam()));
    SCOPED_TRACE(entry.fileName);
    openmpt_module* module =
        openmpt_module_create_from_memory2(entry.bytes.data(), entry.bytes.size(), openmpt_log_func_silent,
                                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    // A fatal check, because the calls below need a module.
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(metadata(module, "type"), "xm");
    const double duration = openmpt_module_get_duration_seconds(module);
    EXPECT_GE(duration, 30.0);
    EXPECT_LE(duration, 120.0);

    // Room for 4096 stereo frames, two samples to a frame.
    std::vector<std::int16_t> block(4096 * 2);
    size_t frames = 0, clipped = 0;
    int peak = 0;
    // A song that loops on would never return 0, so reading stops after 130 seconds, past the 120
    // allowed above.
    while (frames < static_cast<size_t>(130 * kRate)) {
        const size_t count = openmpt_module_read_interleaved_stereo(module, kRate, block.size() / 2, block.data());
        if (count == 0) break;
        for (size_t i = 0; i < count * 2; ++i) {
            // Widened to int first, so that -32768 has a positive counterpart.
            const int value = std::abs(static_cast<int>(block[i]));
            peak = std::max(peak, value);
            if (value >= 32767) ++clipped;
        }
        frames += count;
    }
    openmpt_module_destroy(module);

    // The song ends where libopenmpt says it does rather than looping on.
    EXPECT_NEAR(static_cast<double>(frames) / kRate, duration, 0.5);
    // 8192 is a quarter of full scale.
    EXPECT_GT(peak, 8192) << "too quiet for the level meters";
    // At most one sample in 10000: a 60 second song has 5292000 samples, so 529 may touch full
    // scale.
    EXPECT_LT(static_cast<double>(clipped), 1e-4 * static_cast<double>(frames * 2)) << "clipping";
}

// Range leaves out its end, giving entry0 to entry11. File names would not do, since test names
// cannot hold a dot.
INSTANTIATE_TEST_SUITE_P(AllTwelve, SampleModulePlayback, testing::Range(0, 12),
                         [](const testing::TestParamInfo<int>& info) { return "entry" + std::to_string(info.param); });

}  // namespace
