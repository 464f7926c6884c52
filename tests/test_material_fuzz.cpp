// Fuzz-style tests of material scripts and frame lists: mutated scripts go
// through the readers in child processes (a fatal error is fine, a memory
// fault, hang or leak is not), written blocks of random settings read back
// stably, and frame choice stays inside the frame list for any time.
// Meant to run under AddressSanitizer too.
#include <gtest/gtest.h>


#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "diag/misc.h"
#include "material/material.h"
#include "script/material_script.h"
#include "script/parse.h"
#include "support/fuzz_support.h"
#include "support/test_util.h"

// A sanitizer report ends a child with this status, which a fatal error (1)
// or a clean end (0) never gives.
extern "C" const char* __asan_default_options() { return "exitcode=86"; }
extern "C" const char* __ubsan_default_options() { return "exitcode=86"; }

using qvtest::printable;
using qvtest::readFile;
using qvtest::ScopedTempDir;
using qvtest::writeFile;

namespace {

const char* const kScriptSeeds[] = {
    "// scene materials\n"
    "{ \"MatName\" \"<Mat>\" \"Textured\" \"<1>\" \"BaseName\" \"<maps\\wall.jpg>\" \"EnvMapped\" \"<1>\"\n"
    "  \"EnviName\" \"<sky.gif>\" \"Repeat\" \"<1>\" \"MipMap\" \"<0>\" \"WireFrame\" \"<0>\" \"EnvADD\" \"<1>\"\n"
    "  \"Ambient\" \"<0.1 0.2 0.3>\" \"Diffuse\" \"<1 1 1>\" \"Specular\" \"<0 0 0>\" \"Alpha\" \"<0.5>\"\n"
    "  \"SourceAlpha\" \"<GL_SRC_ALPHA>\" \"DestAlpha\" \"<GL_ONE>\" \"AlphaCalc\" \"<TEX_STENCIL>\"\n"
    "  \"AnimType\" \"<TEX_ANIM_SINE>\" \"Animated\" \"<1>\" \"BaseScale\" \"<0 0 0>\" \"BaseRotAxis\" \"<0 0 1>\"\n"
    "  \"BaseRotAngle\" \"<1.5>\" \"DeltaTrans\" \"<1 0 0>\" \"FrameFactor\" \"<0.25>\" }\n"
    "{ \"MatName\" \"<Other>\" \"SourceAlpha\" \"<GL_ONE>\" \"DestAlpha\" \"<GL_ZERO>\" \"AlphaCalc\" \"<TEX_SOLID>\" }\n",
    "{ \"MatName\" \"<>\" { \"MatName\" \"<Mat>\" } \"SourceAlpha\" \"<GL_DST_COLOR>\" \"DestAlpha\"\n"
    "  \"<GL_SRC_COLOR>\" \"AlphaCalc\" \"<TEX_CLRBLEND1>\" // comment }\n \"Alpha\" \"<2>\" }",
};

const char* const kFrameListSeeds[] = {
    "{ \"MatFrames\" \"<3>\" \"Frame0\" \"<a.gif>\" \"Frame1\" \"<b c.jpg>\" \"Frame2\" \"<>\" }",
    "// water\n{\n \"MatFrames\" \"<1.5>\"\n \"Frame0\" \"<DATA\\W0.PNG>\"\n \"Frame1\" \"<DATA\\W1.PNG>\"\n}\n{ }",
};

const std::vector<std::string> kTokens = {
    "{", "}", "\"", "<", ">", "\"<", ">\"", "//", "\n", " ", "0", "1", "-", ".", "e", "nan", "inf", "1e39",
    "\"MatName\" \"<Mat>\"", "\"Textured\" \"<1>\"", "\"EnvMapped\" \"<1>\"", "\"Animated\" \"<1>\"",
    "\"SourceAlpha\" \"<GL_ONE>\"", "\"DestAlpha\" \"<GL_SRC_COLOR>\"", "\"AlphaCalc\" \"<TEX_SOLID>\"",
    "\"AnimType\" \"<TEX_ANIM_LINEAR>\"", "\"MatFrames\" \"<2048>\"", "\"MatFrames\" \"<4000>\"",
    "\"Frame1\" \"<x.bmp>\"", "\"BaseName\" \"<", "GL_SRC_ALPHA", "TEX_STENCIL",
};


// Reads the script for several names, then applies and appends it the way
// scenes and effects do.
void readScript(const char* file) {
    for (const char* name : {"", "Mat", "Other"}) {
        MaterialSettings settings = MaterialSettings();
        Parser::readMaterialScript(file, name, settings);
    }
    Material* material = new (__LINE__, "test") Material();
    std::snprintf(material->name, sizeof material->name, "Mat");
    material->applyScript(file, Material::kApply);
    material->applyScript(file, Material::kAppendIfMissing);
    delete material;
}

void readFrames(const char* file) {
    int count = 0;
    char** names = Parser::readFrameList(file, count);
    for (int i = 0; i < count; ++i) trackedFree(names[i], __LINE__, "test");
    if (names) trackedFree(names, __LINE__, "test");
}

float randomFloat(std::mt19937& random) {
    switch (random() % 4) {
        case 0: return static_cast<float>(random() % 2001) / 1000.0f - 1.0f;
        case 1: return static_cast<float>(random() % 200001) - 100000.0f;
        case 2: {
            std::uint32_t bits = static_cast<std::uint32_t>(random());
            float value;
            std::memcpy(&value, &bits, sizeof value);
            return value;  // any pattern: tiny, huge, infinite, not a number
        }
        default: return static_cast<float>(random() % 5) * 0.25f;
    }
}

Vector3 randomVector(std::mt19937& random) { return {randomFloat(random), randomFloat(random), randomFloat(random)}; }

// Characters a name can hold and still read back: no quotes, angle
// brackets, braces, slashes or line feeds.
void randomName(char* field, size_t size, std::mt19937& random) {
    static const char alphabet[] = "abcXYZ019 _#.-\\()";
    size_t length = random() % size;
    for (size_t i = 0; i < length; ++i) field[i] = alphabet[random() % (sizeof alphabet - 1)];
    field[length] = '\0';
}

MaterialSettings randomSettings(std::mt19937& random) {
    MaterialSettings s = MaterialSettings();
    randomName(s.name, sizeof s.name, random);
    randomName(s.baseName, sizeof s.baseName, random);
    randomName(s.envName, sizeof s.envName, random);
    int* switches[] = {&s.textured, &s.envMapped, &s.repeat, &s.mipMap, &s.wireFrame, &s.animated, &s.envAdd};
    for (int* flag : switches) *flag = static_cast<int>(random() % 3);  // 2 is written as off
    s.ambient = randomVector(random);
    s.diffuse = randomVector(random);
    s.specular = randomVector(random);
    s.alpha = randomFloat(random);
    s.sourceBlend = static_cast<GLenum>(random() % 3 ? 0x0300 + random() % 10 : random() % 3);
    s.destBlend = static_cast<GLenum>(random() % 3 ? 0x0300 + random() % 10 : random() % 3);
    s.alphaCalc = static_cast<int>(random() % 5) - 1;
    s.textureWidth = static_cast<int>(random());
    s.animType = static_cast<int>(random() % 4);
    s.baseRotAngle = randomFloat(random);
    s.baseRotAxis = randomVector(random);
    s.deltaRotAngle = randomFloat(random);
    s.deltaRotAxis = randomVector(random);
    s.baseScale = randomVector(random);
    s.deltaScale = randomVector(random);
    s.baseTrans = randomVector(random);
    s.deltaTrans = randomVector(random);
    s.frameFactor = randomFloat(random);
    return s;
}

class MaterialFuzzTest : public ::testing::Test {
protected:
    ScopedTempDir dir;
};

}  // namespace

