// Scene scripts: the reader (Parser::readSceneScript) that turns the classes
// of a scene script into the effect registry's current context.
#include "script/scene_script.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "scene/engine.h"

namespace {

// Walks the top-level blocks of a scene script and turns the recognised ones into calls on the
// effect registry. The walk wraps a block's start and length in a Block, reads its class name and
// picks a reader from a table; the reader pulls typed values through the Block, replaces or
// rejects those out of range, and passes a settings record or plain arguments on. The engine block
// must come first and only once, because the other readers add to the context it sets up. Values
// that are merely odd fall back to defaults, while the few that are checked strictly end in a
// fatal error.
constexpr const char* kModule = "parse";

// The typed reads of one block of the loaded script.
struct Block {
    // Held by reference, and `start` points into that parser's buffer, so a Block is usable only
    // while the parser lives.
    const Parser& parser;
    const char* start;
    int length;

    // An optional key that is absent reads as 0, so the readers below treat a written 0 and a
    // missing key alike.
    float number(const char* key, bool required = false) const {
        return parser.readFloat(key, required, start, length);
    }
    Vector3 vector(const char* key) const { return parser.readVector(key, false, start, length); }
    int flag(const char* key) const { return parser.readFlag(key, false, start, length); }
    char* text(const char* key, bool required) const { return parser.readText(key, required, start, length); }
    // Copies the text of `key` into `field`, at most 255 characters; an
    // absent text leaves the field empty and returns false.
    bool copyText(const char* key, bool required, char (&field)[256]) const {
        // The tracked text is freed on every return path; only the copy in `field` survives. True
        // means that the key had a value, even an empty one.
        ScriptText value(text(key, required));
        field[0] = '\0';
        if (!value.get()) return false;
        std::snprintf(field, sizeof field, "%s", value.get());
        return true;
    }
    FrameRangeList ranges() const { return parser.readFrameRanges(start, length); }
    // Names `key`'s line as the fault place of the allocations made in its
    // scope that cannot be made: the arrays an effect sizes by the value.
    AllocationSubject sizedBy(const char* key, const std::string& what) const {
        // Searches the raw bytes with an explicit end, since a block has no terminating zero and
        // may contain zero bytes. The quotes are part of `key`, so "number" inside a longer key
        // name does not match.
        const char* end = start + length;
        const char* at = std::search(start, end, key, key + std::strlen(key));
        // An absent key falls back to the line of the block's opening brace. The caller must keep
        // the result in a named local until its create call returns, as the naming lasts only as
        // long as that object.
        return AllocationSubject(parser.fileName(), parser.lineAt(at == end ? start : at),
                                 std::string("key ") + key + " (" + what + ")");
    }
    // A value of `key` out of its bounds: logs where the key stands and
    // ends with "Bad value !", reported under `number`.
    [[noreturn]] void badValue(int number, const char* key) const {
        const char* end = start + length;
        const char* at = std::search(start, end, key, key + std::strlen(key));
        // Must precede fatalError, because it notes the fault place that the error then reports.
        // For a key that was never written, `at` is null and only the file is named.
        parser.logFailure(key, start, at == end ? nullptr : at);
        fatalError(number, kModule, "Bad value !");
    }
};

// Drops the fraction (toward zero). Values beyond the int range saturate and
// NaN gives 0, so no conversion is ever undefined.
int truncated(float value) {
    // NaN is the one value unequal to itself.
    if (!(value == value)) return 0;
    // INT_MAX has no exact float, so the limit tested is 2 to the power 31, the first float too
    // large for an int.
    if (value >= 2147483648.0f) return INT_MAX;
    if (value <= -2147483648.0f) return INT_MIN;
    return static_cast<int>(value);
}

// Halves go up for values from zero: 2.5 gives 3 and 2.4 gives 2. Below zero the truncation
// follows the addition, so -1.7 becomes -1.2 and gives -1.
int rounded(float value) { return truncated(value + 0.5f); }

// Clamped to 0..1; NaN gives 0.
float clampUnit(float value) {
    if (!(value >= 0.0f)) return 0.0f;
    return value > 1.0f ? 1.0f : value;
}

Vector3 clampUnit(const Vector3& v) { return {clampUnit(v.x), clampUnit(v.y), clampUnit(v.z)}; }

bool isZero(const Vector3& v) { return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f; }

// `v` scaled to unit length, computed in double precision so that tiny
// components do not vanish when squared; the caller excludes zero vectors.
Vector3 unitLength(const Vector3& v) {
    // For (3, 0, 4) the length is 5 and the result (0.6, 0, 0.8). The division is done in double
    // as well and narrowed last.
    double length = std::sqrt(static_cast<double>(v.x) * v.x + static_cast<double>(v.y) * v.y +
                              static_cast<double>(v.z) * v.z);
    return {static_cast<float>(v.x / length), static_cast<float>(v.y / length), static_cast<float>(v.z / length)};
}

float oneIfZero(float value) { return value == 0.0f ? 1.0f : value; }

// "number", "segments" and the like: a truncated count, `fallback` outside
// `low`..`high`.
int countInRange(float value, int low, int high, int fallback) {
    // Truncation comes before the range test: with 3..1024 and fallback 3, 3.9 gives 3, and 2000
    // gives the fallback 3, not 1024.
    int count = truncated(value);
    return count < low || count > high ? fallback : count;
}

// The placement keys of metaballs, torus knots, tackles and animated
// characters.
EffectPlacement readPlacement(const Block& block) {
    EffectPlacement placement = {};
    placement.origin = block.vector("\"origin\"");
    placement.angle = block.number("\"angle\"");
    Vector3 axis = block.vector("\"axis\"");
    // A missing axis reads as zero and becomes the x axis; the zero test also keeps unitLength
    // from dividing by zero.
    placement.axis = isZero(axis) ? Vector3{1.0f, 0.0f, 0.0f} : unitLength(axis);
    Vector3 scale = block.vector("\"scale\"");
    // Components are replaced one by one, so a scale of (2, 0, 0) becomes (2, 1, 1), and a missing
    // key gives (1, 1, 1).
    placement.scale = {oneIfZero(scale.x), oneIfZero(scale.y), oneIfZero(scale.z)};
    placement.followsEmitter = block.copyText("\"emitername\"", false, placement.emitterName) ? 1 : 0;
    return placement;
}

// ---------------------------------------------------------------- classes

void readEngine(const Block& block) {
    // These texts are freed when the function returns, so the pointers given to setupEngine are
    // valid only during that call. The two optional ones are null when absent.
    ScriptText sceneFile(block.text("\"filename\"", true));
    ScriptText shadowEmitter(block.text("\"shadowemiter\"", false));
    ScriptText cameraName(block.text("\"cameraname\"", false));
    float frameLoop = block.number("\"frameloop\"");
    int shadowRender = block.flag("\"shadowrender\"");
    int clearBack = block.flag("\"clearback\"");
    Vector3 clearColor = clampUnit(block.vector("\"clearcolor\""));
    // "frameloop" is read as optional, but a missing one gives 0 and fails here, so in effect it
    // is required. The negated comparison also rejects NaN.
    if (!(frameLoop > 1.0f)) block.badValue(kSceneBadFrameLoop, "\"frameloop\"");
    EffectRegistry::setupEngine(sceneFile.get(), shadowEmitter.get(), cameraName.get(), frameLoop, shadowRender,
                                clearBack, clearColor);
}

void readShadowParas(const Block& block) {
    float slopeScale = block.number("\"DepthSlopeScale\"", true);
    float slopeBias = block.number("\"DepthSlopeBias\"", true);
    float alphaBias = block.number("\"AlphaBias\"", true);
    float nearPlane = block.number("\"EmiterNearPlane\"", true);
    float farPlane = block.number("\"EmiterFarPlane\"", true);
    float fov = block.number("\"EmiterFOV\"", true);
    // All six keys are read before any check, so a missing key is reported ahead of a bad value.
    // The tests are negated so that NaN fails them, and the far plane is compared with a near
    // plane already known to be at least 1.
    if (!(alphaBias >= 0.0f && alphaBias <= 1.0f)) block.badValue(kSceneBadAlphaBias, "\"AlphaBias\"");
    if (!(nearPlane >= 1.0f)) block.badValue(kSceneBadNearPlane, "\"EmiterNearPlane\"");
    if (!(farPlane >= nearPlane)) block.badValue(kSceneBadFarPlane, "\"EmiterFarPlane\"");
    if (!(fov >= 1.0f && fov <= 180.0f)) block.badValue(kSceneBadFov, "\"EmiterFOV\"");
    EffectRegistry::setShadowParams(slopeScale, truncated(slopeBias), alphaBias, nearPlane, farPlane, fov);
}

// Shared by the four name rules, which differ only in `kind`. The wrappers below exist to give
// each one the signature that the class table calls.
void readNameRule(const Block& block, int kind) {
    ScriptText name(block.text("\"name\"", true));
    EffectRegistry::addNameRule(kind, name.get(), block.ranges());
}

void readHideByName(const Block& block) { readNameRule(block, kRuleHide); }
void readNoLightByName(const Block& block) { readNameRule(block, kRuleNoLight); }
void readNoShadowByName(const Block& block) { readNameRule(block, kRuleNoShadow); }
void readDisableLight(const Block& block) { readNameRule(block, kRuleDisableLight); }

void readCameraEvent(const Block& block) {
    ScriptText name(block.text("\"name\"", true));
    EffectRegistry::addCameraEvent(name.get(), block.ranges());
}

// Passes the values on as read: missing keys give 0 and the colour is not clamped. It acts
// directly on the current context's scene, so it relies on the engine block having been read
// earlier.
void readFog(const Block& block) {
    float nearPlane = block.number("\"near\"");
    float farPlane = block.number("\"far\"");
    Vector3 color = block.vector("\"color\"");
    EffectRegistry::context().scene->setFog(nearPlane, farPlane, color.x, color.y, color.z);
}

void readParticle(const Block& block) {
    ParticleSettings settings = {};
    block.copyText("\"filename\"", true, settings.materialScript);
    // Truncated before the test, so 0.9 becomes 0 and is fatal while 1.9 counts as 1. No upper
    // limit is applied here.
    settings.count = truncated(block.number("\"number\"", true));
    if (settings.count < 1) block.badValue(kSceneBadParticleCount, "\"number\"");
    ParticleParams& params = settings.params;
    params.origin = block.vector("\"origin\"");
    params.velocity = block.vector("\"velocity\"");
    params.noise = block.vector("\"noise\"");
    Vector3 color = block.vector("\"color\"");
    // Tested for zero before clamping, the reverse of readFlare: a missing colour becomes white,
    // but (-1, 0, 0) is not zero and clamps to black.
    params.color = clampUnit(isZero(color) ? Vector3{1.0f, 1.0f, 1.0f} : color);
    float lifetime = block.number("\"lifetime\"");
    // Written so that NaN fails the comparison and takes the minimum too; a missing lifetime also
    // becomes 0.001. The size below follows the same rule.
    params.lifetime = lifetime >= 0.001f ? lifetime : 0.001f;
    params.speed = block.number("\"speed\"");
    float size = block.number("\"size\"");
    params.size = size >= 0.001f ? size : 0.001f;
    settings.followsEmitter = block.copyText("\"emitername\"", false, settings.emitterName) ? 1 : 0;
    settings.itemVelocity = block.flag("\"itemvelocity\"");
    int systemType = rounded(block.number("\"SystemType\""));
    // Only 1, 2 and 3 are kept after rounding: 2.6 selects 3, while 4 or a missing key selects 0.
    params.systemType = systemType >= 1 && systemType <= 3 ? systemType : 0;
    params.force = block.number("\"force\"");
    Vector3 gravity = block.vector("\"gravity\"");
    // Only the direction is kept: (0, 0, -9) gives (0, 0, -1), which is also the default for a
    // missing key. Strength has to come from another key.
    params.gravity = isZero(gravity) ? Vector3{0.0f, 0.0f, -1.0f} : unitLength(gravity);
    params.planePoints[0] = block.vector("\"bplane0\"");
    params.planePoints[1] = block.vector("\"bplane1\"");
    params.planePoints[2] = block.vector("\"bplane2\"");
    // Read before the subject below exists, so that a failed allocation of a range node is not
    // blamed on "number".
    FrameRangeList ranges = block.ranges();
    AllocationSubject subject = block.sizedBy("\"number\"", std::to_string(settings.count) + " particles");
    EffectRegistry::createParticles(settings, ranges);
}

void readMetaballs(const Block& block) {
    MetaballSettings settings = {};
    block.copyText("\"filename\"", true, settings.materialScript);
    float balls = block.number("\"NumOfBalls\"");
    // Anything below 1, a missing key and NaN included, gives 4 rather than the nearest limit: 0.6
    // becomes 4, not 1. Values above 8 are cut to 8, and the rounding afterwards stays within
    // 1..8, with 2.5 giving 3.
    if (!(balls >= 1.0f)) balls = 4.0f;
    if (balls > 8.0f) balls = 8.0f;
    settings.ballCount = rounded(balls);
    settings.placement = readPlacement(block);
    EffectRegistry::createMetaballs(settings, block.ranges());
}

void readFlare(const Block& block) {
    FlareSettings settings = {};
    // Records whether the block names a light; without one, lightName stays empty and the flag is
    // 0.
    settings.followsLight = block.copyText("\"name\"", false, settings.lightName) ? 1 : 0;
    settings.origin = block.vector("\"origin\"");
    // Clamped before the zero test: a colour below black becomes white.
    Vector3 color = clampUnit(block.vector("\"color\""));
    settings.color = isZero(color) ? Vector3{1.0f, 1.0f, 1.0f} : color;
    settings.falloff = block.flag("\"falloff\"");
    settings.addMode = block.flag("\"addmode\"");
    settings.lightColor = block.flag("\"lightcolor\"");
    EffectRegistry::createFlare(settings, block.ranges());
}

void readTorusKnot(const Block& block) {
    TorusKnotSettings settings = {};
    block.copyText("\"filename\"", true, settings.materialScript);
    // Both counts are required keys, yet a value outside 3..1024 is not an error: it falls back to
    // 3, also when it was too large.
    settings.segments = countInRange(block.number("\"segments\"", true), 3, 1024, 3);
    settings.sides = countInRange(block.number("\"sides\"", true), 3, 1024, 3);
    settings.curveBase = truncated(block.number("\"curvebase\""));
    settings.curveP = block.number("\"curveP\"");
    settings.curveQ = block.number("\"curveQ\"");
    settings.curveE = block.number("\"curveE\"");
    int lumps = truncated(block.number("\"lumps\""));
    settings.lumps = lumps < 0 ? 0 : lumps;
    float radius1 = block.number("\"radius1\"", true);
    // A floor rather than a default: 0, negative values and NaN all become 0.001, while larger
    // radii pass unchanged.
    settings.radius1 = radius1 >= 0.001f ? radius1 : 0.001f;
    settings.radius1Scale = block.number("\"radius1scl\"");
    float radius2 = block.number("\"radius2\"", true);
    settings.radius2 = radius2 >= 0.001f ? radius2 : 0.001f;
    settings.radius2Scale = block.number("\"radius2scl\"");
    settings.twist = block.number("\"twist\"");
    settings.twistFactor = block.number("\"twistfct\"");
    settings.twistScale = block.number("\"twistscl\"");
    settings.lumpFactor = block.number("\"lumpfct\"");
    settings.lumpScale = block.number("\"lumpscl\"");
    settings.rotDelta = block.number("\"rotdelta\"");
    settings.placement = readPlacement(block);
    EffectRegistry::createTorusKnot(settings, block.ranges());
}

void readTackle(const Block& block) {
    TackleSettings settings = {};
    block.copyText("\"filename\"", true, settings.materialScript);
    settings.segments = countInRange(block.number("\"segments\"", true), 3, 1024, 3);
    settings.tackles = countInRange(block.number("\"tackles\"", true), 1, 1024, 1);
    settings.scale = oneIfZero(block.number("\"tcScale\""));
    settings.wildness = block.number("\"tcWildness\"");
    int steps = rounded(block.number("\"tcSteps\""));
    // Zero means unset and gives 10, while negative counts give 1. As rounding comes first, 0.4
    // also ends as 10 but 0.5 as 1.
    settings.steps = steps == 0 ? 10 : steps < 0 ? 1 : steps;
    settings.angleWidth = block.number("\"tcAngleWid\"");
    float ringSize = block.number("\"tcRingSize\"");
    // Too small a ring size is replaced by 1.0, not raised to the limit; 0.001 itself is already
    // too small.
    settings.ringSize = ringSize > 0.001f ? ringSize : 1.0f;
    settings.placement = readPlacement(block);
    FrameRangeList ranges = block.ranges();
    // Both counts were limited to 1024 above, and the message gives the values after that
    // correction, which may differ from what the script says. The object must outlive the
    // createTackle call.
    AllocationSubject subject = block.sizedBy(
        "\"tackles\"", std::to_string(settings.tackles) + " tackles of " + std::to_string(settings.segments) + " segments");
    EffectRegistry::createTackle(settings, ranges);
}

void readSkyBox(const Block& block) {
    static const char* const kFaceKeys[6] = {"\"Stex0\"", "\"Stex1\"", "\"Stex2\"",
                                             "\"Stex3\"", "\"Stex4\"", "\"Stex5\""};
    SkyBoxSettings settings = {};
    // All six faces are required, and the index of the key is the index in `faces`, so the order
    // of the key list matters. An absent "clouds" is optional and shows only as an empty text.
    for (int i = 0; i < 6; ++i) block.copyText(kFaceKeys[i], true, settings.faces[i]);
    block.copyText("\"clouds\"", false, settings.clouds);
    EffectRegistry::createSkyBox(settings);
}

void readAnimChar(const Block& block) {
    AnimCharSettings settings = {};
    block.copyText("\"filename\"", true, settings.materialScript);
    block.copyText("\"modelname\"", true, settings.modelName);
    settings.begFrame = block.number("\"begframe\"");
    // Unlike the engine's key of the same name, this one has no lower bound: 0 or a missing key
    // becomes 1, and other values pass as read.
    settings.frameLoop = oneIfZero(block.number("\"frameloop\""));
    settings.frameScale = oneIfZero(block.number("\"framescale\""));
    settings.placement = readPlacement(block);
    EffectRegistry::createAnimChar(settings, block.ranges());
}

// Links a class name to its reader. A new class needs a reader with this signature and an entry in
// the table below; otherwise its blocks are skipped without a message.
struct SceneClass {
    const char* name;
    void (*read)(const Block& block);
};

// Every class that may follow the engine block; names compare exactly.
const SceneClass kClasses[] = {
    {"HideByName", readHideByName},
    {"NoLightByName", readNoLightByName},
    {"NoShadowByName", readNoShadowByName},
    {"ShadowParas", readShadowParas},
    {"particle", readParticle},
    {"metaballs", readMetaballs},
    {"DisableLight", readDisableLight},
    {"flare", readFlare},
    {"TorusKnot", readTorusKnot},
    {"fog", readFog},
    {"CameraEvent", readCameraEvent},
    {"Tackle", readTackle},
    {"SkyBox", readSkyBox},
    {"AnimChar", readAnimChar},
};

}  // namespace

