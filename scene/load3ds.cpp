// 3DS file loading: checks a .3ds file chunk by chunk before lib3ds reads it
// from memory, so that damaged files are rejected instead of crashing lib3ds.
#include "scene/load3ds.h"

#include <lib3ds/chunk.h>
#include <lib3ds/file.h>
#include <lib3ds/io.h>
#include <lib3ds/light.h>
#include <lib3ds/mesh.h>
#include <lib3ds/node.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "diag/misc.h"
#include "platform/datapath.h"

namespace {

constexpr const char* kModule = "engine";

// lib3ds keeps its lists sorted by inserting one record at a time, so n
// materials, objects or nodes cost about n * n / 2 steps, and so do n keys of
// one track; these limits keep a hostile file below a second of that work.
constexpr int kMaxRecords = 8192;             // materials, objects, nodes each
constexpr long long kMaxKeyWork = 1LL << 28;  // sum over tracks of keys squared
// Bounds the work on a file made of tiny chunks.
constexpr long kMaxChunks = 1L << 20;

constexpr int kNameSize = 64;           // lib3ds name fields, terminator included
constexpr int kKeyframerNameSize = 13;  // KFHDR scene name field
constexpr int kMaxGradientColors = 3;   // lib3ds keeps a gradient's colours in arrays of 3
constexpr int kTrackHeaderSize = 14;    // flags word, two dwords, key count
constexpr unsigned kKeyParamBits = 0x1f;  // tension, continuity, bias, ease to, ease from

// The lib3ds reader that walks a container's child chunks. Chunks it does not
// name are skipped unread by lib3ds, and so are not checked here.
enum class Reader {
    None,  // reads no child chunk's data (or the chunk has no children)
    Magic,
    Mdata,
    NamedObject,
    Mesh,
    Faces,
    Camera,
    Light,
    Spot,
    Material,
    MaterialColor,
    Percent,
    Map,
    Colors,
    FogColors,
    Gradient,
    Layout,
    DefaultView,
    Kfdata,
    Node,
};

// How lib3ds reads a chunk's data (after the 6-byte header).
enum class Kind {
    Fixed,           // `size` bytes from the start
    ReadsPast,       // `size` bytes from the start, past the chunk's end when it is shorter
    Name,            // a zero-terminated name shorter than `size`
    Container,       // `size` bytes, then child chunks for `children`
    NamedContainer,  // a name shorter than `size`, then child chunks for `children`
    PointArray,      // word count, 12 bytes per point
    FlagArray,       // word count, 2 bytes per flag
    TexVerts,        // word count, 8 bytes per coordinate pair
    FaceArray,       // word count, 8 bytes per face, then child chunks for `children`
    SmoothGroup,     // a dword for every face of the enclosing face array
    MaterialGroup,   // name, word count, word face indices into the enclosing face array
    BoxMap,          // six names
    GradientColor,   // Fixed; lib3ds stores them in arrays of kMaxGradientColors
    KeyframeHeader,  // word, name shorter than kKeyframerNameSize, dword
    NodeId,          // word
    NodeHeader,      // name, two flag words, parent id word
    Track,           // key track with `size` value bytes per key
    MorphTrack,      // key track with a name per key; lib3ds crashes on a second one in a node
    Attenuate,       // ReadsPast; marks the enclosing light attenuated
};

struct Rule {
    Reader parent;
    unsigned id;
    Kind kind;
    int size;
    Reader children = Reader::None;
};

// Every chunk lib3ds 1.3 reads, by the reader that meets it.
constexpr Rule kRules[] = {
    {Reader::Magic, LIB3DS_M3D_VERSION, Kind::Fixed, 4},
    {Reader::Magic, LIB3DS_MDATA, Kind::Container, 0, Reader::Mdata},
    {Reader::Magic, LIB3DS_KFDATA, Kind::Container, 0, Reader::Kfdata},

    {Reader::Mdata, LIB3DS_MESH_VERSION, Kind::Fixed, 4},
    {Reader::Mdata, LIB3DS_MASTER_SCALE, Kind::Fixed, 4},
    {Reader::Mdata, LIB3DS_SHADOW_MAP_SIZE, Kind::Fixed, 2},
    {Reader::Mdata, LIB3DS_LO_SHADOW_BIAS, Kind::Fixed, 4},
    {Reader::Mdata, LIB3DS_HI_SHADOW_BIAS, Kind::Fixed, 4},
    {Reader::Mdata, LIB3DS_SHADOW_SAMPLES, Kind::Fixed, 2},
    {Reader::Mdata, LIB3DS_SHADOW_RANGE, Kind::Fixed, 4},
    {Reader::Mdata, LIB3DS_SHADOW_FILTER, Kind::Fixed, 4},
    {Reader::Mdata, LIB3DS_RAY_BIAS, Kind::Fixed, 4},
    {Reader::Mdata, LIB3DS_O_CONSTS, Kind::Fixed, 12},
    {Reader::Mdata, LIB3DS_BIT_MAP, Kind::Name, kNameSize},
    {Reader::Mdata, LIB3DS_AMBIENT_LIGHT, Kind::Container, 0, Reader::Colors},
    {Reader::Mdata, LIB3DS_SOLID_BGND, Kind::Container, 0, Reader::Colors},
    {Reader::Mdata, LIB3DS_V_GRADIENT, Kind::Container, 4, Reader::Gradient},
    {Reader::Mdata, LIB3DS_FOG, Kind::Container, 16, Reader::FogColors},
    {Reader::Mdata, LIB3DS_LAYER_FOG, Kind::Container, 16, Reader::Colors},
    {Reader::Mdata, LIB3DS_DISTANCE_CUE, Kind::Container, 16, Reader::None},
    {Reader::Mdata, LIB3DS_VIEWPORT_LAYOUT, Kind::Container, 14, Reader::Layout},
    {Reader::Mdata, LIB3DS_DEFAULT_VIEW, Kind::Container, 0, Reader::DefaultView},
    {Reader::Mdata, LIB3DS_MAT_ENTRY, Kind::Container, 0, Reader::Material},
    {Reader::Mdata, LIB3DS_NAMED_OBJECT, Kind::NamedContainer, kNameSize, Reader::NamedObject},

    {Reader::NamedObject, LIB3DS_N_TRI_OBJECT, Kind::Container, 0, Reader::Mesh},
    {Reader::NamedObject, LIB3DS_N_CAMERA, Kind::Container, 32, Reader::Camera},
    {Reader::NamedObject, LIB3DS_N_DIRECT_LIGHT, Kind::Container, 12, Reader::Light},

    {Reader::Mesh, LIB3DS_MESH_MATRIX, Kind::Fixed, 48},
    {Reader::Mesh, LIB3DS_MESH_COLOR, Kind::Fixed, 1},
    {Reader::Mesh, LIB3DS_MESH_TEXTURE_INFO, Kind::Fixed, 84},
    {Reader::Mesh, LIB3DS_POINT_ARRAY, Kind::PointArray, 12},
    {Reader::Mesh, LIB3DS_POINT_FLAG_ARRAY, Kind::FlagArray, 2},
    {Reader::Mesh, LIB3DS_TEX_VERTS, Kind::TexVerts, 8},
    {Reader::Mesh, LIB3DS_FACE_ARRAY, Kind::FaceArray, 8, Reader::Faces},

    {Reader::Faces, LIB3DS_SMOOTH_GROUP, Kind::SmoothGroup, 4},
    {Reader::Faces, LIB3DS_MSH_MAT_GROUP, Kind::MaterialGroup, 2},
    {Reader::Faces, LIB3DS_MSH_BOXMAP, Kind::BoxMap, 6},

    {Reader::Camera, LIB3DS_CAM_RANGES, Kind::Fixed, 8},

    {Reader::Light, LIB3DS_COLOR_F, Kind::Fixed, 12},
    {Reader::Light, LIB3DS_DL_OUTER_RANGE, Kind::Fixed, 4},
    {Reader::Light, LIB3DS_DL_INNER_RANGE, Kind::Fixed, 4},
    {Reader::Light, LIB3DS_DL_MULTIPLIER, Kind::Fixed, 4},
    {Reader::Light, LIB3DS_DL_EXCLUDE, Kind::ReadsPast, 4},
    {Reader::Light, LIB3DS_DL_ATTENUATE, Kind::Attenuate, 4},
    {Reader::Light, LIB3DS_DL_SPOTLIGHT, Kind::Container, 20, Reader::Spot},

    {Reader::Spot, LIB3DS_DL_SPOT_ROLL, Kind::Fixed, 4},
    {Reader::Spot, LIB3DS_DL_LOCAL_SHADOW2, Kind::Fixed, 10},
    {Reader::Spot, LIB3DS_DL_SPOT_ASPECT, Kind::Fixed, 4},
    {Reader::Spot, LIB3DS_DL_SPOT_PROJECTOR, Kind::Name, kNameSize},
    {Reader::Spot, LIB3DS_DL_RAY_BIAS, Kind::Fixed, 4},

    {Reader::Material, LIB3DS_MAT_NAME, Kind::Name, kNameSize},
    {Reader::Material, LIB3DS_MAT_AMBIENT, Kind::Container, 0, Reader::MaterialColor},
    {Reader::Material, LIB3DS_MAT_DIFFUSE, Kind::Container, 0, Reader::MaterialColor},
    {Reader::Material, LIB3DS_MAT_SPECULAR, Kind::Container, 0, Reader::MaterialColor},
    {Reader::Material, LIB3DS_MAT_SHININESS, Kind::Container, 0, Reader::Percent},
    {Reader::Material, LIB3DS_MAT_SHIN2PCT, Kind::Container, 0, Reader::Percent},
    {Reader::Material, LIB3DS_MAT_TRANSPARENCY, Kind::Container, 0, Reader::Percent},
    {Reader::Material, LIB3DS_MAT_XPFALL, Kind::Container, 0, Reader::Percent},
    {Reader::Material, LIB3DS_MAT_REFBLUR, Kind::Container, 0, Reader::Percent},
    {Reader::Material, LIB3DS_MAT_SELF_ILPCT, Kind::Container, 0, Reader::Percent},
    {Reader::Material, LIB3DS_MAT_SHADING, Kind::Fixed, 2},
    {Reader::Material, LIB3DS_MAT_WIRE_SIZE, Kind::Fixed, 4},
    {Reader::Material, LIB3DS_MAT_ACUBIC, Kind::Fixed, 12},
    {Reader::Material, LIB3DS_MAT_TEXMAP, Kind::Container, 0, Reader::Map},
    {Reader::Material, LIB3DS_MAT_TEXMASK, Kind::Container, 0, Reader::Map},
    {Reader::Material, LIB3DS_MAT_TEX2MAP, Kind::Container, 0, Reader::Map},
    {Reader::Material, LIB3DS_MAT_TEX2MASK, Kind::Container, 0, Reader::Map},
    {Reader::Material, LIB3DS_MAT_OPACMAP, Kind::Container, 0, Reader::Map},
    {Reader::Material, LIB3DS_MAT_OPACMASK, Kind::Container, 0, Reader::Map},
    {Reader::Material, LIB3DS_MAT_BUMPMAP, Kind::Container, 0, Reader::Map},
    {Reader::Material, LIB3DS_MAT_BUMPMASK, Kind::Container, 0, Reader::Map},
    {Reader::Material, LIB3DS_MAT_SPECMAP, Kind::Container, 0, Reader::Map},
    {Reader::Material, LIB3DS_MAT_SPECMASK, Kind::Container, 0, Reader::Map},
    {Reader::Material, LIB3DS_MAT_SHINMAP, Kind::Container, 0, Reader::Map},
    {Reader::Material, LIB3DS_MAT_SHINMASK, Kind::Container, 0, Reader::Map},
    {Reader::Material, LIB3DS_MAT_SELFIMAP, Kind::Container, 0, Reader::Map},
    {Reader::Material, LIB3DS_MAT_SELFIMASK, Kind::Container, 0, Reader::Map},
    {Reader::Material, LIB3DS_MAT_REFLMAP, Kind::Container, 0, Reader::Map},
    {Reader::Material, LIB3DS_MAT_REFLMASK, Kind::Container, 0, Reader::Map},

    {Reader::MaterialColor, LIB3DS_COLOR_24, Kind::Fixed, 3},
    {Reader::MaterialColor, LIB3DS_LIN_COLOR_24, Kind::Fixed, 3},
    {Reader::MaterialColor, LIB3DS_COLOR_F, Kind::Fixed, 12},
    {Reader::MaterialColor, LIB3DS_LIN_COLOR_F, Kind::Fixed, 12},

    {Reader::Percent, LIB3DS_INT_PERCENTAGE, Kind::Fixed, 2},

    {Reader::Map, LIB3DS_INT_PERCENTAGE, Kind::Fixed, 2},
    {Reader::Map, LIB3DS_MAT_MAPNAME, Kind::Name, kNameSize},
    {Reader::Map, LIB3DS_MAT_MAP_TILING, Kind::Fixed, 2},
    {Reader::Map, LIB3DS_MAT_MAP_TEXBLUR, Kind::Fixed, 4},
    {Reader::Map, LIB3DS_MAT_MAP_USCALE, Kind::Fixed, 4},
    {Reader::Map, LIB3DS_MAT_MAP_VSCALE, Kind::Fixed, 4},
    {Reader::Map, LIB3DS_MAT_MAP_UOFFSET, Kind::Fixed, 4},
    {Reader::Map, LIB3DS_MAT_MAP_VOFFSET, Kind::Fixed, 4},
    {Reader::Map, LIB3DS_MAT_MAP_ANG, Kind::Fixed, 4},
    {Reader::Map, LIB3DS_MAT_MAP_COL1, Kind::Fixed, 3},
    {Reader::Map, LIB3DS_MAT_MAP_COL2, Kind::Fixed, 3},
    {Reader::Map, LIB3DS_MAT_MAP_RCOL, Kind::Fixed, 3},
    {Reader::Map, LIB3DS_MAT_MAP_GCOL, Kind::Fixed, 3},
    {Reader::Map, LIB3DS_MAT_MAP_BCOL, Kind::Fixed, 3},

    {Reader::Colors, LIB3DS_COLOR_F, Kind::Fixed, 12},
    {Reader::Colors, LIB3DS_LIN_COLOR_F, Kind::Fixed, 12},
    {Reader::FogColors, LIB3DS_LIN_COLOR_F, Kind::Fixed, 12},
    {Reader::Gradient, LIB3DS_COLOR_F, Kind::GradientColor, 12},
    {Reader::Gradient, LIB3DS_LIN_COLOR_F, Kind::GradientColor, 12},

    {Reader::Layout, LIB3DS_VIEWPORT_SIZE, Kind::Fixed, 8},
    {Reader::Layout, LIB3DS_VIEWPORT_DATA_3, Kind::Fixed, 49},

    {Reader::DefaultView, LIB3DS_VIEW_TOP, Kind::Fixed, 16},
    {Reader::DefaultView, LIB3DS_VIEW_BOTTOM, Kind::Fixed, 16},
    {Reader::DefaultView, LIB3DS_VIEW_LEFT, Kind::Fixed, 16},
    {Reader::DefaultView, LIB3DS_VIEW_RIGHT, Kind::Fixed, 16},
    {Reader::DefaultView, LIB3DS_VIEW_FRONT, Kind::Fixed, 16},
    {Reader::DefaultView, LIB3DS_VIEW_BACK, Kind::Fixed, 16},
    {Reader::DefaultView, LIB3DS_VIEW_USER, Kind::Fixed, 28},
    {Reader::DefaultView, LIB3DS_VIEW_CAMERA, Kind::Fixed, 11},

    {Reader::Kfdata, LIB3DS_KFHDR, Kind::KeyframeHeader, 0},
    {Reader::Kfdata, LIB3DS_KFSEG, Kind::Fixed, 8},
    {Reader::Kfdata, LIB3DS_KFCURTIME, Kind::Fixed, 4},
    {Reader::Kfdata, LIB3DS_VIEWPORT_LAYOUT, Kind::Container, 14, Reader::Layout},
    {Reader::Kfdata, LIB3DS_DEFAULT_VIEW, Kind::Container, 0, Reader::DefaultView},
    {Reader::Kfdata, LIB3DS_AMBIENT_NODE_TAG, Kind::Container, 0, Reader::Node},
    {Reader::Kfdata, LIB3DS_OBJECT_NODE_TAG, Kind::Container, 0, Reader::Node},
    {Reader::Kfdata, LIB3DS_CAMERA_NODE_TAG, Kind::Container, 0, Reader::Node},
    {Reader::Kfdata, LIB3DS_TARGET_NODE_TAG, Kind::Container, 0, Reader::Node},
    {Reader::Kfdata, LIB3DS_LIGHT_NODE_TAG, Kind::Container, 0, Reader::Node},
    {Reader::Kfdata, LIB3DS_L_TARGET_NODE_TAG, Kind::Container, 0, Reader::Node},
    {Reader::Kfdata, LIB3DS_SPOTLIGHT_NODE_TAG, Kind::Container, 0, Reader::Node},

    // lib3ds reads some of these only in some node kinds; they are checked
    // in all.
    {Reader::Node, LIB3DS_NODE_ID, Kind::NodeId, 2},
    {Reader::Node, LIB3DS_NODE_HDR, Kind::NodeHeader, 6},
    {Reader::Node, LIB3DS_PIVOT, Kind::Fixed, 12},
    {Reader::Node, LIB3DS_INSTANCE_NAME, Kind::Name, kNameSize},
    {Reader::Node, LIB3DS_BOUNDBOX, Kind::Fixed, 24},
    {Reader::Node, LIB3DS_MORPH_SMOOTH, Kind::Fixed, 4},
    {Reader::Node, LIB3DS_POS_TRACK_TAG, Kind::Track, 12},
    {Reader::Node, LIB3DS_COL_TRACK_TAG, Kind::Track, 12},
    {Reader::Node, LIB3DS_SCL_TRACK_TAG, Kind::Track, 12},
    {Reader::Node, LIB3DS_ROT_TRACK_TAG, Kind::Track, 16},
    {Reader::Node, LIB3DS_FOV_TRACK_TAG, Kind::Track, 4},
    {Reader::Node, LIB3DS_ROLL_TRACK_TAG, Kind::Track, 4},
    {Reader::Node, LIB3DS_HOT_TRACK_TAG, Kind::Track, 4},
    {Reader::Node, LIB3DS_FALL_TRACK_TAG, Kind::Track, 4},
    {Reader::Node, LIB3DS_HIDE_TRACK_TAG, Kind::Track, 0},
    {Reader::Node, LIB3DS_MORPH_TRACK_TAG, Kind::MorphTrack, 0},
};

const Rule* findRule(Reader parent, unsigned id) {
    for (const Rule& rule : kRules)
        if (rule.parent == parent && rule.id == id) return &rule;
    return nullptr;
}

// A light as the file lists it, for setting `attenuation` after loading.
struct LightRecord {
    std::string name;
    bool attenuate;
};

// A keyframer node's id and parent link as lib3ds will see them.
struct NodeLink {
    unsigned tag;
    long offset;
    unsigned id;
    unsigned parent;
};

// Walks the chunk tree the way lib3ds will and stops at the first chunk
// lib3ds would mishandle, keeping a message about it.
class Checker {
public:
    Checker(const unsigned char* data, long size) : data_(data), size_(size) {}

