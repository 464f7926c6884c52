// Material scripts: the reader of material blocks and ".ANI" frame lists
// (Parser members) and the texinfo block written for a new material.
#include "script/material_script.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "material/material.h"
#include "platform/datapath.h"

namespace {

constexpr const char* kModule = "parse";

// Numbers under which "Bad value !" is reported.
constexpr int kBadSourceBlend = 1669;
constexpr int kBadDestBlend = 1683;
constexpr int kBadAlphaCalc = 1692;
constexpr int kBadAnimType = 1702;
constexpr int kBadFrameCount = 1784;

constexpr int kMaxFrames = 2048;

struct NamedValue {
    const char* name;
    int value;
};

// Names accepted for "SourceAlpha"; also the names written for sourceBlend.
constexpr NamedValue kSourceBlends[] = {
    {"GL_ZERO", GL_ZERO},
    {"GL_ONE", GL_ONE},
    {"GL_DST_COLOR", GL_DST_COLOR},
    {"GL_ONE_MINUS_DST_COLOR", GL_ONE_MINUS_DST_COLOR},
    {"GL_SRC_ALPHA", GL_SRC_ALPHA},
    {"GL_ONE_MINUS_SRC_ALPHA", GL_ONE_MINUS_SRC_ALPHA},
    {"GL_DST_ALPHA", GL_DST_ALPHA},
    {"GL_ONE_MINUS_DST_ALPHA", GL_ONE_MINUS_DST_ALPHA},
    {"GL_SRC_ALPHA_SATURATE", GL_SRC_ALPHA_SATURATE},
};

// Names accepted for "DestAlpha"; also the names written for destBlend.
constexpr NamedValue kDestBlends[] = {
    {"GL_ZERO", GL_ZERO},
    {"GL_ONE", GL_ONE},
    {"GL_SRC_COLOR", GL_SRC_COLOR},
    {"GL_ONE_MINUS_SRC_COLOR", GL_ONE_MINUS_SRC_COLOR},
    {"GL_SRC_ALPHA", GL_SRC_ALPHA},
    {"GL_ONE_MINUS_SRC_ALPHA", GL_ONE_MINUS_SRC_ALPHA},
    {"GL_DST_ALPHA", GL_DST_ALPHA},
    {"GL_ONE_MINUS_DST_ALPHA", GL_ONE_MINUS_DST_ALPHA},
};

constexpr NamedValue kAlphaModes[] = {
    {"TEX_SOLID", TEX_SOLID},
    {"TEX_STENCIL", TEX_STENCIL},
    {"TEX_CLRBLEND1", TEX_CLRBLEND1},
};

constexpr NamedValue kAnimTypes[] = {
    {"TEX_ANIM_LINEAR", TEX_ANIM_LINEAR},
    {"TEX_ANIM_SINE", TEX_ANIM_SINE},
};

// Looks `text` up by exact name; false when it is not in the table.
template <std::size_t N>
bool valueOf(const NamedValue (&table)[N], const char* text, int& value) {
    for (const NamedValue& entry : table)
        if (std::strcmp(entry.name, text) == 0) {
            value = entry.value;
            return true;
        }
    return false;
}

// The table's name of `value`, or `fallback` when it has none.
template <std::size_t N>
const char* nameOf(const NamedValue (&table)[N], int value, const char* fallback) {
    for (const NamedValue& entry : table)
        if (entry.value == value) return entry.name;
    return fallback;
}

// Copies `text` into a fixed field, cut to the field's size.
void copyField(char* field, std::size_t size, const char* text) { std::snprintf(field, size, "%s", text); }

// Limits a colour component to 0..1; a value that is not a number becomes 0.
float clampColour(float value) {
    if (!(value >= 0.0f)) return 0.0f;
    return value > 1.0f ? 1.0f : value;
}

Vector3 clampColour(const Vector3& colour) {
    return {clampColour(colour.x), clampColour(colour.y), clampColour(colour.z)};
}

void freeText(char* text) {
    if (text) trackedFree(text, __LINE__, kModule);
}

// One formatted piece of a written block; nothing written is fatal.
__attribute__((format(printf, 2, 3))) void writePiece(FILE* file, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int written = std::vfprintf(file, format, args);
    va_end(args);
    if (written <= 0) fatalError(__LINE__, kModule, "Cannot save TexInfo information !");
}

void writeVector(FILE* file, const char* format, const Vector3& v) {
    writePiece(file, format, static_cast<double>(v.x), static_cast<double>(v.y), static_cast<double>(v.z));
}

}  // namespace

