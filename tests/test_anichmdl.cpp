// Tests of the animated-character model reader: frames, normals and box,
// every fatal error with hostile counts and cut files (in child processes,
// on buffers of exactly the data's size), frame selection, and drawing a
// frame on the offscreen driver.
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "effects/anichmdl.h"
#include "gfx/gldriver.h"
#include "support/fuzz_support.h"
#include "support/offscreen_driver.h"
#include "support/scratch_test.h"
#include "support/test_util.h"
#include "tools/model_writer.h"

// A sanitizer report ends a child with this status, which a fatal error (1)
// or a clean end (0) never gives.
extern "C" const char* __asan_default_options() { return "exitcode=86"; }
// The two sanitizer runtimes each read their options from their own hook, so the status is set
// once for each.
extern "C" const char* __ubsan_default_options() { return "exitcode=86"; }

using namespace qvtest;
using modelwrite::Frame;
using modelwrite::putFloat;
using modelwrite::putWord;

namespace {

using ModelPtr = std::unique_ptr<AnimModel>;

// Parses `bytes` from a heap block of exactly their size, so that reading
// one byte too far is caught by AddressSanitizer.
AnimModel* parseExact(const std::string& bytes) {
    // Empty input still gets a block of one byte, while the length passed to the parser stays 0.
    // For all other input the block and the length agree.
    std::unique_ptr<unsigned char[]> copy(new unsigned char[bytes.size() + (bytes.empty() ? 1 : 0)]);
    std::memcpy(copy.get(), bytes.data(), bytes.size());
    // The copy is freed on return, so a model that kept pointers into its input would be caught by
    // AddressSanitizer at the next use. The caller owns the raw pointer returned: parse() wraps
    // it, and a child that expects success deletes it.
    return parseAnimModel(copy.get(), bytes.size());
}

ModelPtr parse(const std::string& bytes) { return ModelPtr(parseExact(bytes)); }

// Positions are stored four floats to a vertex, so vertex 1 starts at index 4. The fourth float is
// skipped here; the first reading test checks it on its own.
Vector3 positionOf(const AnimFrame& frame, int i) {
    return {frame.positions[4 * i], frame.positions[4 * i + 1], frame.positions[4 * i + 2]};
}
Vector3 normalOf(const AnimFrame& frame, int i) {
    return {frame.normals[4 * i], frame.normals[4 * i + 1], frame.normals[4 * i + 2]};
}

// A tolerance of 0 demands equal values, which suits numbers copied from the file. The default
// leaves room for rounding in normals scaled by a square root. A NaN fails at either setting.
void expectNear(const Vector3& actual, const Vector3& expected, float tolerance = 1e-5f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// Frame 0: a large triangle in the xy plane and a smaller one in the xz
// plane sharing vertices 0 and 1. Frame 1: three points, one face, and a
// vertex no face uses.
std::vector<Frame> twoFrames() {
    Frame first;
    // The order of the indices in a face sets the sign of its normal: edges (2, 0, 0) and (0, 2,
    // 0) give (0, 0, 4), and edges (0, 0, 1) and (2, 0, 0) give (0, 2, 0). Swapping two indices
    // would flip one normal and break the expected sums.
    first.points = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0, 0, 1}};
    first.uvs = {{0, 0}, {1, 0}, {0, 1}, {0.5f, 0.25f}};
    first.faces = {{0, 1, 2}, {0, 3, 1}};
    Frame second;
    // The last point belongs to no face, yet it alone supplies the largest x and z and the
    // smallest y of the box over both frames.
    second.points = {{-5, 1, 1}, {-4, 1, 1}, {-5, 3, 1}, {7, -2, 9}};
    second.uvs = {{0.1f, 0.2f}, {0.3f, 0.4f}, {0.5f, 0.6f}, {0.7f, 0.8f}};
    second.faces = {{2, 0, 1}};
    return {first, second};
}