    bool run();

    const char* message() const { return message_; }
    unsigned failedId() const { return failedId_; }
    long failedOffset() const { return failedOffset_; }
    const std::vector<LightRecord>& lights() const { return lights_; }
    long nodeCount() const { return static_cast<long>(nodes_.size()); }

private:
    unsigned word(long at) const { return data_[at] | (data_[at + 1] << 8); }
    std::uint32_t dword(long at) const {
        return data_[at] | (data_[at + 1] << 8) | (data_[at + 2] << 16) |
               (static_cast<std::uint32_t>(data_[at + 3]) << 24);
    }

    bool fail(unsigned id, long offset, const char* format, ...) __attribute__((format(printf, 4, 5)));
    bool walk(Reader reader, unsigned parentId, long begin, long end);
    bool check(const Rule& rule, long at, long end);
    bool enter(const Rule& rule, long at, long begin, long end);
    bool count(int& records, unsigned id, long at);
    long name(unsigned id, long at, long from, long end, int limit);
    bool array(unsigned id, long at, long end, int entrySize);
    bool track(const Rule& rule, long at, long end);
    bool meshFaces();
    bool nodeLinks();

    const unsigned char* data_;
    long size_;
    char message_[192] = "";
    unsigned failedId_ = 0;
    long failedOffset_ = 0;