TEST_F(MaterialFuzzTest, MutatedScriptsAndFrameListsStayInBounds) {
    constexpr int kInputs = 800;
    int ends[2] = {0, 0};  // children that ended cleanly, and with a fatal error
    for (int input = 0; input < kInputs; ++input) {
        std::mt19937 random(5000u + static_cast<unsigned>(input));
        bool frameList = input % 3 == 0;
        std::string seed = frameList ? kFrameListSeeds[random() % 2] : kScriptSeeds[random() % 2];
        std::string text = qvtest::mutateText(seed, random, kTokens, 24, 48);
        writeFile("fuzz.txt", text);
        qvtest::ChildEnd end = qvtest::runInChild(
            [&] {
                if (frameList)
                    readFrames("fuzz.txt");
                else
                    readScript("fuzz.txt");
            },
            true);
        ASSERT_NE(end.status, -1) << "input " << input << ": " << printable(text) << "\n" << end.report;
        ++ends[end.status];
    }
    // Both outcomes are common, so the inputs reach past the first failure.
    EXPECT_GT(ends[0], kInputs / 10);
    EXPECT_GT(ends[1], kInputs / 10);
}

TEST_F(MaterialFuzzTest, WrittenBlocksOfRandomSettingsReadBackStably) {
    for (int input = 0; input < 400; ++input) {
        std::mt19937 random(9000u + static_cast<unsigned>(input));
        MaterialSettings original = randomSettings(random);
        // Written and read back, the record is settled: writing it again
        // and reading that gives the same text and the same record.
        std::remove("a.tex");
        std::remove("b.tex");
        std::remove("c.tex");
        appendMaterialBlock("a.tex", original);
        MaterialSettings once = MaterialSettings();
        ASSERT_EQ(Parser::readMaterialScript("a.tex", original.name, once), 1) << readFile("a.tex");
        appendMaterialBlock("b.tex", once);
        MaterialSettings twice = MaterialSettings();
        ASSERT_EQ(Parser::readMaterialScript("b.tex", original.name, twice), 1) << readFile("b.tex");
        appendMaterialBlock("c.tex", twice);
        ASSERT_EQ(readFile("c.tex"), readFile("b.tex")) << "input " << input;
        ASSERT_EQ(std::memcmp(&once, &twice, sizeof once), 0) << "input " << input;
        ASSERT_TRUE(once.alpha > 0.0f && once.alpha <= 1.0f) << once.alpha;
        for (float c : {once.ambient.x, once.diffuse.y, once.specular.z}) ASSERT_TRUE(c >= 0.0f && c <= 1.0f) << c;
    }
}

TEST_F(MaterialFuzzTest, FrameChoiceStaysInTheList) {
    std::mt19937 random(77);
    for (int input = 0; input < 20000; ++input) {
        Material* m = new (__LINE__, "test") Material();
        int count = 1 + static_cast<int>(random() % 2048);
        m->baseFrames = trackedArray<GLuint>(count, __LINE__, "test");
        for (int i = 0; i < count; ++i) m->baseFrames[i] = static_cast<GLuint>(i + 1);
        m->baseFrameCount = count;
        m->baseAnimated = 1;
        m->textured = 1;
        m->animType = static_cast<int>(random() % 4);
        m->frameFactor = randomFloat(random);
        float time = randomFloat(random);
        m->updateFrames(time);
        ASSERT_GE(m->baseTexture, 1u) << "factor " << m->frameFactor << " time " << time;
        ASSERT_LE(m->baseTexture, static_cast<GLuint>(count)) << "factor " << m->frameFactor << " time " << time;
        // Given back by hand: no texture manager runs here.
        trackedFree(m->baseFrames, __LINE__, "test");
        m->baseFrames = nullptr;
        m->baseAnimated = 0;
        m->baseTexture = 0;
        delete m;
    }
}
