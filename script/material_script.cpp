// Material scripts: the reader of material blocks and ".ANI" frame lists
// (Parser members) and the texinfo block written for a new material.
#include "script/material_script.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "material/material.h"
#include "platform/archive.h"
#include "platform/datapath.h"

namespace {

// Fills MaterialSettings from the blocks of a script, reads the names of a frame list into an
// array, and appends settings to a script as a new block. Both readers load the file into a local
// Parser, take blocks from nextBlock as pointers into its buffer, and look up one quoted key at a
// time inside a block. That buffer is freed with the Parser, so text that must outlast it is
// copied. The name tables tie reading and writing together: a symbolic name the writer emits has
// to be one the reader accepts, since an unknown name is fatal there.
constexpr const char* kModule = "parse";

// Numbers under which "Bad value !" is reported.
constexpr int kBadSourceBlend = 1669;
constexpr int kBadDestBlend = 1683;
constexpr int kBadAlphaCalc = 1692;
constexpr int kBadAnimType = 1702;
constexpr int kBadFrameCount = 1784;

// Highest frame count readFrameList accepts, inclusive.
constexpr int kMaxFrames = 2048;

// One row of a table searched by name when reading and by value when writing.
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

// Names accepted for "AlphaCalc"; also the names written for alphaCalc.
constexpr NamedValue kAlphaModes[] = {
    {"TEX_SOLID", TEX_SOLID},
    {"TEX_STENCIL", TEX_STENCIL},
    {"TEX_CLRBLEND1", TEX_CLRBLEND1},
};

// Names accepted for "AnimType". The writer does not use this table but picks the name itself, so
// a new type has to be added in both places.
constexpr NamedValue kAnimTypes[] = {
    {"TEX_ANIM_LINEAR", TEX_ANIM_LINEAR},
    {"TEX_ANIM_SINE", TEX_ANIM_SINE},
};

// Looks `text` up by exact name; false when it is not in the table.
template <std::size_t N>
bool valueOf(const NamedValue (&table)[N], const char* text, int& value) {
    // The comparison is case-sensitive, so "gl_one" does not match "GL_ONE". On failure `value`
    // keeps what the caller put there.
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
    // Written as a negated test because each comparison with NaN is false: NaN and -0.2 both end
    // here as 0, while 1.5 passes on and is cut to 1.
    if (!(value >= 0.0f)) return 0.0f;
    return value > 1.0f ? 1.0f : value;
}

Vector3 clampColour(const Vector3& colour) {
    return {clampColour(colour.x), clampColour(colour.y), clampColour(colour.z)};
}

// Accepts null, which is what readText gives for an optional key that is absent or malformed.
void freeText(char* text) {
    if (text) trackedFree(text, __LINE__, kModule);
}

std::string formatPiece(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length <= 0) fatalError(__LINE__, kModule, "Cannot save TexInfo information !");
    std::string piece(static_cast<std::size_t>(length), '\0');
    std::vsnprintf(piece.data(), piece.size() + 1, format, args);
    return piece;
}

// One formatted piece of a written block, appended to `text`.
__attribute__((format(printf, 2, 3))) void writePiece(std::string& text, const char* format, ...) {
    va_list args;
    va_start(args, format);
    text += formatPiece(format, args);
    va_end(args);
}

void writeVector(std::string& text, const char* format, const Vector3& v) {
    writePiece(text, format, static_cast<double>(v.x), static_cast<double>(v.y), static_cast<double>(v.z));
}

// ---------------------------------------------------------------- completion

// Texinfo files that were not completed: their resolved path and the blocks
// generated for them, which the reader takes as if they followed the file's
// own text, for the rest of the run.
std::mutex keptMutex;
std::map<std::string, std::string> keptBlocks;
bool completionWritesFiles = true;

// The folder the presentation plays in, resolved: the working folder.
std::string presentationFolder() {
    char here[PATH_MAX];
    return getcwd(here, sizeof here) ? here : "";
}

bool isInside(const std::string& path, const std::string& folder) {
    if (folder.empty()) return false;
    if (folder == "/") return true;
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                              path[folder.size()] == '/');
}

[[noreturn]] void failToOpen(const std::string& path, int error) {
    const std::string reason = std::string("cannot be opened for writing: ") + std::strerror(error);
    noteFaultPlace(path.c_str(), 0, -1, reason.c_str());
    fatalError(__LINE__, kModule, "Cannot open texinfo file for update !");
}