// A model file header with `frames` as its frame count, then `body`.
std::string header(std::uint32_t frames, const std::string& body = "") {
    // The count is written as given and never compared with the body, so a case can promise more
    // frames than follow.
    std::string bytes;
    putWord(bytes, kAnimModelMagic);
    putWord(bytes, frames);
    return bytes + body;
}

// A frame block with the given counts and then `payload` bytes of zeros.
std::string frameWithCounts(std::uint32_t vertices, std::uint32_t faces, size_t payload) {
    // The payload length does not depend on the counts, which lets a case claim billions of
    // vertices over a few bytes of data.
    std::string bytes;
    putWord(bytes, vertices);
    putWord(bytes, faces);
    return bytes + std::string(payload, '\0');
}

// The three vertices make 0 to 2 the valid indices. A case makes a frame bad by passing 3 or more,
// and everything else about it stays well formed.
std::string triangleFrame(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    Frame frame;
    frame.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    frame.faces = {{a, b, c}};
    return modelwrite::frameBytes(frame);
}

class AnimModelReader : public ScratchTest {
protected:
    // Runs `work` in a child process that must end with the fatal error
    // `message` of the model reader.
    static void expectFatal(const std::function<void()>& work, const std::string& message, const std::string& what) {
        // The status tells a proper fatal error (1) from a sanitizer report (86), so a bad read
        // cannot pass as the expected failure even if the message was printed first.
        ChildEnd end = runInChild(work, false);
        const std::string output = readFile("child.log");
        EXPECT_EQ(end.status, 1) << what << "\n" << end.report;
        // The text is matched in two pieces because a number stands between the module name and
        // the colon; leaving it out keeps the tests independent of where the error is raised. The
        // spaces around the message stop a longer word from matching.
        EXPECT_NE(output.find("ERROR: at anichmdl "), std::string::npos) << what << "\n" << output;
        EXPECT_NE(output.find(" : " + message + " "), std::string::npos) << what << "\n" << output;
    }
    // The parser's result is dropped because the call is expected to end the child and not return.
    static void expectFatalBytes(const std::string& bytes, const std::string& message, const std::string& what) {
        expectFatal([&bytes] { parseExact(bytes); }, message, what);
    }
};

}  // namespace

// ---------------------------------------------------------------- reading

TEST_F(AnimModelReader, ReadsFramesWithTheirOwnCountsNormalsAndOneBox) {
    writeFile("walker.mdl", modelwrite::modelBytes(twoFrames()));
    ModelPtr model(loadAnimModel("walker.mdl"));
    // This must be an ASSERT: the checks below index frames 0 and 1, and going on with fewer would
    // read outside the array.
    ASSERT_EQ(model->frameCount, 2);
    EXPECT_EQ(model->currentFrame, 0);

    const AnimFrame& first = model->frames[0];
    ASSERT_EQ(first.vertexCount, 4);
    ASSERT_EQ(first.faceCount, 2);
    expectNear(positionOf(first, 1), {2, 0, 0}, 0);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(first.positions[4 * i + 3], 1.0f);
        EXPECT_EQ(first.normals[4 * i + 3], 0.0f);
    }
    // Texture coordinates are packed two floats to a vertex, without the padding that positions
    // and normals have, so four vertices fill eight floats.
    EXPECT_EQ(std::vector<float>(first.texCoords, first.texCoords + 8),
              (std::vector<float>{0, 0, 1, 0, 0, 1, 0.5f, 0.25f}));
    EXPECT_EQ(std::vector<std::uint32_t>(first.faces, first.faces + 6), (std::vector<std::uint32_t>{0, 1, 2, 0, 3, 1}));
    // Face normals (0, 0, 4) and (0, 2, 0): shared vertices lean toward the
    // larger face.
    expectNear(normalOf(first, 0), {0, 2 / std::sqrt(20.0f), 4 / std::sqrt(20.0f)});
    expectNear(normalOf(first, 1), {0, 2 / std::sqrt(20.0f), 4 / std::sqrt(20.0f)});
    // Vertices 0 and 1 lie in both faces: (0, 0, 4) + (0, 2, 0) = (0, 2, 4), of length sqrt(20).
    // Vertices 2 and 3 lie in one face each and keep that face's direction.
    expectNear(normalOf(first, 2), {0, 0, 1});
    expectNear(normalOf(first, 3), {0, 1, 0});

    const AnimFrame& second = model->frames[1];
    ASSERT_EQ(second.vertexCount, 4);
    ASSERT_EQ(second.faceCount, 1);
    expectNear(normalOf(second, 0), {0, 0, 1});
    // The sum for an unused vertex has length 0, so scaling it to unit length would divide by
    // zero. The exact comparison demands zeros, not NaN.
    expectNear(normalOf(second, 3), {0, 0, 0}, 0);  // no face uses vertex 3
    EXPECT_FLOAT_EQ(second.texCoords[7], 0.8f);

    // Both frames must count: z = 0 comes from the first frame only, and the other five limits
    // come from the second.
    expectNear(model->boundsMin, {-5, -2, 0}, 0);
    expectNear(model->boundsMax, {7, 3, 9}, 0);

    const std::string log = logMessages();
    const char* lines[] = {"\n PROGRAM: -- Loading model file [walker.mdl] ",
                           "\n PROGRAM: -- Adding 2 frames of animation ", "\n PROGRAM: -- Done ... "};
    // Each search starts where the last line was found, so the lines must appear in this order.
    // Once one is missing, the position is npos and the later searches fail too.
    size_t at = 0;
    for (const char* line : lines) {
        at = log.find(line, at);
        EXPECT_NE(at, std::string::npos) << line << "\n" << log;
    }
}

