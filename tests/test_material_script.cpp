// Tests of material scripts: the texinfo round trip of a scene's materials
// with the exact block text, the rules by which blocks apply, the failure
// checks, and ".ANI" frame lists.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "diag/misc.h"
#include "material/material.h"
#include "script/material_script.h"
#include "script/parse.h"
#include "support/test_util.h"

using qvtest::fileExists;
using qvtest::makeDirs;
using qvtest::readFile;
using qvtest::ScopedTempDir;
using qvtest::writeFile;

namespace {

// A block that applies cleanly: the three required keys plus `extra`.
std::string block(const std::string& name, const std::string& extra = "") {
    // Optional keys are absent unless extra gives them, so a case sees the reader's default for
    // each one it leaves out. BlocksApplyByNameAndStartFromZero repeats these three required
    // values in its expected record; change both together.
    return "{\n \"MatName\" \"<" + name +
           ">\"\n \"SourceAlpha\" \"<GL_SRC_ALPHA>\" \"DestAlpha\" \"<GL_ONE>\" \"AlphaCalc\" \"<TEX_SOLID>\"\n " +
           extra + "\n}\n";
}

// The caller owns the material and must delete it. A name longer than the field is cut, and stays
// terminated.
Material* newMaterial(const char* name) {
    Material* m = new (__LINE__, "test") Material();
    std::snprintf(m->name, sizeof m->name, "%s", name);
    return m;
}

// Both macros use the names actual, expected and what of the function around them, so they work
// only where these exist. The comparison is exact, also for floats, and #field puts the field's
// name into the failure message.
#define EXPECT_FIELD(field) EXPECT_EQ(actual.field, expected.field) << what << ": " #field
#define EXPECT_VECTOR(field)                     \
    do {                                         \
        EXPECT_FIELD(field.x);                   \
        EXPECT_FIELD(field.y);                   \
        EXPECT_FIELD(field.z);                   \
    } while (0)

// Compares field by field, so padding and bytes behind a name's terminator do not matter. A field
// added to MaterialSettings goes unchecked until it is listed here too. A Material can be passed
// as well, since it converts to its settings.
void expectSettings(const MaterialSettings& actual, const MaterialSettings& expected, const std::string& what) {
    EXPECT_STREQ(actual.name, expected.name) << what;
    EXPECT_STREQ(actual.baseName, expected.baseName) << what;
    EXPECT_STREQ(actual.envName, expected.envName) << what;
    EXPECT_FIELD(textured);
    EXPECT_FIELD(envMapped);
    EXPECT_FIELD(repeat);
    EXPECT_FIELD(mipMap);
    EXPECT_FIELD(wireFrame);
    EXPECT_FIELD(animated);
    EXPECT_FIELD(envAdd);
    EXPECT_VECTOR(ambient);
    EXPECT_VECTOR(diffuse);
    EXPECT_VECTOR(specular);
    EXPECT_FIELD(alpha);
    EXPECT_FIELD(sourceBlend);
    EXPECT_FIELD(destBlend);
    EXPECT_FIELD(alphaCalc);
    EXPECT_FIELD(textureWidth);
    EXPECT_FIELD(textureHeight);
    EXPECT_FIELD(animType);
    EXPECT_FIELD(baseRotAngle);
    EXPECT_VECTOR(baseRotAxis);
    EXPECT_FIELD(deltaRotAngle);
    EXPECT_VECTOR(deltaRotAxis);
    EXPECT_VECTOR(baseScale);
    EXPECT_VECTOR(deltaScale);
    EXPECT_VECTOR(baseTrans);
    EXPECT_VECTOR(deltaTrans);
    EXPECT_FIELD(frameFactor);
}

// Every field set to something a read must overwrite.
MaterialSettings sentinel() {
    MaterialSettings s;
    // Each int becomes 1094795585 and each float about 12.08, values that no case expects, so a
    // field the reader forgets to set shows up in the comparison.
    std::memset(&s, 0x41, sizeof s);
    // The fill leaves no zero byte, so without these terminators a string comparison would run
    // past the end of a name.
    s.name[sizeof s.name - 1] = s.baseName[sizeof s.baseName - 1] = s.envName[sizeof s.envName - 1] = '\0';
    return s;
}

class MaterialScriptTest : public ::testing::Test {
protected:
    ScopedTempDir dir;
};

// The text makeDefault's material must produce, down to the two blanks that end most lines.
// Switches that are off have no line at all, and the texture names are missing along with Textured
// and EnvMapped; numbers carry six decimals.
const char* const kDefaultBlock =
    "\n\n { "
    "\n \"MatName\"     \"<__DUMMY_DUMMY__>\"  "
    "\n \"Repeat\"      \"<1>\"  "
    "\n \"MipMap\"      \"<1>\"  "
    "\n \"Ambient\"     \"<0.100000 0.100000 0.100000>\"  "
    "\n \"Diffuse\"     \"<0.500000 0.500000 0.500000>\"  "
    "\n \"Specular\"    \"<0.700000 0.700000 0.700000>\"  "
    "\n \"Alpha\"       \"<1.000000>\"  "
    "\n \"SourceAlpha\" \"<GL_SRC_ALPHA>\"  "
    "\n \"DestAlpha\"   \"<GL_ONE_MINUS_SRC_ALPHA>\"  "
    "\n \"AlphaCalc\"   \"<TEX_SOLID>\"  "
    "\n \"AnimType\"    \"<TEX_ANIM_LINEAR>\"  "
    "\n"
    "\n \"BaseRotAxis\"    \"<0.000000 0.000000 0.000000>\"  "
    "\n \"BaseRotAngle\"   \"<0.000000>\"  "
    "\n \"DeltaRotAxis\"   \"<0.000000 0.000000 0.000000>\"  "
    "\n \"DeltaRotAngle\"  \"<0.000000>\"  "
    "\n \"BaseScale\"      \"<0.000000 0.000000 0.000000>\"  "
    "\n \"DeltaScale\"     \"<0.000000 0.000000 0.000000>\"  "
    "\n \"BaseTrans\"      \"<0.000000 0.000000 0.000000>\"  "
    "\n \"DeltaTrans\"     \"<0.000000 0.000000 0.000000>\"  "
    "\n \"FrameFactor\"    \"<0.000000>\"  "
    "\n } \n\n";

// The text for makeChrome's values; the two must change together. Repeat and MipMap are off and so
// absent, while EnviName is written although empty, because EnvMapped is on. The 256 by 128
// texture size has no key and is lost on reading back.
const char* const kChromeBlock =
    "\n\n { "
    "\n \"MatName\"     \"<Chrome #2>\"  "
    "\n \"BaseName\"    \"<maps\\metal.jpg>\"  "
    "\n \"Textured\"    \"<1>\"  "
    "\n \"EnviName\"    \"<>\"  "
    "\n \"EnvMapped\"   \"<1>\"  "
    "\n \"WireFrame\"   \"<1>\"  "
    "\n \"Animated\"    \"<1>\"  "
    "\n \"EnvADD\"      \"<1>\"  "
    "\n \"Ambient\"     \"<0.250000 0.500000 0.750000>\"  "
    "\n \"Diffuse\"     \"<1.000000 0.000000 0.125000>\"  "
    "\n \"Specular\"    \"<0.000000 0.000000 0.000000>\"  "
    "\n \"Alpha\"       \"<0.500000>\"  "
    "\n \"SourceAlpha\" \"<GL_SRC_ALPHA_SATURATE>\"  "
    "\n \"DestAlpha\"   \"<GL_ONE_MINUS_SRC_COLOR>\"  "
    "\n \"AlphaCalc\"   \"<TEX_CLRBLEND1>\"  "
    "\n \"AnimType\"    \"<TEX_ANIM_SINE>\"  "
    "\n"
    "\n \"BaseRotAxis\"    \"<0.000000 0.000000 1.000000>\"  "
    "\n \"BaseRotAngle\"   \"<-1.500000>\"  "
    "\n \"DeltaRotAxis\"   \"<0.500000 0.000000 0.000000>\"  "
    "\n \"DeltaRotAngle\"  \"<0.031250>\"  "
    "\n \"BaseScale\"      \"<2.000000 2.000000 1.000000>\"  "
    "\n \"DeltaScale\"     \"<0.000000 -0.250000 0.000000>\"  "
    "\n \"BaseTrans\"      \"<0.125000 0.000000 0.000000>\"  "
    "\n \"DeltaTrans\"     \"<0.000000 0.000000 4.000000>\"  "
    "\n \"FrameFactor\"    \"<0.062500>\"  "
    "\n } \n\n";

// The fractions are sums of powers of two that fit in six decimals, such as 0.03125 written as
// 0.031250, so they survive the round trip exactly. The specular colour and the environment name
// are not set and keep the values of the material passed in.
void makeChrome(Material& m) {
    std::snprintf(m.name, sizeof m.name, "Chrome #2");
    std::snprintf(m.baseName, sizeof m.baseName, "maps\\metal.jpg");
    m.textured = m.envMapped = m.wireFrame = m.animated = m.envAdd = 1;
    m.repeat = m.mipMap = 0;
    m.ambient = {0.25f, 0.5f, 0.75f};
    m.diffuse = {1.0f, 0.0f, 0.125f};
    m.alpha = 0.5f;
    m.sourceBlend = GL_SRC_ALPHA_SATURATE;
    m.destBlend = GL_ONE_MINUS_SRC_COLOR;
    m.alphaCalc = TEX_CLRBLEND1;
    m.textureWidth = 256;
    m.textureHeight = 128;
    m.animType = TEX_ANIM_SINE;
    m.baseRotAxis = {0, 0, 1};
    m.baseRotAngle = -1.5f;
    m.deltaRotAxis = {0.5f, 0, 0};
    m.deltaRotAngle = 0.03125f;
    m.baseScale = {2, 2, 1};
    m.deltaScale = {0, -0.25f, 0};
    m.baseTrans = {0.125f, 0, 0};
    m.deltaTrans = {0, 0, 4};
    m.frameFactor = 0.0625f;
}

// Values outside the tables and ranges, written as the defaults and read
// back through the clamping rules.
void makeOdd(Material& m) {
    std::snprintf(m.name, sizeof m.name, "odd");
    m.ambient = {2.0f, -1.0f, 0.5f};
    m.alpha = 0.0f;
    // Both blend factors are real GL constants but in the wrong role: the first is not accepted as
    // a source nor the second as a destination, so they come back as GL_SRC_ALPHA and
    // GL_ONE_MINUS_SRC_ALPHA.
    m.sourceBlend = GL_SRC_COLOR;
    m.destBlend = GL_DST_COLOR;
    m.alphaCalc = 5;
    m.animType = 9;
}

}  // namespace

