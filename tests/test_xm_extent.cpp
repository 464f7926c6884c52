// Tests of the XM extent walk: a whole module needs exactly its bytes, and
// every cut names the part it falls in, in file order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/xm_extent.h"
#include "tools/xm_writer.h"

namespace {

XmInstrument sawInstrument(int frames) {
    XmInstrument instrument;
    instrument.name = "saw";
    for (int i = 0; i < frames; ++i) instrument.sample.pcm.push_back(i * 64 % 32768 - 16384);
    return instrument;
}

// Two patterns and two instruments with samples of different lengths.
std::string twoOfEach() {
    XmModule module;
    module.name = "extent";
    module.channels = 2;
    module.patterns.emplace_back(8, 2);
    module.patterns.emplace_back(16, 2);
    module.patterns[1].cell(3, 1).note = xmNote("C-4");
    module.patterns[1].cell(3, 1).instrument = 2;
    module.order = {0, 1};
    module.instruments.push_back(sawInstrument(300));
    module.instruments.push_back(sawInstrument(50));
    const std::string bytes = xmBytes(module);
    EXPECT_FALSE(bytes.empty()) << xmCheck(module);
    return bytes;
}

XmExtent extentOf(const std::string& bytes, size_t length) {
    return xmExtent(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<long>(length));
}

}  // namespace

TEST(XmExtent, WholeModuleNeedsExactlyItsBytes) {
    const std::string bytes = twoOfEach();
    const XmExtent whole = extentOf(bytes, bytes.size());
    EXPECT_STREQ(whole.missing, "");
    EXPECT_EQ(whole.needed, static_cast<long long>(bytes.size()));
    // Bytes after the last sample (a tracker's own extensions) are no fault.
    const std::string longer = bytes + std::string(100, 'x');
    EXPECT_STREQ(extentOf(longer, longer.size()).missing, "");
}

TEST(XmExtent, EveryCutNamesItsPartInFileOrder) {
    const std::string bytes = twoOfEach();
    std::vector<std::string> parts;
    for (size_t length = 17; length < bytes.size(); ++length) {
        const XmExtent cut = extentOf(bytes, length);
        ASSERT_GT(cut.needed, static_cast<long long>(length)) << length;
        ASSERT_LE(cut.needed, static_cast<long long>(bytes.size())) << length;
        if (parts.empty() || parts.back() != cut.missing) parts.push_back(cut.missing);
    }
    const std::vector<std::string> expected = {
        "the song header",
        "pattern 1 of 2",
        "pattern 2 of 2",
        "instrument 1 of 2",
        "the sample headers of instrument 1 of 2",
        "the sample data of instrument 1 of 2",
        "instrument 2 of 2",
        "the sample headers of instrument 2 of 2",
        "the sample data of instrument 2 of 2",
    };
    EXPECT_EQ(parts, expected);
}