TEST_F(AnimModelReader, EmptyFramesAndNamesInAnyCase) {
    // Frames without vertices or faces are allowed; the file name is
    // resolved like every data file.
    Frame empty;
    std::vector<Frame> frames = twoFrames();
    // The empty frame sits between two filled ones, so the last frame reads correctly only if the
    // reader steps over the empty block by the right amount.
    frames.insert(frames.begin() + 1, empty);
    makeDirs("Models");
    writeFile("Models/Crab.MDL", modelwrite::modelBytes(frames));
    // The request differs from the file on disk in case and uses a backslash as the folder
    // separator.
    ModelPtr model(loadAnimModel("models\\crab.mdl"));
    ASSERT_EQ(model->frameCount, 3);
    EXPECT_EQ(model->frames[1].vertexCount, 0);
    EXPECT_EQ(model->frames[1].faceCount, 0);
    EXPECT_EQ(model->frames[2].vertexCount, 4);
}

TEST_F(AnimModelReader, EveryErrorHasItsMessage) {
    // Through the file loader.
    writeFile("empty.mdl", "");
    makeDirs("folder.mdl");
    expectFatal([] { loadAnimModel("missing.mdl"); }, "Cannot open !", "no such file");
    expectFatal([] { loadAnimModel("empty.mdl"); }, "Read error !", "an empty file");
    {
        // A folder in its place is no file at all: refused, by name, as it is opened.
        ChildEnd end = runInChild([] { loadAnimModel("folder.mdl"); }, false);
        EXPECT_EQ(end.status, 1) << end.report;
        EXPECT_NE(readFile("child.log").find(" : folder.mdl is not a regular file ! "), std::string::npos)
            << readFile("child.log");
    }
    {
        // Larger than the cap: refused before anything is read (a sparse file).
        writeFile("huge.mdl", header(1, triangleFrame(0, 1, 2)));
        ASSERT_EQ(truncate("huge.mdl", kMaxAnimModelSize + 1), 0);
        expectFatal([] { loadAnimModel("huge.mdl"); }, "Read error !", "a file over the cap");
    }

    struct Case {
        const char* what;
        std::string bytes;
        const char* message;
    };
    std::string wrongMagic;
    putWord(wrongMagic, 0x01723948);
    putWord(wrongMagic, 1);
    const Case cases[] = {
        {"three bytes", std::string("H9r"), "Read error !"},
        {"a wrong magic", wrongMagic + triangleFrame(0, 1, 2), "Format error !"},
        {"a magic in the wrong byte order", std::string("\0r9H", 4), "Format error !"},
        {"only the magic", header(1).substr(0, 4), "Read error !"},
        {"half a frame count", header(1).substr(0, 6), "Read error !"},
        {"no frames", header(0, triangleFrame(0, 1, 2)), "No frames !"},
        {"only a vertex count", header(1, frameWithCounts(3, 1, 0).substr(0, 4)), "Read error !"},
        {"a face index equal to the vertex count", header(1, triangleFrame(0, 3, 2)), "Faces out of range, model is fucked!"},
        {"a face index of 2^32 - 1", header(1, triangleFrame(0, 1, 0xFFFFFFFFu)), "Faces out of range, model is fucked!"},
        {"a bad face before a cut frame", header(2, triangleFrame(2, 1, 7) + triangleFrame(0, 1, 2).substr(0, 20)),
         "Faces out of range, model is fucked!"},
        {"a bad face in the second frame", header(2, triangleFrame(0, 1, 2) + triangleFrame(0, 1, 3)),
         "Faces out of range, model is fucked!"},
        {"faces without vertices", header(1, frameWithCounts(0, 1, 12)), "Faces out of range, model is fucked!"},
        {"fewer frames than counted", header(3, triangleFrame(0, 1, 2) + triangleFrame(0, 1, 2)), "Read error !"},
        // Counts near 2^32: each must fit the bytes that are left.
        {"2^32 - 1 frames", header(0xFFFFFFFFu, triangleFrame(0, 1, 2)), "Read error !"},
        {"2^31 frames", header(0x80000000u, triangleFrame(0, 1, 2)), "Read error !"},
        {"2^32 - 1 vertices", header(1, frameWithCounts(0xFFFFFFFFu, 0, 64)), "Read error !"},
        {"2^32 - 1 faces", header(1, frameWithCounts(3, 0xFFFFFFFFu, 3 * 20 + 64)), "Read error !"},
        {"2^31 vertices and 2^31 faces", header(1, frameWithCounts(0x80000000u, 0x80000000u, 64)), "Read error !"},
        // 0x0CCCCCCD x 20 and 0x15555556 x 12 wrap to 4 and 8 in 32 bits.
        {"vertices whose size wraps in 32 bits", header(1, frameWithCounts(0x0CCCCCCDu, 0, 4)), "Read error !"},
        {"faces whose size wraps in 32 bits", header(1, frameWithCounts(0, 0x15555556u, 8)), "Read error !"},
        {"a second frame with huge counts", header(2, triangleFrame(0, 1, 2) + frameWithCounts(0xFFFFFFF0u, 0xFFFFFFF0u, 16)),
         "Read error !"},
    };
    for (const Case& c : cases) expectFatalBytes(c.bytes, c.message, c.what);
}