// ---------------------------------------------------------------- round trip

TEST_F(MaterialScriptTest, SceneImportWritesOneBlockPerMaterialAndReadsThemBack) {
    makeDirs("data");
    const char* texinfo = "DATA/SCENE.TEX";  // resolved into the existing "data" folder
    std::vector<Material*> scene;
    scene.push_back(new (__LINE__, "test") Material());
    scene[0]->makeDefault();
    scene.push_back(new (__LINE__, "test") Material());
    makeChrome(*scene[1]);
    scene.push_back(new (__LINE__, "test") Material());
    makeOdd(*scene[2]);

    for (Material* m : scene) {
        // A result of 0 means that no block of this name was found, 1 that there was one. Append
        // also returns 0 when it has just added the block, so both calls give 0 on the first
        // import.
        EXPECT_EQ(m->applyScript(texinfo, Material::kApply), 0);
        EXPECT_EQ(m->applyScript(texinfo, Material::kAppendIfMissing), 0);
    }
    std::string written = readFile("data/SCENE.TEX");
    // The default block must start at offset 0. This is an assertion that stops the test because
    // the offsets used below are counted from the lengths of the first two blocks.
    ASSERT_EQ(written.find(kDefaultBlock), 0u) << written;
    EXPECT_EQ(written.substr(std::strlen(kDefaultBlock), std::strlen(kChromeBlock)), kChromeBlock);
    // The search starts behind the first two blocks, since the default block holds these same four
    // lines and would match in place of the odd material's.
    EXPECT_NE(written.find("\"SourceAlpha\" \"<GL_SRC_ALPHA>\"  \n \"DestAlpha\"   \"<GL_ONE_MINUS_SRC_ALPHA>\"  "
                           "\n \"AlphaCalc\"   \"<TEX_SOLID>\"  \n \"AnimType\"    \"<TEX_ANIM_LINEAR>\"",
                           std::strlen(kDefaultBlock) + std::strlen(kChromeBlock)),
              std::string::npos);

    // What each material reads back: no texture size, and out-of-table or
    // out-of-range values as their defaults.
    std::vector<MaterialSettings> expected;
    // Copies only the settings part of each material. The changes below then turn the values that
    // were written into those a reader should get.
    for (Material* m : scene) expected.push_back(*m);
    expected[0].animType = TEX_ANIM_LINEAR;
    expected[1].textureWidth = expected[1].textureHeight = 0;
    expected[2].ambient = {1.0f, 0.0f, 0.5f};
    expected[2].alpha = 1.0f;
    expected[2].sourceBlend = GL_SRC_ALPHA;
    expected[2].destBlend = GL_ONE_MINUS_SRC_ALPHA;
    expected[2].alphaCalc = TEX_SOLID;
    expected[2].animType = TEX_ANIM_LINEAR;

    // A second import: fresh materials find their blocks, nothing is appended.
    for (size_t i = 0; i < scene.size(); ++i) {
        // Only the name is carried over, so whatever else matches the expected record must have
        // come from the block in the file.
        Material* fresh = newMaterial(scene[i]->name);
        EXPECT_EQ(fresh->applyScript(texinfo, Material::kApply), 1);
        EXPECT_EQ(fresh->applyScript(texinfo, Material::kAppendIfMissing), 1);
        expectSettings(*fresh, expected[i], scene[i]->name);
        delete fresh;
        // Deleted last, because the name of the old material is still used above to find the block
        // and to label failures.
        delete scene[i];
    }
    EXPECT_EQ(readFile("data/SCENE.TEX"), written);
}

