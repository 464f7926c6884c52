// Script reading: the quoted key/value syntax every data file shares, its
// typed value readers, frame-range lists and the layout file reader.
#pragma once

#include "diag/misc.h"
#include "math/vector3.h"

struct MaterialSettings;

// ---------------------------------------------------------------- frame ranges

// One frame interval [begin, end); an end below 0 never ends.
struct FrameRange : Tracked {
    float begin;
    float end;
    FrameRange* next;
};

// Frame intervals read from the keys "FrameRange_0", "FrameRange_1", ...;
// each new node is pushed at the head. No node means active in every frame.
// Owned by whoever read it; released with releaseFrameRanges. A plain
// record: zero-filled memory holds an empty list.
struct FrameRangeList {
    FrameRange* head;
};

// 1 when `frame` lies in one of the intervals (or the list is empty), else 0.
int isFrameActive(const FrameRangeList& list, float frame);

// Frees every node through the tracked allocator and leaves the list empty.
void releaseFrameRanges(FrameRangeList& list);

// ---------------------------------------------------------------- layouts

// Opacity ramp of one layout layer. Copied and logged as five raw floats.
struct AlphaLine {
    float enabled;     // 1.0 when the layer has a ramp, else 0.0
    float beginValue;  // alpha at the ramp's start, 0..1
    float beginFrame;
    float endValue;    // alpha at the ramp's end, 0..1
    float endFrame;
};
static_assert(sizeof(AlphaLine) == 5 * sizeof(float), "AlphaLine must be five packed floats");

// Up to this many layers besides the main layer.
constexpr int kMaxLayoutLayers = 15;

// What a layout file names. All texts and both arrays are tracked
// allocations owned by the caller; releaseLayoutScript frees them.
struct LayoutScript {
    char* mainLayer;         // scene script of the main layer; null without a layout
    int layerCount;          // 1..15, or -1 when there are no further layers
    char** layerScripts;     // layerCount scene-script names, or null
    char** layerMaterials;   // layerCount material names, or null
};

// Frees the texts and arrays of `layout` and leaves it empty (no main layer,
// count -1).
void releaseLayoutScript(LayoutScript& layout);

// ---------------------------------------------------------------- parser

// A text a Parser read (readText), freed when it goes out of scope.
class ScriptText {
public:
    explicit ScriptText(char* text) : text_(text) {}
    ~ScriptText();
    ScriptText(const ScriptText&) = delete;
    ScriptText& operator=(const ScriptText&) = delete;
    const char* get() const { return text_; }

private:
    char* text_;
};

// Script syntax: blocks in braces (they nest); inside a block a setting is a
// key in double quotes followed by a value written "<...>" in double quotes;
// "//" comments run to the next line feed. A Parser owns one loaded file and
// reads blocks and values from it. Every failure is fatal: the message goes to
// fatalError (module "parse", 174) formatted " MESSAGE -- line CHECK ", after
// a "\n DEBUG: " log line naming the file, the key and the position.
// Reads that are not `required` return their default instead of failing.
// No scan ever reads outside the bytes it was given; a file needs no
// terminating zero and may contain zero bytes.
class Parser {
public:
    // Check numbers of "Parser::File read error !" for each kind of script.
    static constexpr int kReadErrorScene = 1082;
    static constexpr int kReadErrorMaterial = 1583;
    static constexpr int kReadErrorFrameList = 1755;
    static constexpr int kReadErrorLayout = 1823;

    Parser() = default;
    ~Parser();  // frees the loaded file
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    // Reads the whole file `name` (opened through openDataFile, binary) into a
    // buffer of exactly its size that this parser owns. A file that cannot be
    // opened returns false, or is the fatal "Parser::Cannot open file !" (1074)
    // when `mustExist` is set. A file that cannot be read whole, an empty one
    // included, is the fatal "Parser::File read error !" with `readErrorCheck`.
    bool loadFile(const char* name, bool mustExist, int readErrorCheck);
    // Appends `size` bytes of `text` behind the loaded file (or makes them
    // the whole text when none was loaded), as if the file held them.
    void appendText(const char* text, int size);
    const char* text() const { return buffer_; }
    int size() const { return size_; }