TEST_F(AnimModelReader, AFileCutAtAnyLengthIsAReadError) {
    // All indices in this model are valid, so no cut can fail on a face first. Cuts inside the
    // first four bytes must also count as short data, not as a wrong format.
    const std::string whole = modelwrite::modelBytes(twoFrames());
    for (size_t length = 0; length < whole.size(); ++length)
        expectFatalBytes(whole.substr(0, length), "Read error !", "cut at " + std::to_string(length));
    // The whole file loads and gives back every block.
    ChildEnd end = runInChild([&whole] { delete parseExact(whole); }, true);
    EXPECT_EQ(end.status, 0) << end.report;
}

// ---------------------------------------------------------------- frames

TEST_F(AnimModelReader, FrameSelectionDropsTheSignAndWrapsByTheFrameCount) {
    // Only the number of frames matters here, so four copies of one frame do.
    std::vector<Frame> frames(4, twoFrames()[0]);
    ModelPtr model = parse(modelwrite::modelBytes(frames));
    const float inf = std::numeric_limits<float>::infinity();
    // The sign goes first, then the fraction, then the remainder by 4: -9.2 becomes 9.2, 9 and 1.
    // The float nearest to 16777219 is 16777220, a multiple of 4, hence 0. Values such as 3e38 do
    // not fit an int, and NaN and the infinities have no remainder, so those last three must
    // select frame 0.
    const std::pair<float, int> cases[] = {
        {0, 0},     {0.999f, 0}, {1, 1},    {3.7f, 3},   {-3.7f, 3}, {-0.5f, 0},    {4, 0},   {9.2f, 1},
        {-9.2f, 1}, {-6, 2},     {1e9f, 0}, {-1e9f, 0},  {1e9f + 64, 0}, {3e38f, 0}, {16777219.0f, 0},
        {std::nanf(""), 0}, {inf, 0}, {-inf, 0},
    };
    for (const auto& c : cases) {
        // Starting from frame 2 exposes a call that leaves the selection alone, since all but one
        // of the cases expect another frame.
        model->currentFrame = 2;
        model->setFrame(c.first);
        EXPECT_EQ(model->currentFrame, c.second) << c.first;
    }
}