// A texinfo file that is not completed (here because completion writes no
// files, as in a check) keeps its new blocks for the run: every later read
// finds them behind the file's own text, as if they had been written, and
// the file is left as it was.
TEST_F(MaterialScriptTest, BlocksNotWrittenAreReadBackForTheRun) {
    writeFile("kept.tex", block("Own", "\"Alpha\" \"<0.25>\""));
    const std::string own = readFile("kept.tex");
    // This switch outlives the call and would affect later tests in the same process. Only EXPECT
    // checks, which do not leave the function, stand between here and the line that turns it on
    // again.
    setTexinfoCompletion(false);
    Material* chrome = newMaterial("");
    makeChrome(*chrome);
    // With both modes in one call the result is that of the apply step: 0, as the file has no such
    // block yet. The new block is then kept in memory instead of being written.
    EXPECT_EQ(chrome->applyScript("kept.tex", Material::kApply | Material::kAppendIfMissing), 0);
    Material* odd = newMaterial("");
    makeOdd(*odd);
    EXPECT_EQ(odd->applyScript("kept.tex", Material::kApply | Material::kAppendIfMissing), 0);
    setTexinfoCompletion(true);
    EXPECT_EQ(readFile("kept.tex"), own);

    MaterialSettings expected = *chrome;
    expected.textureWidth = expected.textureHeight = 0;
    // The order mixes kept blocks with the file's own, so a lookup must search both. "Chrome #2"
    // is compared in full, "Own" by its alpha alone, and "odd" only has to be found.
    for (const char* name : {"Chrome #2", "Own", "odd"}) {
        Material* fresh = newMaterial(name);
        EXPECT_EQ(fresh->applyScript("kept.tex", Material::kApply | Material::kAppendIfMissing), 1) << name;
        if (std::strcmp(name, "Chrome #2") == 0) expectSettings(*fresh, expected, name);
        if (std::strcmp(name, "Own") == 0) EXPECT_FLOAT_EQ(fresh->alpha, 0.25f);
        delete fresh;
    }
    // Completion is back on, yet the file stays as it was for the run: the
    // blocks made later follow the kept ones, in the order they were made.
    Material* third = newMaterial("third");
    // Not in the file or among the kept blocks, so it is added to the kept ones; the apply call
    // below finds it there, although the file's text is unchanged.
    third->applyScript("kept.tex", Material::kAppendIfMissing);
    EXPECT_EQ(readFile("kept.tex"), own);
    EXPECT_EQ(third->applyScript("kept.tex", Material::kApply), 1);
    const std::string log = readFile("program.log");
    // Equal first and last positions mean that the text occurs at most once. They are equal too
    // when it is absent, so the next check is needed to show that the message was logged.
    EXPECT_EQ(log.find("not completed"), log.rfind("not completed")) << "one line for the file: " << log;
    EXPECT_NE(log.find("kept.tex not completed: a check writes no file; its new blocks are used for this run only"),
              std::string::npos)
        << log;
    delete chrome;
    delete odd;
    delete third;
}

