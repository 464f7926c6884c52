// Animated character models: meshes animated by whole-frame replacement,
// read from model files, one frame shown at a time.
#include "effects/anichmdl.h"

#include <GL/gl.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "gfx/gldriver.h"
#include "platform/datapath.h"

namespace {

constexpr const char* kModule = "anichmdl";

// Bytes a vertex (x, y, z, u, v) and a face (three indices) take in the file.
constexpr std::uint64_t kFileVertexBytes = 20;
constexpr std::uint64_t kFileFaceBytes = 12;

[[noreturn]] void readError(int line) { fatalError(line, kModule, "Read error !"); }

// Reads little-endian values from the model bytes; the caller checks that
// enough bytes are left.
class ModelBytes {
public:
    ModelBytes(const unsigned char* data, std::size_t size) : data_(data), left_(size) {}

    std::uint64_t left() const { return left_; }

    // False, reading nothing, when fewer than four bytes are left.
    bool readCount(std::uint32_t& value) {
        if (left_ < 4) return false;
        value = nextWord();
        return true;
    }
    std::uint32_t word() { return nextWord(); }
    float number() {
        std::uint32_t bits = nextWord();
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    void skip(std::uint64_t bytes) {
        data_ += bytes;
        left_ -= bytes;
    }

private:
    std::uint32_t nextWord() {
        std::uint32_t value = std::uint32_t(data_[0]) | std::uint32_t(data_[1]) << 8 | std::uint32_t(data_[2]) << 16 |
                              std::uint32_t(data_[3]) << 24;
        skip(4);
        return value;
    }

    const unsigned char* data_;
    std::uint64_t left_;
};

std::uint64_t aligned16(std::uint64_t bytes) { return (bytes + 15) & ~std::uint64_t(15); }

// Bytes the draw-ready arrays of a frame take in the model block, each
// array starting on a 16-byte boundary.
std::uint64_t frameArrayBytes(std::uint64_t vertices, std::uint64_t faces) {
    return 2 * aligned16(vertices * 4 * sizeof(float)) + aligned16(vertices * 2 * sizeof(float)) +
           aligned16(faces * 3 * sizeof(std::uint32_t));
}

// Hands out consecutive 16-byte aligned pieces of the model block.
class BlockCursor {
public:
    explicit BlockCursor(unsigned char* block) : next_(block) {}
    template <typename T>
    T* take(std::uint64_t count) {
        if (count == 0) return nullptr;
        T* piece = reinterpret_cast<T*>(next_);
        next_ += aligned16(count * sizeof(T));
        return piece;
    }

private:
    unsigned char* next_;
};

void widen(AnimModel& model, const float* p) {
    model.boundsMin = {std::fmin(model.boundsMin.x, p[0]), std::fmin(model.boundsMin.y, p[1]),
                       std::fmin(model.boundsMin.z, p[2])};
    model.boundsMax = {std::fmax(model.boundsMax.x, p[0]), std::fmax(model.boundsMax.y, p[1]),
                       std::fmax(model.boundsMax.z, p[2])};
}

Vector3 positionOf(const AnimFrame& frame, std::uint32_t i) {
    const float* p = frame.positions + 4 * static_cast<std::size_t>(i);
    return {p[0], p[1], p[2]};
}

void addNormal(AnimFrame& frame, std::uint32_t i, const Vector3& n) {
    float* sum = frame.normals + 4 * static_cast<std::size_t>(i);
    sum[0] += n.x;
    sum[1] += n.y;
    sum[2] += n.z;
}

// Vertex normals: the sum of the unnormalised normals of the faces around
// each vertex (so larger faces weigh more), scaled to unit length. Fatal
// for a face index not below the vertex count, checked in file order.
void computeNormals(AnimFrame& frame) {
    const std::uint32_t vertices = static_cast<std::uint32_t>(frame.vertexCount);
    for (int f = 0; f < frame.faceCount; ++f) {
        const std::uint32_t* face = frame.faces + 3 * static_cast<std::size_t>(f);
        if (face[0] >= vertices || face[1] >= vertices || face[2] >= vertices)
            fatalError(__LINE__, kModule, "Faces out of range, model is fucked!");
        const Vector3 a = positionOf(frame, face[0]);
        const Vector3 n = vecCross(positionOf(frame, face[1]) - a, positionOf(frame, face[2]) - a);
        for (int corner = 0; corner < 3; ++corner) addNormal(frame, face[corner], n);
    }
    for (int i = 0; i < frame.vertexCount; ++i) {
        float* n = frame.normals + 4 * static_cast<std::size_t>(i);
        const double length = std::sqrt(double(n[0]) * n[0] + double(n[1]) * n[1] + double(n[2]) * n[2]);
        if (length > 0.0)
            for (int c = 0; c < 3; ++c) n[c] = static_cast<float>(n[c] / length);
    }
}

// Reads one frame whose bytes are known to be there into arrays of `cursor`.
void readFrame(AnimModel& model, AnimFrame& frame, ModelBytes& in, BlockCursor& cursor) {
    const std::uint32_t vertices = in.word();
    const std::uint32_t faces = in.word();
    frame.vertexCount = static_cast<int>(vertices);
    frame.faceCount = static_cast<int>(faces);
    frame.positions = cursor.take<float>(4 * std::uint64_t(vertices));
    frame.normals = cursor.take<float>(4 * std::uint64_t(vertices));
    frame.texCoords = cursor.take<float>(2 * std::uint64_t(vertices));
    frame.faces = cursor.take<std::uint32_t>(3 * std::uint64_t(faces));
    for (std::uint32_t i = 0; i < vertices; ++i) {
        float* p = frame.positions + 4 * static_cast<std::size_t>(i);
        p[0] = in.number();
        p[1] = in.number();
        p[2] = in.number();
        p[3] = 1.0f;
        widen(model, p);
    }
    for (std::uint32_t i = 0; i < 2 * vertices; ++i) frame.texCoords[i] = in.number();
    for (std::uint32_t i = 0; i < 3 * faces; ++i) frame.faces[i] = in.word();
    computeNormals(frame);
}

}  // namespace

AnimModel* parseAnimModel(const unsigned char* data, std::size_t size) {
    if (size > static_cast<std::size_t>(kMaxAnimModelSize)) readError(__LINE__);
    ModelBytes in(data, size);
    std::uint32_t magic = 0;
    if (!in.readCount(magic)) readError(__LINE__);
    if (magic != kAnimModelMagic) fatalError(__LINE__, kModule, "Format error !");
    std::uint32_t frameCount = 0;
    if (!in.readCount(frameCount)) readError(__LINE__);
    logMessage("\n PROGRAM: -- Adding %i frames of animation ", static_cast<int>(frameCount));
    if (frameCount == 0) fatalError(__LINE__, kModule, "No frames !");

    // Walk the frame headers first: how many frames the data hold whole, and
    // how much memory those take. Every frame takes at least eight bytes, so
    // the walk ends within size / 8 steps whatever the counts say.
    ModelBytes survey = in;
    std::uint32_t whole = 0;
    std::uint64_t arrayBytes = 0;
    while (whole < frameCount) {
        std::uint32_t vertices = 0, faces = 0;
        if (!survey.readCount(vertices) || !survey.readCount(faces)) break;
        const std::uint64_t body = vertices * kFileVertexBytes + faces * kFileFaceBytes;
        if (body > survey.left()) break;
        survey.skip(body);
        arrayBytes += frameArrayBytes(vertices, faces);
        ++whole;
    }
    // The file ends inside the first frame.
    if (whole == 0) readError(__LINE__);

    // At most five times the data (a frame record of 40 bytes for an empty
    // frame of 8), which the size cap keeps far below 2 GB.
    static_assert(sizeof(AnimFrame) <= 5 * 8, "an empty frame's record must stay within five times its bytes");
    static_assert(5 * kMaxAnimModelSize + 16 < 0x7fffffffL, "model block size must fit the allocator");
    const std::uint64_t recordBytes = aligned16(std::uint64_t(whole) * sizeof(AnimFrame));
    auto* model = new (__LINE__, kModule) AnimModel;
    if (!model) fatalError(__LINE__, kModule, "Null pointer !");
    model->block_ = trackedAlloc(static_cast<int>(recordBytes + arrayBytes), __LINE__, kModule);
    if (!model->block_) fatalError(__LINE__, kModule, "Null pointer !");
    BlockCursor cursor(static_cast<unsigned char*>(model->block_));
    model->frames = cursor.take<AnimFrame>(whole);
    model->frameCount = static_cast<int>(whole);

    // Frames in file order, each with its index check, as they are read.
    for (std::uint32_t i = 0; i < whole; ++i) readFrame(*model, model->frames[i], in, cursor);
    if (whole < frameCount) readError(__LINE__);
    logMessage("\n PROGRAM: -- Done ... ");
    return model;
}

AnimModel* loadAnimModel(const char* path) {
    if (!path) path = "";
    logMessage("\n PROGRAM: -- Loading model file [%s] ", path);
    FILE* file = openDataFile(path, "rb");
    if (!file) fatalError(__LINE__, kModule, "Cannot open !");
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
    std::rewind(file);
    if (size < 0 || size > kMaxAnimModelSize) {
        std::fclose(file);
        readError(__LINE__);
    }
    // The file's size and the frames it holds size the model's memory.
    AllocationSubject subject(path, 0, "the model needs more memory than the player may take");
    unsigned char* bytes = nullptr;
    if (size > 0) bytes = static_cast<unsigned char*>(trackedAlloc(static_cast<int>(size), __LINE__, kModule));
    const bool read = size == 0 || std::fread(bytes, static_cast<std::size_t>(size), 1, file) == 1;
    std::fclose(file);
    if (!read) readError(__LINE__);
    AnimModel* model = parseAnimModel(bytes, static_cast<std::size_t>(size));
    if (bytes) trackedFree(bytes, __LINE__, kModule);
    return model;
}

AnimModel::~AnimModel() {
    if (block_) trackedFree(block_, __LINE__, kModule);
}

void AnimModel::setFrame(float x) {
    const double whole = std::trunc(static_cast<double>(x));
    if (!std::isfinite(whole) || frameCount < 1) {
        currentFrame = 0;
        return;
    }
    currentFrame = static_cast<int>(std::fmod(std::fabs(whole), static_cast<double>(frameCount)));
}

void AnimModel::draw() const {
    const AnimFrame& frame = frames[currentFrame];
    if (frame.vertexCount == 0 || frame.faceCount == 0) return;
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    glVertexPointer(4, GL_FLOAT, 0, frame.positions);
    glTexCoordPointer(2, GL_FLOAT, 0, frame.texCoords);
    glNormalPointer(GL_FLOAT, 4 * sizeof(float), frame.normals);
    const bool lock = ext::glLockArraysEXT && ext::glUnlockArraysEXT;
    if (lock) ext::glLockArraysEXT(0, frame.vertexCount);
    glDrawElements(GL_TRIANGLES, 3 * frame.faceCount, GL_UNSIGNED_INT, frame.faces);
    if (lock) ext::glUnlockArraysEXT();
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
}