    long chunks_ = 0;
    int materials_ = 0;
    int objects_ = 0;
    long long keyWork_ = 0;
    std::string objectName_;  // name of the NAMED_OBJECT being walked
    std::vector<LightRecord> lights_;
    std::vector<NodeLink> nodes_;
    unsigned kfNodeIndex_ = 0;  // lib3ds's default node id: the node's place in its KFDATA
    int morphTracks_ = 0;       // in the node being walked
    int gradientColors_[2] = {0, 0};

    // The N_TRI_OBJECT being walked: lib3ds keeps the last point and face
    // arrays and only then computes face normals from the points.
    long points_ = 0;
    long texels_ = 0;
    long texelsAt_ = -1;
    long faceArrayAt_ = -1;
    long faces_ = 0;  // faces of the face array being walked, then of the last one
};

bool Checker::fail(unsigned id, long offset, const char* format, ...) {
    failedId_ = id;
    failedOffset_ = offset;
    va_list args;
    va_start(args, format);
    std::vsnprintf(message_, sizeof message_, format, args);
    va_end(args);
    return false;
}

bool Checker::run() {
    if (size_ < 6) return fail(0, 0, "file of %ld bytes holds no chunk", size_);
    const unsigned id = word(0);
    const std::uint32_t size = dword(2);
    if (id != LIB3DS_M3DMAGIC) return fail(id, 0, "file does not start with M3DMAGIC");
    if (size < 6 || size > static_cast<std::uint32_t>(size_))
        return fail(id, 0, "chunk size %lu outside 6..%ld", static_cast<unsigned long>(size), size_);
    return walk(Reader::Magic, id, 6, size) && nodeLinks();
}

// Child chunks must tile [begin, end): lib3ds steps from chunk to chunk by
// their sizes until it reaches `end`, so a size below 6 never advances (a
// zero size loops for ever) and one past `end` makes lib3ds read the next
// chunk's header out of foreign data. A chunk id of 0 ends lib3ds's loop
// early; the chunks after it are never read.
bool Checker::walk(Reader reader, unsigned parentId, long begin, long end) {
    for (long at = begin; at < end;) {
        if (end - at < 6) return fail(parentId, at, "%ld bytes after the last child chunk", end - at);
        const unsigned id = word(at);
        if (id == LIB3DS_NULL_CHUNK) return true;
        const std::uint32_t size = dword(at + 2);
        if (size < 6) return fail(id, at, "chunk size %lu below 6", static_cast<unsigned long>(size));
        if (size > static_cast<std::uint32_t>(end - at))
            return fail(id, at, "chunk of %lu bytes runs past its parent's end", static_cast<unsigned long>(size));
        if (++chunks_ > kMaxChunks) return fail(id, at, "more than %ld chunks", kMaxChunks);
        const Rule* rule = findRule(reader, id);
        if (rule && !check(*rule, at, at + size)) return false;
        at += size;
    }
    return true;
}

// Returns the offset after the name that starts at `from`, or -1 when it is
// not terminated before `end` or too long for a field of `limit` bytes
// (lib3ds then fails the whole file).
long Checker::name(unsigned id, long at, long from, long end, int limit) {
    const void* zero = std::memchr(data_ + from, 0, static_cast<size_t>(std::max(0L, end - from)));
    if (!zero) {
        fail(id, at, "name not terminated inside its chunk");
        return -1;
    }
    const long length = static_cast<const unsigned char*>(zero) - (data_ + from);
    if (length >= limit) {
        fail(id, at, "name of %ld characters, at most %d", length, limit - 1);
        return -1;
    }
    return from + length + 1;
}

// A word count followed by at least that many entries of `entrySize` bytes.
// Some modellers leave bytes after the last entry; lib3ds reads the count's
// entries and goes on at the chunk's end, so those bytes are harmless.
bool Checker::array(unsigned id, long at, long end, int entrySize) {
    const long data = at + 6;
    if (end - data < 2) return fail(id, at, "no room for the count");
    const long entries = word(data);
    const long needed = 2 + entries * entrySize;
    if (end - data < needed)
        return fail(id, at, "%ld data bytes where a count of %ld needs %ld", end - data, entries, needed);
    return true;
}

bool Checker::count(int& records, unsigned id, long at) {
    return ++records <= kMaxRecords || fail(id, at, "more than %d records of this kind", kMaxRecords);
}

bool Checker::check(const Rule& rule, long at, long end) {
    const unsigned id = rule.id;
    const long data = at + 6;
    const long length = end - data;
    switch (rule.kind) {
        case Kind::Fixed:
            return length >= rule.size || fail(id, at, "%ld data bytes, lib3ds reads %d", length, rule.size);
        case Kind::Attenuate:
            lights_.back().attenuate = true;
            [[fallthrough]];
        case Kind::ReadsPast:
            return size_ - data >= rule.size ||
                   fail(id, at, "lib3ds reads %d bytes from here, past the end of the file", rule.size);
        case Kind::Name:
            return name(id, at, data, end, rule.size) >= 0;
        case Kind::Container:
            if (length < rule.size) return fail(id, at, "%ld data bytes, lib3ds reads %d", length, rule.size);
            return enter(rule, at, data + rule.size, end);
        case Kind::NamedContainer: {
            const long next = name(id, at, data, end, rule.size);
            if (next < 0) return false;
            objectName_.assign(reinterpret_cast<const char*>(data_ + data));
            return enter(rule, at, next, end);
        }
        case Kind::PointArray:
            if (!array(id, at, end, rule.size)) return false;
            points_ = word(data);
            return true;
        case Kind::TexVerts:
            if (!array(id, at, end, rule.size)) return false;
            texels_ = word(data);
            texelsAt_ = at;
            return true;
        case Kind::FlagArray:
            return array(id, at, end, rule.size);
        case Kind::FaceArray: {
            if (length < 2) return fail(id, at, "no room for the count");
            const long faces = word(data);
            if (length < 2 + faces * rule.size)
                return fail(id, at, "%ld data bytes, %ld faces need %ld", length, faces, 2 + faces * rule.size);
            faces_ = faces;
            faceArrayAt_ = at;
            return enter(rule, at, data + 2 + faces * rule.size, end);
        }
        case Kind::SmoothGroup:
            return length >= faces_ * rule.size ||
                   fail(id, at, "%ld data bytes where %ld faces need %ld", length, faces_, faces_ * rule.size);
        case Kind::MaterialGroup: {
            const long next = name(id, at, data, end, kNameSize);
            if (next < 0) return false;
            if (end - next < 2) return fail(id, at, "no room for the count");
            const long entries = word(next);
            if (end - next < 2 + entries * rule.size)
                return fail(id, at, "%ld bytes after the name where a count of %ld needs %ld", end - next, entries,
                            2 + entries * rule.size);
            for (long i = 0; i < entries; ++i) {
                const long face = word(next + 2 + i * rule.size);
                if (face >= faces_) return fail(id, at, "face index %ld not below the face count %ld", face, faces_);
            }
            return true;
        }
        case Kind::BoxMap: {
            long next = data;
            for (int i = 0; i < rule.size && next >= 0; ++i) next = name(id, at, next, end, kNameSize);
            return next >= 0;
        }
        case Kind::GradientColor: {
            int& colors = gradientColors_[id == LIB3DS_LIN_COLOR_F];
            if (++colors > kMaxGradientColors)
                return fail(id, at, "more than %d gradient colours overflow lib3ds's arrays", kMaxGradientColors);
            return length >= rule.size || fail(id, at, "%ld data bytes, lib3ds reads %d", length, rule.size);
        }
        case Kind::KeyframeHeader: {
            if (length < 2) return fail(id, at, "%ld data bytes, lib3ds reads 2 before the name", length);
            const long next = name(id, at, data + 2, end, kKeyframerNameSize);
            if (next < 0) return false;
            return end - next >= 4 || fail(id, at, "no room for the frame count after the name");
        }
        case Kind::NodeId:
            if (length < rule.size) return fail(id, at, "%ld data bytes, lib3ds reads %d", length, rule.size);
            nodes_.back().id = word(data);
            return true;
        case Kind::NodeHeader: {
            const long next = name(id, at, data, end, kNameSize);
            if (next < 0) return false;
            if (end - next < rule.size) return fail(id, at, "no room for the flags and parent id after the name");
            nodes_.back().parent = word(next + 4);
            return true;
        }
        case Kind::MorphTrack:
            if (++morphTracks_ > 1) return fail(id, at, "second morph track in one node");
            return track(rule, at, end);
        case Kind::Track:
            return track(rule, at, end);
    }
    return true;
}

// Per-container state around walking the children in [begin, end).
bool Checker::enter(const Rule& rule, long at, long begin, long end) {
    switch (rule.children) {
        case Reader::Material:
            if (!count(materials_, rule.id, at)) return false;
            break;
        case Reader::Mesh:
            if (!count(objects_, rule.id, at)) return false;
            points_ = texels_ = faces_ = 0;
            texelsAt_ = faceArrayAt_ = -1;
            return walk(rule.children, rule.id, begin, end) && meshFaces();
        case Reader::Camera:
            if (!count(objects_, rule.id, at)) return false;
            break;
        case Reader::Light:
            if (!count(objects_, rule.id, at)) return false;
            lights_.push_back({objectName_, false});
            break;
        case Reader::Gradient:
            gradientColors_[0] = gradientColors_[1] = 0;
            break;
        case Reader::Kfdata:
            kfNodeIndex_ = 0;
            break;
        case Reader::Node:
            if (static_cast<long>(nodes_.size()) >= kMaxRecords)
                return fail(rule.id, at, "more than %d records of this kind", kMaxRecords);
            // lib3ds numbers nodes by their place in KFDATA; NODE_ID
            // overrides that. Without NODE_HDR the parent id stays 0.
            nodes_.push_back({rule.id, at, kfNodeIndex_++, 0});
            morphTracks_ = 0;
            break;
        default:
            break;
    }
    return walk(rule.children, rule.id, begin, end);
}

// lib3ds computes every face's normal from its three points, unchecked.
bool Checker::meshFaces() {
    if (texels_ != 0 && texels_ != points_)
        return fail(LIB3DS_TEX_VERTS, texelsAt_, "%ld texture coordinates for %ld points", texels_, points_);
    if (faceArrayAt_ < 0) return true;
    const long faces = word(faceArrayAt_ + 6);
    for (long i = 0; i < faces; ++i) {
        for (int corner = 0; corner < 3; ++corner) {
            const long point = word(faceArrayAt_ + 8 + i * 8 + corner * 2);
            if (point >= points_)
                return fail(LIB3DS_FACE_ARRAY, faceArrayAt_, "face %ld uses point %ld, not below the point count %ld",
                            i, point, points_);
        }
    }
    return true;
}

// A key track: flags word, two unused dwords, a signed key count, then per
// key a frame dword, a flag word, one float per parameter bit and the value.
// lib3ds reads as many keys as the count says, so they must fit in the chunk;
// bytes after the last key are skipped with the rest of the chunk.
bool Checker::track(const Rule& rule, long at, long end) {
    const unsigned id = rule.id;
    const long data = at + 6;
    if (end - data < kTrackHeaderSize) return fail(id, at, "%ld data bytes, the track header needs %d", end - data,
                                                   kTrackHeaderSize);
    const long keys = static_cast<std::int32_t>(dword(data + 10));
    if (keys < 0) return fail(id, at, "negative key count %ld", keys);
    long pos = data + kTrackHeaderSize;
    for (long k = 0; k < keys; ++k) {
        if (end - pos < 6) return fail(id, at, "key %ld of %ld runs past the chunk's end", k, keys);
        pos += 6 + 4 * __builtin_popcount(word(pos + 4) & kKeyParamBits);
        if (rule.kind == Kind::MorphTrack) {
            pos = name(id, at, std::min(pos, end), end, kNameSize);
            if (pos < 0) return false;
        } else {
            pos += rule.size;
            if (pos > end) return fail(id, at, "key %ld of %ld runs past the chunk's end", k, keys);
        }
    }
    keyWork_ += static_cast<long long>(keys) * keys;
    if (keyWork_ > kMaxKeyWork) return fail(id, at, "too many keys: %ld in this track", keys);
    return true;
}

// lib3ds links each node to the node whose id equals its parent id, and
// relinks earlier nodes whenever a new node is their parent; a node that is
// its own ancestor makes that relinking recurse until the stack ends.
bool Checker::nodeLinks() {
    std::vector<int> owner(LIB3DS_NO_PARENT + 1, -1);
    for (size_t i = 0; i < nodes_.size(); ++i) {
        const NodeLink& node = nodes_[i];
        if (owner[node.id] >= 0)
            return fail(node.tag, node.offset, "node id %u also used by the node at offset %ld", node.id,
                        nodes_[owner[node.id]].offset);
        owner[node.id] = static_cast<int>(i);
    }
    for (const NodeLink& node : nodes_) {
        int depth = 1;
        for (unsigned parent = node.parent; parent != LIB3DS_NO_PARENT && owner[parent] >= 0;
             parent = nodes_[owner[parent]].parent) {
            if (parent == node.id) return fail(node.tag, node.offset, "node %u is its own ancestor", node.id);
            if (++depth > kMax3dsNodeDepth)
                return fail(node.tag, node.offset, "node %u is more than %d levels deep", node.id, kMax3dsNodeDepth);
        }
    }
    return true;
}

// ---------------------------------------------------------------- lib3ds input

// The checked data behind a lib3ds reader. Reads and seeks outside the data
// fail, fill the buffer with zeros (which lib3ds takes as the end of every
// chunk list) and mark the input failed.
struct MemoryReader {
    const unsigned char* data;
    long size;
    long pos;
    bool failed;
};

Lib3dsBool readerError(void* self) { return static_cast<MemoryReader*>(self)->failed ? LIB3DS_TRUE : LIB3DS_FALSE; }

long readerSeek(void* self, long offset, Lib3dsIoSeek origin) {
    auto* in = static_cast<MemoryReader*>(self);
    const long base = origin == LIB3DS_SEEK_SET ? 0 : origin == LIB3DS_SEEK_CUR ? in->pos : in->size;
    if (offset < -base || offset > in->size - base) {
        in->failed = true;
        return -1;
    }
    in->pos = base + offset;
    return 0;
}

long readerTell(void* self) { return static_cast<MemoryReader*>(self)->pos; }

size_t readerRead(void* self, void* buffer, size_t size) {
    auto* in = static_cast<MemoryReader*>(self);
    if (in->failed || size > static_cast<size_t>(in->size - in->pos)) {
        std::memset(buffer, 0, size);
        in->failed = true;
        return 0;
    }
    std::memcpy(buffer, in->data + in->pos, size);
    in->pos += static_cast<long>(size);
    return size;
}

size_t readerWrite(void* self, const void*, size_t) {
    static_cast<MemoryReader*>(self)->failed = true;
    return 0;
}

// ---------------------------------------------------------------- after loading

// Counts the nodes of the tree below `parent`; clears `linked` at a node
// whose parent pointer is wrong or that lies too deep.
long countNodes(const Lib3dsNode* nodes, const Lib3dsNode* parent, int depth, bool& linked) {
    long count = 0;
    for (const Lib3dsNode* node = nodes; node && linked; node = node->next) {
        if (node->parent != parent || depth > kMax3dsNodeDepth) {
            linked = false;
            break;
        }
        count += 1 + countNodes(node->childs, node, depth + 1, linked);
    }
    return count;
}

// Second look at what lib3ds built; returns a message for the first record
// the program could not use safely, or null.
const char* inconsistency(const Lib3dsFile* file, const Checker& checker) {
    for (const Lib3dsMesh* mesh = file->meshes; mesh; mesh = mesh->next) {
        if ((mesh->points && !mesh->pointL) || (mesh->faces && !mesh->faceL)) return "a mesh lacks its arrays";
        if (mesh->texels && (mesh->texels != mesh->points || !mesh->texelL))
            return "a mesh has texture coordinates for other points";
        for (Lib3dsDword i = 0; i < mesh->faces; ++i)
            for (Lib3dsWord point : mesh->faceL[i].points)
                if (point >= mesh->points) return "a face uses a point beyond its mesh";
    }
    long lights = 0;
    for (const Lib3dsLight* light = file->lights; light; light = light->next) ++lights;
    if (lights != static_cast<long>(checker.lights().size())) return "the lights differ from the file's";
    bool linked = true;
    if (countNodes(file->nodes, nullptr, 1, linked) != checker.nodeCount() || !linked)
        return "the node tree differs from the file's parent links";
    return nullptr;
}

// lib3ds takes the four bytes after an (empty) DL_ATTENUATE chunk as the
// attenuation. Its light list is sorted by name, equal names in file order.
void setAttenuation(Lib3dsFile* file, std::vector<LightRecord> lights) {
    std::stable_sort(lights.begin(), lights.end(), [](const LightRecord& a, const LightRecord& b) {
        return std::strcmp(a.name.c_str(), b.name.c_str()) < 0;
    });
    Lib3dsLight* light = file->lights;
    for (const LightRecord& record : lights) {
        light->attenuation = record.attenuate ? 1.0f : 0.0f;
        light = light->next;
    }
}

}  // namespace