// Opens the texinfo file `path` for appending, when completing it is
// allowed: a regular file of one name in a folder inside the presentation
// folder, reached through no symbolic link of its own. Returns the open
// descriptor, or -1 with `why` telling why the file is not completed. A
// file that cannot be opened for another reason (its folder is missing) is
// the fatal "Cannot open texinfo file for update !", as it has always been.
int openForCompletion(const std::string& path, std::string& why) {
    if (!completionWritesFiles) {
        why = "a check writes no file";
        return -1;
    }
    if (archiveMounted()) {
        why = "it lies inside the archive " + archiveShown();
        return -1;
    }
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) failToOpen(path, errno);
    // Where the folder really is, links followed, from the open folder itself.
    char real[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(folderFd);
    const ssize_t length = readlink(link.c_str(), real, sizeof real - 1);
    if (length <= 0 || !isInside(std::string(real, static_cast<std::size_t>(length)), presentationFolder())) {
        ::close(folderFd);
        why = "it lies outside the presentation folder";
        return -1;
    }
    const int fd = openat(folderFd, name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                          0666);
    const int openError = errno;
    ::close(folderFd);
    if (fd < 0) {
        if (openError == ELOOP)
            why = "it is a symbolic link";
        else if (openError == ENXIO || openError == EISDIR)
            why = "it is not a regular file";
        else if (openError == EACCES || openError == EPERM || openError == EROFS)
            why = std::string("it cannot be written (") + std::strerror(openError) + ")";
        else
            failToOpen(path, openError);
        return -1;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        why = "it is not a regular file";
    else if (info.st_nlink > 1)
        why = "it has other names (hard links)";
    if (!why.empty()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool writeAll(int fd, const std::string& text) {
    const char* rest = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, rest, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        rest += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

// The key of a texinfo file among the kept blocks: its resolved path from
// the root, so that a run that changes folders never mixes two files.
std::string keptKey(const std::string& resolved) {
    std::error_code ignored;
    return std::filesystem::absolute(resolved, ignored).lexically_normal().string();
}

// The blocks kept in memory for `fileName`, or empty.
std::string keptBlocksOf(const char* fileName) {
    std::lock_guard<std::mutex> lock(keptMutex);
    if (keptBlocks.empty()) return {};
    const auto found = keptBlocks.find(keptKey(resolveDataPath(fileName)));
    return found == keptBlocks.end() ? std::string() : found->second;
}

}  // namespace

int Parser::readMaterialScript(const char* fileName, const char* materialName, MaterialSettings& settings) {
    Parser parser;
    const bool loaded = parser.loadFile(fileName, false, kReadErrorMaterial);
    const std::string kept = keptBlocksOf(fileName);
    if (!kept.empty()) parser.appendText(kept.data(), static_cast<int>(kept.size()));
    if (!loaded && kept.empty()) return 0;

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

// Uses only the first block of the file. The array and each name in it are separate tracked
// allocations that pass to the caller. `count` stays 0 until the list is complete, so it is 0 with
// each null return.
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
    // With the 0.5 already added, 2.6 becomes 3.1 and gives 3 frames, 0.4 becomes 0.9 and is
    // rejected, and 2048.5 becomes 2049 and is rejected. The negated form also rejects NaN.
    if (!(frames >= 1.0f && frames < kMaxFrames + 1)) {
        parser.logFailure(countKey, block, block);
        fatalError(kBadFrameCount, kModule, "Bad value !");
    }
    int frameCount = static_cast<int>(frames);
    char** names = trackedArray<char*>(frameCount, __LINE__, kModule);
    for (int i = 0; i < frameCount; ++i) {
        char key[32];
        // Keys count from "Frame0". The quotes are part of the key, so "Frame1" cannot match the
        // start of "Frame10". The longest key, for 2047, takes 11 characters plus the terminator.
        std::snprintf(key, sizeof key, "\"Frame%i\"", i);
        names[i] = parser.readText(key, true, block, length);
    }
    count = frameCount;
    return names;
}

void setTexinfoCompletion(bool writeFiles) { completionWritesFiles = writeFiles; }

void appendMaterialBlock(const char* fileName, const MaterialSettings& settings) {
    std::string text;
    // Fixed fields are read no further than their size.
    writePiece(text, "\n\n { ");
    writePiece(text, "\n \"MatName\"     \"<%.*s>\"  ", static_cast<int>(sizeof settings.name - 1), settings.name);
    if (settings.textured == 1) {
        writePiece(text, "\n \"BaseName\"    \"<%.*s>\"  ", static_cast<int>(sizeof settings.baseName - 1),
                   settings.baseName);
        writePiece(text, "\n \"Textured\"    \"<1>\"  ");
    }
    if (settings.envMapped == 1) {
        writePiece(text, "\n \"EnviName\"    \"<%.*s>\"  ", static_cast<int>(sizeof settings.envName - 1),
                   settings.envName);
        writePiece(text, "\n \"EnvMapped\"   \"<1>\"  ");
    }
    if (settings.repeat == 1) writePiece(text, "\n \"Repeat\"      \"<1>\"  ");
    if (settings.mipMap == 1) writePiece(text, "\n \"MipMap\"      \"<1>\"  ");
    if (settings.wireFrame == 1) writePiece(text, "\n \"WireFrame\"   \"<1>\"  ");
    if (settings.animated == 1) writePiece(text, "\n \"Animated\"    \"<1>\"  ");
    if (settings.envAdd == 1) writePiece(text, "\n \"EnvADD\"      \"<1>\"  ");
    writeVector(text, "\n \"Ambient\"     \"<%f %f %f>\"  ", settings.ambient);
    writeVector(text, "\n \"Diffuse\"     \"<%f %f %f>\"  ", settings.diffuse);
    writeVector(text, "\n \"Specular\"    \"<%f %f %f>\"  ", settings.specular);
    writePiece(text, "\n \"Alpha\"       \"<%f>\"  ", static_cast<double>(settings.alpha));
    writePiece(text, "\n \"SourceAlpha\" \"<%s>\"  ",
               nameOf(kSourceBlends, static_cast<int>(settings.sourceBlend), "GL_SRC_ALPHA"));
    writePiece(text, "\n \"DestAlpha\"   \"<%s>\"  ",
               nameOf(kDestBlends, static_cast<int>(settings.destBlend), "GL_ONE_MINUS_SRC_ALPHA"));
    writePiece(text, "\n \"AlphaCalc\"   \"<%s>\"  ", nameOf(kAlphaModes, settings.alphaCalc, "TEX_SOLID"));
    writePiece(text, "\n \"AnimType\"    \"<%s>\"  ",
               settings.animType == TEX_ANIM_SINE ? "TEX_ANIM_SINE" : "TEX_ANIM_LINEAR");
    writePiece(text, "\n");
    writeVector(text, "\n \"BaseRotAxis\"    \"<%f %f %f>\"  ", settings.baseRotAxis);
    writePiece(text, "\n \"BaseRotAngle\"   \"<%f>\"  ", static_cast<double>(settings.baseRotAngle));
    writeVector(text, "\n \"DeltaRotAxis\"   \"<%f %f %f>\"  ", settings.deltaRotAxis);
    writePiece(text, "\n \"DeltaRotAngle\"  \"<%f>\"  ", static_cast<double>(settings.deltaRotAngle));
    writeVector(text, "\n \"BaseScale\"      \"<%f %f %f>\"  ", settings.baseScale);
    writeVector(text, "\n \"DeltaScale\"     \"<%f %f %f>\"  ", settings.deltaScale);
    writeVector(text, "\n \"BaseTrans\"      \"<%f %f %f>\"  ", settings.baseTrans);
    writeVector(text, "\n \"DeltaTrans\"     \"<%f %f %f>\"  ", settings.deltaTrans);
    writePiece(text, "\n \"FrameFactor\"    \"<%f>\"  ", static_cast<double>(settings.frameFactor));
    writePiece(text, "\n } \n\n");

    const std::string path = resolveDataPath(fileName);
    const std::string key = keptKey(path);
    std::lock_guard<std::mutex> lock(keptMutex);
    auto kept = keptBlocks.find(key);
    if (kept != keptBlocks.end()) {
        kept->second += text;
        return;
    }
    std::string why;
    const int fd = openForCompletion(path, why);
    if (fd < 0) {
        keptBlocks[key] = text;
        logMessage("\n PROGRAM: -- Texinfo file %s not completed: %s; its new blocks are used for this run only ",
                   path.c_str(), why.c_str());
        return;
    }
    const bool written = writeAll(fd, text);
    ::close(fd);
    if (!written) fatalError(__LINE__, kModule, "Cannot save TexInfo information !");
}