int Parser::readMaterialScript(const char* fileName, const char* materialName, MaterialSettings& settings) {
    Parser parser;
    if (!parser.loadFile(fileName, false, kReadErrorMaterial)) return 0;

    // A private copy: `materialName` may live inside `settings`, which every
    // applied block clears.
    bool anyName = !materialName || materialName[0] == '\0';
    char* wanted = nullptr;
    if (!anyName) {
        std::size_t nameLength = std::strlen(materialName);
        wanted = static_cast<char*>(trackedAlloc(static_cast<int>(nameLength + 1), __LINE__, kModule));
        std::memcpy(wanted, materialName, nameLength);
    }

    int applied = 0;
    const char* cursor = parser.text();
    int remaining = parser.size();
    while (remaining > 0) {
        int length = 0;
        const char* block = parser.nextBlock(cursor, remaining, length);
        if (!block) break;
        cursor = block + length;
        remaining = parser.size() - static_cast<int>(cursor - parser.text());

        char* matName = parser.readText("\"MatName\"", true, block, length);
        bool applies = anyName || std::strcmp(matName, wanted) == 0;
        freeText(matName);
        if (!applies) continue;

        applied = 1;
        settings = MaterialSettings();
        if (!anyName) copyField(settings.name, sizeof settings.name, wanted);

        settings.textured = parser.readFlag("\"Textured\"", false, block, length);
        if (settings.textured) {
            char* baseName = parser.readText("\"BaseName\"", true, block, length);
            copyField(settings.baseName, sizeof settings.baseName, baseName);
            freeText(baseName);
        }
        settings.envMapped = parser.readFlag("\"EnvMapped\"", false, block, length);
        if (settings.envMapped) {
            char* envName = parser.readText("\"EnviName\"", false, block, length);
            if (envName) copyField(settings.envName, sizeof settings.envName, envName);
            freeText(envName);
        }
        settings.repeat = parser.readFlag("\"Repeat\"", false, block, length);
        settings.mipMap = parser.readFlag("\"MipMap\"", false, block, length);
        settings.wireFrame = parser.readFlag("\"WireFrame\"", false, block, length);
        settings.animated = parser.readFlag("\"Animated\"", false, block, length);
        settings.envAdd = parser.readFlag("\"EnvADD\"", false, block, length);
        settings.ambient = clampColour(parser.readVector("\"Ambient\"", false, block, length));
        settings.diffuse = clampColour(parser.readVector("\"Diffuse\"", false, block, length));
        settings.specular = clampColour(parser.readVector("\"Specular\"", false, block, length));

        // Absent or malformed (read as 0), 0 or below, above 1, not a
        // number: opaque.
        float alpha = parser.readFloat("\"Alpha\"", false, block, length);
        settings.alpha = alpha > 0.0f && alpha <= 1.0f ? alpha : 1.0f;

        // A symbolic value that must be in `table`: an unknown name is the
        // fatal "Bad value !" reported under `badValue`; an optional key
        // that is absent or malformed gives `absent`.
        auto symbol = [&](const char* key, bool required, const auto& table, int badValue, int absent) {
            char* text = parser.readText(key, required, block, length);
            if (!text) return absent;
            int value = 0;
            if (!valueOf(table, text, value)) {
                const char* end = block + length;
                const char* at = std::search(block, end, key, key + std::strlen(key));
                parser.logFailure(key, block, at == end ? block : at);
                fatalError(badValue, kModule, "Bad value !");
            }
            freeText(text);
            return value;
        };
        settings.sourceBlend = static_cast<GLenum>(
            symbol("\"SourceAlpha\"", true, kSourceBlends, kBadSourceBlend, GL_SRC_ALPHA));
        settings.destBlend = static_cast<GLenum>(
            symbol("\"DestAlpha\"", true, kDestBlends, kBadDestBlend, GL_ONE_MINUS_SRC_ALPHA));
        settings.alphaCalc = symbol("\"AlphaCalc\"", true, kAlphaModes, kBadAlphaCalc, TEX_SOLID);
        settings.animType = symbol("\"AnimType\"", false, kAnimTypes, kBadAnimType, TEX_ANIM_LINEAR);

        if (settings.animated) {
            settings.baseRotAxis = parser.readVector("\"BaseRotAxis\"", false, block, length);
            settings.baseRotAngle = parser.readFloat("\"BaseRotAngle\"", false, block, length);
            settings.deltaRotAxis = parser.readVector("\"DeltaRotAxis\"", false, block, length);
            settings.deltaRotAngle = parser.readFloat("\"DeltaRotAngle\"", false, block, length);
            Vector3 scale = parser.readVector("\"BaseScale\"", false, block, length);
            if (scale.x == 0.0f && scale.y == 0.0f && scale.z == 0.0f) scale = {1.0f, 1.0f, 1.0f};
            settings.baseScale = scale;
            settings.deltaScale = parser.readVector("\"DeltaScale\"", false, block, length);
            settings.baseTrans = parser.readVector("\"BaseTrans\"", false, block, length);
            settings.deltaTrans = parser.readVector("\"DeltaTrans\"", false, block, length);
        }
        settings.frameFactor = parser.readFloat("\"FrameFactor\"", false, block, length);
    }
    freeText(wanted);
    return applied;
}