// Apply and append-if-missing in one call: the same file, results and
// settings as the two calls one after the other, on a first and a second
// import.
TEST_F(MaterialScriptTest, ApplyAndAppendInOneCallDoesWhatTheTwoCallsDo) {
    // Imports the same three materials twice, with fresh objects in each pass. The first pass
    // finds no file and gives three zeros, the second finds the blocks and gives three ones. Only
    // the apply result is recorded for the two-call form, because that is what the single call
    // returns.
    auto import = [](const char* texinfo, bool oneCall, std::vector<MaterialSettings>& settings) {
        std::vector<int> results;
        for (int pass = 0; pass < 2; ++pass) {
            Material* scene[3] = {newMaterial(""), newMaterial(""), newMaterial("")};
            scene[0]->makeDefault();
            makeChrome(*scene[1]);
            makeOdd(*scene[2]);
            for (Material* m : scene) {
                if (oneCall) {
                    results.push_back(m->applyScript(texinfo, Material::kApply | Material::kAppendIfMissing));
                } else {
                    results.push_back(m->applyScript(texinfo, Material::kApply));
                    m->applyScript(texinfo, Material::kAppendIfMissing);
                }
                // Copied before the material is deleted, after both steps have run, so a change
                // made by the append step would show as well.
                settings.push_back(*m);
                delete m;
            }
        }
        return results;
    };
    std::vector<MaterialSettings> twoCalls, oneCall;
    EXPECT_EQ(import("two.tex", false, twoCalls), (std::vector<int>{0, 0, 0, 1, 1, 1}));
    EXPECT_EQ(import("one.tex", true, oneCall), (std::vector<int>{0, 0, 0, 1, 1, 1}));
    EXPECT_EQ(readFile("one.tex"), readFile("two.tex"));
    ASSERT_EQ(oneCall.size(), twoCalls.size());
    for (size_t i = 0; i < oneCall.size(); ++i) expectSettings(oneCall[i], twoCalls[i], twoCalls[i].name);
}

// ---------------------------------------------------------------- apply rules

