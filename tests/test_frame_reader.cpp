// Frame reader tests: pictures read back through the buffers in flight come
// out in the order they were drawn, each as a plain read of the back buffer
// saw it, the last ones when the reader is drained.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <string>
#include <vector>

#include "platform/frame_reader.h"
#include "platform/snapshot.h"
#include "support/gl_context.h"

using namespace qvtest;

namespace {

constexpr int kWidth = 37;  // odd: rows of RGB pixels are not a multiple of 4 bytes
constexpr int kHeight = 21;

// Frame `n`: a lower and an upper half of colours of its own.
void drawFrame(int n) {
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, kWidth, kHeight / 2);
    glClearColor(n / 16.0f, 1.0f - n / 16.0f, 0.25f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glScissor(0, kHeight / 2, kWidth, kHeight - kHeight / 2);
    glClearColor(0.75f, n / 32.0f, n / 16.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
}

}  // namespace

TEST(FrameReader, PicturesComeOutInOrderAsAPlainReadSeesThem) {
    GlContext gl;
    if (!gl.ok()) GTEST_SKIP() << gl.error();
    std::vector<std::string> expected, taken;
    FrameReader reader;
    reader.start(kWidth, kHeight, 3);
    const auto take = [&taken](const unsigned char* bgrx) {
        std::string rgb;
        for (int i = 0; i < kWidth * kHeight; ++i) {
            rgb += static_cast<char>(bgrx[i * 4 + 2]);
            rgb += static_cast<char>(bgrx[i * 4 + 1]);
            rgb += static_cast<char>(bgrx[i * 4]);
        }
        taken.push_back(rgb);
    };
    for (int n = 0; n < 10; ++n) {
        drawFrame(n);
        std::string rgb(kWidth * kHeight * 3, '\0');
        readBackBuffer(reinterpret_cast<unsigned char*>(rgb.data()), kWidth, kHeight);
        expected.push_back(rgb);
        ASSERT_TRUE(reader.read(take));
        EXPECT_EQ(taken.size(), static_cast<size_t>(n >= 3 ? n - 2 : 0)) << "three pictures stay in flight";
    }
    ASSERT_TRUE(reader.drain(take));
    reader.stop();
    ASSERT_EQ(taken.size(), expected.size());
    for (size_t n = 0; n < expected.size(); ++n) EXPECT_EQ(taken[n], expected[n]) << "frame " << n;
    EXPECT_NE(expected[0], expected[1]);
}