Lib3dsFile* load3dsBuffer(const unsigned char* data, long size, const char* name) {
    if (!name) name = "";
    if (size > kMax3dsFileSize) {
        logMessage("\n DEBUG: 3ds loader: %ld bytes, more than %ld (chunk 0x%04X at offset 0) in %s", size,
                   kMax3dsFileSize, LIB3DS_M3DMAGIC, name);
        noteFaultPlace(name, 0, -1, "the scene file is too large");
        return nullptr;
    }
    Checker checker(data, size);
    if (!checker.run()) {
        logMessage("\n DEBUG: 3ds loader: %s (chunk 0x%04X at offset %ld) in %s", checker.message(),
                   checker.failedId(), checker.failedOffset(), name);
        const std::string reason = std::string("bad 3DS data (") + checker.message() + ")";
        noteFaultPlace(name, 0, checker.failedOffset(), reason.c_str());
        return nullptr;
    }
    MemoryReader in{data, size, 0, false};
    Lib3dsIo* io = lib3ds_io_new(&in, readerError, readerSeek, readerTell, readerRead, readerWrite);
    Lib3dsFile* file = lib3ds_file_new();
    bool read;
    {
        // lib3ds's chunk reader writes a static buffer of its own on every
        // chunk: files read ahead on a worker are read one at a time with
        // the main thread's.
        static std::mutex lib3dsReads;
        std::lock_guard<std::mutex> held(lib3dsReads);
        read = io && file && lib3ds_file_read(file, io);
    }
    if (io) lib3ds_io_free(io);
    const char* problem = !read        ? "lib3ds could not read the checked file"
                          : in.failed ? "lib3ds read outside the file"
                                      : inconsistency(file, checker);
    if (problem) {
        logMessage("\n DEBUG: 3ds loader: %s (chunk 0x%04X at offset %ld) in %s", problem, LIB3DS_M3DMAGIC, in.pos,
                   name);
        noteFaultPlace(name, 0, in.pos, (std::string("bad 3DS data (") + problem + ")").c_str());
        if (file) lib3ds_file_free(file);
        return nullptr;
    }
    setAttenuation(file, checker.lights());
    return file;
}

