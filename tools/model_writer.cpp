// Model writer: builds animated-character model files (whole frames of
// vertices, texture coordinates and triangles) for tests and tools.
#include "tools/model_writer.h"

#include <cstring>

namespace modelwrite {

namespace {

// Serialises meshes into a byte string. modelBytes writes the magic and the frame count, then
// appends one self-contained block per frame from frameBytes. Both push their values through
// putWord, so the result is unpadded little-endian words whatever the host's byte order.
constexpr std::uint32_t kMagic = 0x00723948;  // 'H', '9', 'r', 0

}  // namespace

void putWord(std::string& bytes, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>((value >> shift) & 0xFF);
}

void putFloat(std::string& bytes, float value) {
    // Copies the bit pattern; a cast would convert the number instead.
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    putWord(bytes, bits);
}

std::string frameBytes(const Frame& frame) {
    std::string bytes;
    putWord(bytes, static_cast<std::uint32_t>(frame.points.size()));
    putWord(bytes, static_cast<std::uint32_t>(frame.faces.size()));
    for (const Point& p : frame.points) {
        putFloat(bytes, p.x);
        putFloat(bytes, p.y);
        putFloat(bytes, p.z);
    }
    // Runs over points, not uvs, so a block takes 8 + 20 * points + 12 * faces bytes: 3 points and
    // 1 face give 80.
    for (size_t i = 0; i < frame.points.size(); ++i) {
        const Uv uv = i < frame.uvs.size() ? frame.uvs[i] : Uv{};
        putFloat(bytes, uv.u);
        putFloat(bytes, uv.v);
    }
    for (const auto& face : frame.faces)
        for (std::uint32_t index : face) putWord(bytes, index);
    return bytes;
}

std::string modelBytes(const std::vector<Frame>& frames) {
    std::string bytes;
    putWord(bytes, kMagic);
    putWord(bytes, static_cast<std::uint32_t>(frames.size()));
    for (const Frame& frame : frames) bytes += frameBytes(frame);
    return bytes;
}

}  // namespace modelwrite