TEST_F(MaterialScriptTest, BlocksApplyByNameAndStartFromZero) {
    // The expected record is built from zero plus the values of block(), then changed by expect; a
    // null expect means that nothing more differs. The file is rewritten for each case.
    struct Case {
        const char* what;
        std::string script;
        const char* name;
        int result;
        std::function<void(MaterialSettings&)> expect;  // changes from an all-zero record
    };
    const Case cases[] = {
        {"the later block of a name wins; others are skipped unread, nested blocks too",
         block("Mat", "\"Alpha\" \"<0.25>\"") + "{ \"MatName\" \"<Other>\" \"Textured\" \"<1>\" " +
             block("Mat", "\"Alpha\" \"<0.75>\"") + "}" +
             block("Mat", "\"Alpha\" \"<0.5>\" \"Repeat\" \"<1>\"") + block("mat"),
         "Mat", 1,
         [](MaterialSettings& s) {
             // Of the four candidates, 0.25 is replaced by the later block, 0.75 is nested inside
             // the block for "Other" and skipped with it, and "mat" differs in case. That leaves
             // 0.5, together with the Repeat of the same block.
             s.alpha = 0.5f;
             s.repeat = 1;
         }},
        {"no name: the last block applies whatever its name, the name stays empty",
         block("First", "\"Alpha\" \"<0.25>\"") + block("Last", "\"Alpha\" \"<0.75>\""), "", 1,
         [](MaterialSettings& s) { s.alpha = 0.75f; }},
        {"a null name is no name", block("Only", "\"MipMap\" \"<1>\""), nullptr, 1,
         [](MaterialSettings& s) { s.mipMap = 1; }},
        {"alpha 0 means opaque", block("Mat", "\"Alpha\" \"<0>\""), "Mat", 1, nullptr},
        {"alpha above 1 means opaque", block("Mat", "\"Alpha\" \"<1.5>\""), "Mat", 1, nullptr},
        {"negative alpha means opaque", block("Mat", "\"Alpha\" \"<-0.5>\""), "Mat", 1, nullptr},
        {"malformed alpha means opaque", block("Mat", "\"Alpha\" \"<half>\""), "Mat", 1, nullptr},
        {"colours are clamped; a malformed one is black",
         block("Mat", "\"Ambient\" \"<2 -1 0.5>\" \"Diffuse\" \"<1 2>\" \"Specular\" \"<0.5 1.5 nan>\""), "Mat", 1,
         [](MaterialSettings& s) {
             // Each component is clamped on its own: 2 becomes 1 and -1 becomes 0, while nan
             // counts as 0. Diffuse has two numbers instead of three, so the whole colour stays
             // black.
             s.ambient = {1.0f, 0.0f, 0.5f};
             s.specular = {0.5f, 1.0f, 0.0f};
         }},
        {"texture names are read only when switched on",
         block("Mat", "\"BaseName\" \"<a.jpg>\" \"EnvMapped\" \"<1>\" \"EnviName\" \"< env.gif >\""), "Mat", 1,
         [](MaterialSettings& s) {
             // BaseName is ignored because Textured is missing. The blanks around the environment
             // name are part of it and are kept.
             s.envMapped = 1;
             std::snprintf(s.envName, sizeof s.envName, " env.gif ");
         }},
        {"texture names keep their first 255 characters",
         block("Mat", "\"Textured\" \"<1>\" \"BaseName\" \"<" + std::string(300, 'b') + ">\""), "Mat", 1,
         [](MaterialSettings& s) {
             // The expected record starts zeroed, so byte 255 is the terminator behind the 255
             // characters kept from the 300 in the script.
             s.textured = 1;
             std::memset(s.baseName, 'b', 255);
         }},
        {"animation keys are read only for animated materials",
         block("Mat", "\"BaseScale\" \"<2 2 2>\" \"BaseRotAngle\" \"<1>\" \"DeltaTrans\" \"<1 1 1>\" "
                      "\"FrameFactor\" \"<0.5>\" \"AnimType\" \"<TEX_ANIM_SINE>\""),
         "Mat", 1,
         [](MaterialSettings& s) {
             // FrameFactor and AnimType are read even without Animated. The base scale stays at
             // zero here; it becomes the unit scale only for animated materials.
             s.frameFactor = 0.5f;
             s.animType = TEX_ANIM_SINE;
         }},
        {"animated: a zero base scale is the unit scale",
         block("Mat", "\"Animated\" \"<1>\" \"BaseScale\" \"<0 0 0>\" \"BaseRotAxis\" \"<0 1 0>\" "
                      "\"BaseRotAngle\" \"<2>\" \"DeltaRotAxis\" \"<1 0 0>\" \"DeltaRotAngle\" \"<-1>\" "
                      "\"DeltaScale\" \"<1 2 3>\" \"BaseTrans\" \"<4 5 6>\" \"DeltaTrans\" \"<7 8 9>\""),
         "Mat", 1,
         [](MaterialSettings& s) {
             // Only the base scale gets special treatment. The other vectors and angles are taken
             // as written, with no clamping: -1 and 9 both come through.
             s.animated = 1;
             s.baseScale = {1, 1, 1};
             s.baseRotAxis = {0, 1, 0};
             s.baseRotAngle = 2;
             s.deltaRotAxis = {1, 0, 0};
             s.deltaRotAngle = -1;
             s.deltaScale = {1, 2, 3};
             s.baseTrans = {4, 5, 6};
             s.deltaTrans = {7, 8, 9};
         }},
        {"animated: an absent base scale is the unit scale", block("Mat", "\"Animated\" \"<1>\""), "Mat", 1,
         [](MaterialSettings& s) {
             s.animated = 1;
             s.baseScale = {1, 1, 1};
         }},
        {"a malformed flag is off", block("Mat", "\"Repeat\" \"<2>\" \"WireFrame\" \"<0x1>\""), "Mat", 1,
         [](MaterialSettings& s) { s.wireFrame = 1; }},
    };
    for (const Case& c : cases) {
        writeFile("mat.txt", c.script);
        // Starting from filled memory shows that a matching block sets the whole record, and does
        // not merely add to what was there.
        MaterialSettings settings = sentinel();
        ASSERT_EQ(Parser::readMaterialScript("mat.txt", c.name, settings), c.result) << c.what;
        MaterialSettings expected = MaterialSettings();
        // The record carries the name that was asked for, not the one in the block, so it is empty
        // when the last block is taken without a name.
        if (c.name) std::snprintf(expected.name, sizeof expected.name, "%s", c.name);
        expected.sourceBlend = GL_SRC_ALPHA;
        expected.destBlend = GL_ONE;
        expected.alphaCalc = TEX_SOLID;
        expected.animType = TEX_ANIM_LINEAR;
        // A block without an Alpha key reads as opaque, just like one that gives 0.
        expected.alpha = 1.0f;
        if (c.expect) c.expect(expected);
        expectSettings(settings, expected, c.what);
    }
}