Lib3dsFile* load3dsFile(const char* path) {
    if (!path) path = "";
    FILE* in = openDataFile(path, "rb");
    if (!in) {
        noteFaultPlace(path, 0, -1, openFailureReason(errno));
        logMessage("\n DEBUG: 3ds loader: cannot open %s", path);
        return nullptr;
    }
    long size = -1;
    if (std::fseek(in, 0, SEEK_END) == 0) size = std::ftell(in);
    std::rewind(in);
    if (size < 1 || size > kMax3dsFileSize) {
        std::fclose(in);
        logMessage("\n DEBUG: 3ds loader: %s has %ld bytes, not 1..%ld", path, size, kMax3dsFileSize);
        noteFaultPlace(path, 0, -1, size < 1 ? "the scene file is empty" : "the scene file is too large");
        return nullptr;
    }
    auto* data = static_cast<unsigned char*>(trackedAlloc(static_cast<int>(size), __LINE__, kModule));
    const bool read = std::fread(data, 1, static_cast<size_t>(size), in) == static_cast<size_t>(size);
    std::fclose(in);
    Lib3dsFile* file = nullptr;
    if (read)
        file = load3dsBuffer(data, size, path);
    else {
        logMessage("\n DEBUG: 3ds loader: cannot read %s", path);
        noteFaultPlace(path, 0, -1, "the scene file cannot be read");
    }
    trackedFree(data, __LINE__, kModule);
    return file;
}