void Parser::readSceneScript(const char* fileName) {
    Parser parser;
    // With `mustExist` set, a file that cannot be opened is fatal, so the result needs no test.
    // The parser frees the buffer when this function returns, so nothing may keep a pointer into
    // it.
    parser.loadFile(fileName, true, kReadErrorScene);
    // Reset for every script: each script has its own engine block.
    bool engineSeen = false;
    const char* cursor = parser.text();
    int remaining = parser.size();
    while (remaining > 0) {
        int length = 0;
        const char* start = parser.nextBlock(cursor, remaining, length);
        // Text without a further block ends the walk normally; a script with no block at all
        // therefore returns without setting up an engine.
        if (!start) break;
        Block block{parser, start, length};
        // Required, so a block without a class name is fatal even if it would otherwise be
        // skipped.
        ScriptText className(block.text("\"classname\"", true));
        if (std::strcmp(className.get(), "engine") == 0) {
            if (engineSeen)
                fatalError(kSceneDuplicateEngine, kModule, "More than one engine instances in one script !");
            engineSeen = true;
            readEngine(block);
        } else {
            // Tested before the table lookup, so even a block of an unknown class is fatal when it
            // precedes the engine block.
            if (!engineSeen) fatalError(kSceneEngineNotFirst, kModule, "Engine class must be first in scriptfile !");
            for (const SceneClass& sceneClass : kClasses)
                if (std::strcmp(className.get(), sceneClass.name) == 0) {
                    sceneClass.read(block);
                    break;
                }
        }
        // Resumes at the closing brace, which skips nested blocks: they are not treated as
        // classes. The brace lies at least one byte past `start`, so each round advances. In a
        // file of 100 bytes, a block opening at offset 10 with length 30 leaves the cursor at 40
        // and 60 bytes remaining.
        cursor = start + length;
        remaining = parser.size() - static_cast<int>(cursor - parser.text());
    }
}