TEST_F(MaterialScriptTest, NothingAppliesWithoutAMatchingBlock) {
    // The brace stands behind a comment mark, so this file has text but opens no block. A file
    // with no bytes at all is different: FailureChecks expects a fatal error for that.
    writeFile("empty-ish.txt", "no block // {\n");
    // Names are compared with case, so "MAT" does not serve for "Mat".
    writeFile("others.txt", block("Other") + block("MAT"));
    for (const char* file : {"missing.txt", "empty-ish.txt", "others.txt"}) {
        MaterialSettings settings = sentinel();
        EXPECT_EQ(Parser::readMaterialScript(file, "Mat", settings), 0) << file;
        MaterialSettings untouched = sentinel();
        // The comparison covers the whole record byte by byte, so a failed lookup may not clear it
        // or fill in defaults first.
        EXPECT_EQ(std::memcmp(&settings, &untouched, sizeof settings), 0) << file;
    }
}

TEST_F(MaterialScriptTest, ApplyModes) {
    writeFile("mat.txt", block("Mat", "\"Alpha\" \"<0.5>\""));
    const std::string original = readFile("mat.txt");

    // Apply: the block's settings replace the material's, its name stays.
    Material* m = newMaterial("Mat");
    EXPECT_EQ(m->applyScript("mat.txt", Material::kApply), 1);
    EXPECT_STREQ(m->name, "Mat");
    EXPECT_EQ(m->alpha, 0.5f);
    // A new material has Repeat on. The block does not mention it, and applying replaces the
    // settings as a whole, so it ends up off.
    EXPECT_EQ(m->repeat, 0);
    EXPECT_EQ(m->destBlend, static_cast<GLenum>(GL_ONE));

    // Append if missing, with a block present: neither material nor file change.
    Material* kept = newMaterial("Mat");
    // Differs from the 0.5 in the block, so an append that also applied the block would be
    // noticed.
    kept->alpha = 0.75f;
    EXPECT_EQ(kept->applyScript("mat.txt", Material::kAppendIfMissing), 1);
    EXPECT_EQ(kept->alpha, 0.75f);
    EXPECT_EQ(readFile("mat.txt"), original);

    // A material without a block: apply keeps its settings, append adds its block.
    Material* other = newMaterial("Other");
    other->alpha = 0.75f;
    EXPECT_EQ(other->applyScript("mat.txt", Material::kApply), 0);
    EXPECT_EQ(other->alpha, 0.75f);
    EXPECT_EQ(other->repeat, 1);
    EXPECT_EQ(other->applyScript("mat.txt", Material::kAppendIfMissing), 0);
    EXPECT_EQ(other->alpha, 0.75f);
    std::string appended = readFile("mat.txt");
    // The old text must survive as an exact prefix, and the next check requires the new block to
    // begin right where that text ended.
    ASSERT_EQ(appended.compare(0, original.size(), original), 0);
    EXPECT_EQ(appended.find("\n\n { \n \"MatName\"     \"<Other>\"  \n \"Repeat\"      \"<1>\"  "), original.size());

    // An effect's fresh material takes the last block; a missing file leaves
    // its defaults and creates nothing.
    Material* effect = new (__LINE__, "test") Material();
    writeFile("effect.txt", block("A", "\"Alpha\" \"<0.25>\"") + block("B", "\"Alpha\" \"<0.125>\""));
    // With an empty name the last block is used, here B with 0.125, and the material does not take
    // over the name B.
    EXPECT_EQ(effect->applyScript("effect.txt", Material::kApply), 1);
    EXPECT_EQ(effect->alpha, 0.125f);
    EXPECT_STREQ(effect->name, "");
    Material* plain = new (__LINE__, "test") Material();
    EXPECT_EQ(plain->applyScript("none.txt", Material::kApply), 0);
    EXPECT_FALSE(fileExists("none.txt"));
    EXPECT_EQ(plain->repeat, 1);
    EXPECT_EQ(plain->mipMap, 1);
    // Zero is the value of a new material. Had any block been read, alpha would be 1, so this also
    // shows that the settings were not passed through the reader's rules.
    EXPECT_EQ(plain->alpha, 0.0f);
    for (Material* each : {m, kept, other, effect, plain}) delete each;
}

// ---------------------------------------------------------------- failures