char** Parser::readFrameList(const char* fileName, int& count) {
    count = 0;
    Parser parser;
    if (!parser.loadFile(fileName, false, kReadErrorFrameList)) return nullptr;
    int length = 0;
    const char* block = parser.nextBlock(parser.text(), parser.size(), length);
    if (!block) return nullptr;

    // Rounded: plus 0.5, then truncated. Compared as a float so that huge or
    // undefined counts never reach the integer conversion.
    const char* countKey = "\"MatFrames\"";
    float frames = parser.readFloat(countKey, true, block, length) + 0.5f;
    if (!(frames >= 1.0f && frames < kMaxFrames + 1)) {
        parser.logFailure(countKey, block, block);
        fatalError(kBadFrameCount, kModule, "Bad value !");
    }
    int frameCount = static_cast<int>(frames);
    char** names = trackedArray<char*>(frameCount, __LINE__, kModule);
    for (int i = 0; i < frameCount; ++i) {
        char key[32];
        std::snprintf(key, sizeof key, "\"Frame%i\"", i);
        names[i] = parser.readText(key, true, block, length);
    }
    count = frameCount;
    return names;
}

void appendMaterialBlock(const char* fileName, const MaterialSettings& settings) {
    FILE* file = openDataFile(fileName, "a+b");
    if (!file) {
        const std::string reason = std::string("cannot be opened for writing: ") + std::strerror(errno);
        noteFaultPlace(fileName, 0, -1, reason.c_str());
        fatalError(__LINE__, kModule, "Cannot open texinfo file for update !");
    }
    std::fseek(file, 0, SEEK_END);

    // Fixed fields are read no further than their size.
    writePiece(file, "\n\n { ");
    writePiece(file, "\n \"MatName\"     \"<%.*s>\"  ", static_cast<int>(sizeof settings.name - 1), settings.name);
    if (settings.textured == 1) {
        writePiece(file, "\n \"BaseName\"    \"<%.*s>\"  ", static_cast<int>(sizeof settings.baseName - 1),
                   settings.baseName);
        writePiece(file, "\n \"Textured\"    \"<1>\"  ");
    }
    if (settings.envMapped == 1) {
        writePiece(file, "\n \"EnviName\"    \"<%.*s>\"  ", static_cast<int>(sizeof settings.envName - 1),
                   settings.envName);
        writePiece(file, "\n \"EnvMapped\"   \"<1>\"  ");
    }
    if (settings.repeat == 1) writePiece(file, "\n \"Repeat\"      \"<1>\"  ");
    if (settings.mipMap == 1) writePiece(file, "\n \"MipMap\"      \"<1>\"  ");
    if (settings.wireFrame == 1) writePiece(file, "\n \"WireFrame\"   \"<1>\"  ");
    if (settings.animated == 1) writePiece(file, "\n \"Animated\"    \"<1>\"  ");
    if (settings.envAdd == 1) writePiece(file, "\n \"EnvADD\"      \"<1>\"  ");
    writeVector(file, "\n \"Ambient\"     \"<%f %f %f>\"  ", settings.ambient);
    writeVector(file, "\n \"Diffuse\"     \"<%f %f %f>\"  ", settings.diffuse);
    writeVector(file, "\n \"Specular\"    \"<%f %f %f>\"  ", settings.specular);
    writePiece(file, "\n \"Alpha\"       \"<%f>\"  ", static_cast<double>(settings.alpha));
    writePiece(file, "\n \"SourceAlpha\" \"<%s>\"  ",
               nameOf(kSourceBlends, static_cast<int>(settings.sourceBlend), "GL_SRC_ALPHA"));
    writePiece(file, "\n \"DestAlpha\"   \"<%s>\"  ",
               nameOf(kDestBlends, static_cast<int>(settings.destBlend), "GL_ONE_MINUS_SRC_ALPHA"));
    writePiece(file, "\n \"AlphaCalc\"   \"<%s>\"  ", nameOf(kAlphaModes, settings.alphaCalc, "TEX_SOLID"));
    writePiece(file, "\n \"AnimType\"    \"<%s>\"  ",
               settings.animType == TEX_ANIM_SINE ? "TEX_ANIM_SINE" : "TEX_ANIM_LINEAR");
    writePiece(file, "\n");
    writeVector(file, "\n \"BaseRotAxis\"    \"<%f %f %f>\"  ", settings.baseRotAxis);
    writePiece(file, "\n \"BaseRotAngle\"   \"<%f>\"  ", static_cast<double>(settings.baseRotAngle));
    writeVector(file, "\n \"DeltaRotAxis\"   \"<%f %f %f>\"  ", settings.deltaRotAxis);
    writePiece(file, "\n \"DeltaRotAngle\"  \"<%f>\"  ", static_cast<double>(settings.deltaRotAngle));
    writeVector(file, "\n \"BaseScale\"      \"<%f %f %f>\"  ", settings.baseScale);
    writeVector(file, "\n \"DeltaScale\"     \"<%f %f %f>\"  ", settings.deltaScale);
    writeVector(file, "\n \"BaseTrans\"      \"<%f %f %f>\"  ", settings.baseTrans);
    writeVector(file, "\n \"DeltaTrans\"     \"<%f %f %f>\"  ", settings.deltaTrans);
    writePiece(file, "\n \"FrameFactor\"    \"<%f>\"  ", static_cast<double>(settings.frameFactor));
    writePiece(file, "\n } \n\n");
    // Data still buffered is written here; losing it is a failed write too.
    if (std::fflush(file) != 0) fatalError(__LINE__, kModule, "Cannot save TexInfo information !");
    std::fclose(file);
}