    // The next block at or after `cursor` within `remaining` bytes: returns
    // its opening brace and sets `length` to the distance to the matching
    // closing brace; null (length 0) when there is none. Inside the block a
    // comment without a line feed (1033) or a missing closing brace (1042) is
    // the fatal "Parser::Unexpected end of file !".
    const char* nextBlock(const char* cursor, int remaining, int& length) const;

    // Typed reads of `key` (with its quotes, e.g. "\"MainLayer\"") inside the
    // block at `block` of length `length`, as returned by nextBlock. A key
    // without a value of its own takes the next value in the block; keys in
    // nested blocks are not found. Defaults when not required: (0, 0, 0),
    // 0.0, 0 and null.
    Vector3 readVector(const char* key, bool required, const char* block, int length) const;
    float readFloat(const char* key, bool required, const char* block, int length) const;
    // Flags are integers ("%i": 0x.. hexadecimal, 0.. octal) that must be 0 or 1.
    int readFlag(const char* key, bool required, const char* block, int length) const;
    // The raw characters of the value, blanks kept, as a new zero-terminated
    // tracked allocation that the caller frees with trackedFree.
    char* readText(const char* key, bool required, const char* block, int length) const;

    // Intervals from "FrameRange_0", "FrameRange_1", ... (vectors: begin,
    // end, unused) up to the first key that is missing, malformed or all zero.
    FrameRangeList readFrameRanges(const char* block, int length) const;

    // Reads the first block of the layout file `fileName`. A missing file or
    // a file without a block gives no main layer and count -1. Fills
    // alphaSlots[0 .. layerCount - 1] (room for kMaxLayoutLayers, zeroed by
    // the caller); the ramp fields of a layer without ramp are left as they
    // are. More than 15 layers is the fatal "Bad value !".
    static LayoutScript readLayout(const char* fileName, AlphaLine* alphaSlots);

    // Material scripts and ".ANI" frame lists (defined in
    // script/material_script.cpp; the block writer is in material_script.h).

    // Applies the blocks of the material script `fileName` whose "MatName"
    // equals `materialName` (every block when it is null or empty) to
    // `settings`: each applied block starts from all zero, takes
    // `materialName` as name and reads its keys, so the last one decides.
    // Returns 1 when a block applied, 0 otherwise (also for a missing file).
    // Missing required keys are the tokenizer's fatal errors; unknown names
    // for "SourceAlpha", "DestAlpha", "AlphaCalc" and "AnimType" are the
    // fatal "Bad value !" (1669, 1683, 1692, 1702).
    static int readMaterialScript(const char* fileName, const char* materialName,
                                  MaterialSettings& settings);
    // The texture file names of the frame list `fileName` (first block:
    // "MatFrames" and "Frame0", "Frame1", ...): a new tracked array of
    // `count` new tracked texts; the caller frees each text and the array.
    // Null (count 0) for a missing file or one without a block. A count
    // outside 1..2048 is the fatal "Bad value !" (1784).
    static char** readFrameList(const char* fileName, int& count);

    // Reads the scene script `fileName` (defined in script/scene_script.cpp)
    // into the effect registry's current context, which the caller has
    // cleared: the "engine" block first and once, then every recognised
    // class in file order; other classes are skipped. A missing file, a
    // missing required key, a value out of its bounds ("Bad value !") and
    // the registry's and the scene engine's failures are fatal.
    static void readSceneScript(const char* fileName);

    // Logs the "\n DEBUG: " line that tells an author where a read failed:
    // the file, the key and the position of `at` (inside the loaded file or
    // the block that starts at `block`); without `at`, only the file. Notes
    // the file, its line (when `at` lies in the loaded file) and the key as
    // the fault place of the fatal error that the caller raises next.
    void logFailure(const char* key, const char* block, const char* at) const;

    // `key` of the file `namingFile` names no file: its text is empty, or the
    // file gave none. Logs the naming file and key, notes them as the fault
    // place (unless one is noted) and raises what opening the empty name
    // would, the fatal "Parser::Cannot open file !" (1074).
    [[noreturn]] static void failUnnamedFile(const char* namingFile, const char* key);

    // The name of the loaded file, and the line of the file that `at` lies
    // on (0 when `at` is not inside the loaded file).
    const char* fileName() const { return name_; }
    int lineAt(const char* at) const;

private:
    [[noreturn]] void fail(int check, const char* message, const char* key, const char* block,
                           const char* at) const;

    char name_[256] = {};
    char* buffer_ = nullptr;
    int size_ = 0;
};