namespace {

// Runs in the child process of a death test. The exit with 0 tells a script that was read without
// error from a fatal error, which ends the child with 1 before this line is reached.
void readAndExit(const std::string& script, const char* name) {
    writeFile("bad.txt", script);
    MaterialSettings settings = MaterialSettings();
    Parser::readMaterialScript("bad.txt", name, settings);
    std::exit(0);
}

// `text` as a regular expression that matches it literally.
std::string literal(const std::string& text) {
    // Expected errors are matched as regular expressions, so characters with a meaning there get a
    // backslash: "a.b?" becomes "a\.b\?".
    std::string out;
    for (char c : text) {
        if (std::strchr("\\^$.|?*+()[]{}", c)) out += '\\';
        out += c;
    }
    return out;
}

// The number printed after "line" identifies the check that failed, not a place in the script: the
// scripts below are a few lines long, yet a missing key gives 895.
std::string tokenizerError(const char* message, int check) {
    return std::string("ERROR:  ") + message + " -- line " + std::to_string(check) + " ";
}

}  // namespace

TEST_F(MaterialScriptTest, FailureChecks) {
    const std::string required = " \"SourceAlpha\" \"<GL_ONE>\" \"DestAlpha\" \"<GL_ZERO>\" \"AlphaCalc\" \"<TEX_SOLID>\"";
    struct Case {
        const char* what;
        std::string script;
        std::string error;       // standard error of the reporter (a literal)
        const char* logged;      // the reporter's log line, or null
    };
    const std::string keyNotFound = tokenizerError("Parser::Key not found !", 895);
    // Each script spoils one thing in an otherwise valid block. GL_SRC_ALPHA_SATURATE, for
    // example, is accepted as a source factor in the chrome block but refused here as a
    // destination. The first case fails because a block's name is needed before the block can be
    // skipped.
    const Case cases[] = {
        {"a block without a name, even before the matching one", "{ \"Alpha\" \"<1>\" }" + block("Mat"), keyNotFound,
         nullptr},
        {"no source factor", "{ \"MatName\" \"<Mat>\" \"DestAlpha\" \"<GL_ONE>\" \"AlphaCalc\" \"<TEX_SOLID>\" }",
         keyNotFound, nullptr},
        {"no destination factor", "{ \"MatName\" \"<Mat>\" \"SourceAlpha\" \"<GL_ONE>\" \"AlphaCalc\" \"<TEX_SOLID>\" }",
         keyNotFound, nullptr},
        {"no alpha mode", "{ \"MatName\" \"<Mat>\" \"SourceAlpha\" \"<GL_ONE>\" \"DestAlpha\" \"<GL_ONE>\" }",
         keyNotFound, nullptr},
        {"textured without a base texture", "{ \"MatName\" \"<Mat>\" \"Textured\" \"<1>\"" + required + " }",
         keyNotFound, nullptr},
        {"source factor in lower case",
         "{ \"MatName\" \"<Mat>\" \"SourceAlpha\" \"<gl_one>\" \"DestAlpha\" \"<GL_ONE>\" \"AlphaCalc\" \"<TEX_SOLID>\" }",
         "ERROR: Bad value !", "ERROR: at parse 1669 : Bad value !"},
        {"source factor with a blank",
         "{ \"MatName\" \"<Mat>\" \"SourceAlpha\" \"< GL_ONE>\" \"DestAlpha\" \"<GL_ONE>\" \"AlphaCalc\" \"<TEX_SOLID>\" }",
         "ERROR: Bad value !", "ERROR: at parse 1669 : Bad value !"},
        {"a source-only factor as destination",
         "{ \"MatName\" \"<Mat>\" \"SourceAlpha\" \"<GL_ONE>\" \"DestAlpha\" \"<GL_SRC_ALPHA_SATURATE>\" "
         "\"AlphaCalc\" \"<TEX_SOLID>\" }",
         "ERROR: Bad value !", "ERROR: at parse 1683 : Bad value !"},
        {"unknown alpha mode",
         "{ \"MatName\" \"<Mat>\" \"SourceAlpha\" \"<GL_ONE>\" \"DestAlpha\" \"<GL_ONE>\" \"AlphaCalc\" \"<TEX_ALPHA>\" }",
         "ERROR: Bad value !", "ERROR: at parse 1692 : Bad value !"},
        {"unknown animation type", "{ \"MatName\" \"<Mat>\"" + required + " \"AnimType\" \"<sine>\" }",
         "ERROR: Bad value !", "ERROR: at parse 1702 : Bad value !"},
        {"empty file", "", tokenizerError("Parser::File read error !", 1583), nullptr},
    };
    for (const Case& c : cases) {
        // Removes the log of the case before, whose message is often the same text and would
        // satisfy the search below.
        std::remove("program.log");
        EXPECT_EXIT(readAndExit(c.script, "Mat"), ::testing::ExitedWithCode(1),
                    literal(c.error))
            << c.what;
        if (c.logged) {
            EXPECT_NE(readFile("program.log").find(c.logged), std::string::npos) << c.what;
        }
    }
    // A block for another material is skipped whole, however broken.
    EXPECT_EXIT(readAndExit("{ \"MatName\" \"<Other>\" \"SourceAlpha\" \"<x>\" }" + block("Mat"), "Mat"),
                ::testing::ExitedWithCode(0), "");
}