// ---------------------------------------------------------------- drawing

namespace {

class AnimModelDraw : public ::testing::Test {
protected:
    // The driver member is built before SetUp runs, so a GL context exists for these calls.
    // Texture, blending, culling and depth test are off, so a pixel is red exactly where a
    // triangle covers it.
    void SetUp() override {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glDisable(GL_TEXTURE_2D);
        glDisable(GL_LIGHTING);
        glDisable(GL_BLEND);
        glDisable(GL_CULL_FACE);
        glDisable(GL_DEPTH_TEST);
        glColor3f(1, 0, 0);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        // Four units across 64 pixels make 16 pixels to a unit, the scale that red() relies on.
        glOrtho(-2, 2, -2, 2, -10, 10);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
    }
    // Frame 0 covers x -1.5..-0.5, frame 1 x 0.5..1.5 (with an extra
    // vertex); both span y -1..1 and face +z.
    static std::vector<Frame> sides() {
        Frame left;
        left.points = {{-1.5f, -1, 0}, {-0.5f, -1, 0}, {-0.5f, 1, 0}, {-1.5f, 1, 0}};
        left.faces = {{0, 1, 2}, {0, 2, 3}};
        Frame right;
        // The extra vertex lies outside the view and shifts the face indices by one, so drawing
        // this frame with the other frame's arrays or vertex count would show.
        right.points = {{9, 9, 9}, {0.5f, -1, 0}, {1.5f, -1, 0}, {1.5f, 1, 0}, {0.5f, 1, 0}};
        right.faces = {{1, 2, 3}, {1, 3, 4}};
        return {left, right};
    }
    // Takes model coordinates from -2 up to but not including 2: (-1, 0) reads pixel (16, 32). No
    // flip is needed, as GL counts rows from the bottom.
    static int red(float x, float y) {
        unsigned char rgba[4];
        glReadPixels(static_cast<int>((x + 2) * 16), static_cast<int>((y + 2) * 16), 1, 1, GL_RGBA, GL_UNSIGNED_BYTE,
                     rgba);
        return rgba[0];
    }

    ScopedTempDir dir_;
    OffscreenDriver driver_{64, 64};
};

}  // namespace