TEST_F(MaterialScriptTest, AppendFailuresAreFatal) {
    auto append = [](const char* file) {
        MaterialSettings settings = MaterialSettings();
        appendMaterialBlock(file, settings);
        std::exit(0);
    };
    EXPECT_EXIT(append("no/such/folder/scene.TEX"), ::testing::ExitedWithCode(1),
                "ERROR: Cannot open texinfo file for update !\n"
                "in no/such/folder/scene\\.TEX: cannot be opened for writing: No such file or directory\n");
    // Files may grow to 200 bytes: room for the message, not for the block.
    auto appendBeyondTheLimit = [&append]() {
        // By default this signal would kill the child at the limit. Ignored, it lets the write
        // fail with an error instead, which is what the code under test has to report. The limit
        // applies to the child only.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{200, 200};
        setrlimit(RLIMIT_FSIZE, &limit);
        append("full.TEX");
    };
    EXPECT_EXIT(appendBeyondTheLimit(), ::testing::ExitedWithCode(1), "ERROR: Cannot save TexInfo information !");
}

// ---------------------------------------------------------------- frame lists

TEST_F(MaterialScriptTest, FrameListsNameTheirFramesInOrder) {
    struct Case {
        const char* what;
        std::string script;
        std::vector<std::string> frames;  // empty: no list
    };
    // Frames are ordered by the number in their key, not by position in the file, and keys beyond
    // the count are ignored. In the second case the later block promises two frames but names
    // none, which would be fatal if it were read.
    const Case cases[] = {
        {"count rounded: 2.5 + 0.5 gives three frames",
         "// water\n{ \"MatFrames\" \"<2.5>\" \"Frame2\" \"<c.gif>\" \"Frame0\" \"<a.gif>\" \"Frame1\" \"< b c.gif >\" "
         "\"Frame3\" \"<unused.gif>\" }",
         {"a.gif", " b c.gif ", "c.gif"}},
        {"only the first block counts",
         "{ \"MatFrames\" \"<1>\" \"Frame0\" \"<DATA\\ONE.JPG>\" }{ \"MatFrames\" \"<2>\" }", {"DATA\\ONE.JPG"}},
        {"no block", "no frames here", {}},
    };
    for (const Case& c : cases) {
        writeFile("water.ani", c.script);
        // Taken before the read and compared after the frees, so the names and their array must be
        // the only allocations the reader leaves to its caller.
        int live = allocLiveCount();
        // Starts at -1 so that a count of 0 must have been set by the reader.
        int count = -1;
        char** names = Parser::readFrameList("water.ani", count);
        ASSERT_EQ(count, static_cast<int>(c.frames.size())) << c.what;
        ASSERT_EQ(names != nullptr, !c.frames.empty()) << c.what;
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(names[i], c.frames[i]) << c.what;
            trackedFree(names[i], __LINE__, "test");
        }
        if (names) trackedFree(names, __LINE__, "test");
        EXPECT_EQ(allocLiveCount(), live) << c.what;
    }
    int count = -1;
    EXPECT_EQ(Parser::readFrameList("missing.ani", count), nullptr);
    EXPECT_EQ(count, 0);
}

TEST_F(MaterialScriptTest, FrameListFailures) {
    auto readList = [](const std::string& script) {
        writeFile("bad.ani", script);
        int count = 0;
        Parser::readFrameList("bad.ani", count);
        std::exit(0);
    };
    struct Case {
        const char* count;
        std::string error;
        const char* logged;
    };
    // The count is rounded before its range is checked: 0.4 gives 0 and 2048.5 gives 2049, and
    // both are refused. A count of 2 passes this check and fails later, when the script's single
    // frame has been read and "Frame1" is looked up.
    const Case cases[] = {
        {"0.4", "ERROR: Bad value !", "ERROR: at parse 1784 : Bad value !"},
        {"-3", "ERROR: Bad value !", "ERROR: at parse 1784 : Bad value !"},
        {"2048.5", "ERROR: Bad value !", "ERROR: at parse 1784 : Bad value !"},
        {"1e30", "ERROR: Bad value !", "ERROR: at parse 1784 : Bad value !"},
        {"nan", "ERROR: Bad value !", "ERROR: at parse 1784 : Bad value !"},
        {"2", tokenizerError("Parser::Key not found !", 895), nullptr},  // no "Frame1"
        {"one", tokenizerError("Parser::Bad values in token !", 586), nullptr},
    };
    for (const Case& c : cases) {
        std::remove("program.log");
        EXPECT_EXIT(readList(std::string("{ \"MatFrames\" \"<") + c.count + ">\" \"Frame0\" \"<a.gif>\" }"),
                    ::testing::ExitedWithCode(1), literal(c.error))
            << c.count;
        if (c.logged) {
            EXPECT_NE(readFile("program.log").find(c.logged), std::string::npos) << c.count;
        }
    }
    EXPECT_EXIT(readList(""), ::testing::ExitedWithCode(1),
                literal(tokenizerError("Parser::File read error !", 1755)));
    // A missing "MatFrames" is reported with number 499, whereas a missing frame key gives 895.
    EXPECT_EXIT(readList("{ \"Frame0\" \"<a.gif>\" }"), ::testing::ExitedWithCode(1),
                literal(tokenizerError("Parser::Key not found !", 499)));
}