TEST_F(AnimModelDraw, DrawsTheSelectedFrameWithOrWithoutTheArrayLock) {
    ModelPtr model = parse(modelwrite::modelBytes(sides()));
    // These entry points are globals shared with other tests, so they are kept here and put back
    // at the end. A null pointer stands for a driver without the extension.
    const auto lock = ext::glLockArraysEXT;
    const auto unlock = ext::glUnlockArraysEXT;
    for (bool withLock : {true, false}) {
        SCOPED_TRACE(withLock ? "locked" : "unlocked");
        ext::glLockArraysEXT = withLock ? lock : nullptr;
        ext::glUnlockArraysEXT = withLock ? unlock : nullptr;
        for (int frame : {0, 1}) {
            glClear(GL_COLOR_BUFFER_BIT);
            model->setFrame(static_cast<float>(frame));
            model->draw();
            const float shown = frame == 0 ? -1.0f : 1.0f;
            EXPECT_EQ(red(shown, 0), 255) << frame;
            // The diagonal of the square runs from lower left to upper right, so this probe lies
            // in the second triangle and the next one in the first. Losing either triangle fails a
            // check.
            EXPECT_EQ(red(shown - 0.4f, 0.9f), 255) << frame;
            EXPECT_EQ(red(shown + 0.4f, -0.9f), 255) << frame;
            // The other frame's place, the gap between the two and the strip above y = 1 must all
            // keep the clear colour.
            EXPECT_EQ(red(-shown, 0), 0) << frame;
            EXPECT_EQ(red(0, 0), 0) << frame;
            EXPECT_EQ(red(shown, 1.2f), 0) << frame;
            // Arrays left enabled would make later drawing read through pointers into a model that
            // may be gone by then.
            EXPECT_FALSE(glIsEnabled(GL_VERTEX_ARRAY));
            EXPECT_FALSE(glIsEnabled(GL_NORMAL_ARRAY));
            EXPECT_FALSE(glIsEnabled(GL_TEXTURE_COORD_ARRAY));
            EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        }
    }
    ext::glLockArraysEXT = lock;
    ext::glUnlockArraysEXT = unlock;
}

TEST_F(AnimModelDraw, EveryVertexGetsItsNormal) {
    // Lit head-on by a white directional light with no ambient term, a face
    // whose every vertex has the normal (0, 0, 1) is evenly full red.
    ModelPtr model = parse(modelwrite::modelBytes(sides()));
    const GLfloat none[] = {0, 0, 0, 1};
    const GLfloat white[] = {1, 1, 1, 1};
    // The fourth value 0 makes this a direction, not a place. GL transforms it by the modelview
    // matrix current at the glLightfv call, which SetUp left as the identity.
    const GLfloat fromFront[] = {0, 0, 1, 0};
    const GLfloat redDiffuse[] = {1, 0, 0, 1};
    // GL starts with a global ambient light of 0.2, which would brighten the face whatever its
    // normals are.
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, none);
    glLightfv(GL_LIGHT0, GL_AMBIENT, none);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
    glLightfv(GL_LIGHT0, GL_POSITION, fromFront);
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, none);
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, redDiffuse);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, none);
    glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, none);
    glEnable(GL_LIGHT0);
    glEnable(GL_LIGHTING);
    // Frame 1 has five vertices and its faces use 1 to 4, so normals that are shifted or cut short
    // at four would darken a corner.
    model->setFrame(1);
    model->draw();
    glDisable(GL_LIGHTING);
    glDisable(GL_LIGHT0);
    // Lighting is worked out at the vertices and blended between them, so the samples sit close to
    // the corners, where one wrong normal shows most. The limit of 250 leaves room for rounding.
    for (float x : {0.55f, 1.0f, 1.45f})
        for (float y : {-0.95f, 0.0f, 0.95f}) EXPECT_GE(red(x, y), 250) << x << ", " << y;
}

TEST_F(AnimModelDraw, AnEmptyFrameDrawsNothing) {
    std::vector<Frame> frames = sides();
    frames[0] = Frame();
    ModelPtr model = parse(modelwrite::modelBytes(frames));
    // No setFrame call is needed, since a parsed model starts at frame 0, the emptied one. Frame 1
    // still has faces, so the second pixel check shows that it is not drawn instead.
    model->draw();
    EXPECT_EQ(red(-1, 0), 0);
    EXPECT_EQ(red(1, 0), 0);
    EXPECT_FALSE(glIsEnabled(GL_VERTEX_ARRAY));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}
