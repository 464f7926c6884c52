// Model writer: builds animated-character model files (whole frames of
// vertices, texture coordinates and triangles) for tests and tools.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace modelwrite {

struct Point {
    float x = 0, y = 0, z = 0;
};

struct Uv {
    float u = 0, v = 0;
};

// One complete mesh of the animation. Vertices without an entry in `uvs`
// get (0, 0); indices are written as given, also when they are out of range.
struct Frame {
    std::vector<Point> points;
    std::vector<Uv> uvs;
    std::vector<std::array<std::uint32_t, 3>> faces;
};

// Appends a 32-bit value or float in the file's byte order (little-endian).
void putWord(std::string& bytes, std::uint32_t value);
void putFloat(std::string& bytes, float value);

// The bytes of one frame block: its counts, points, texture coordinates and
// faces.
std::string frameBytes(const Frame& frame);

// A whole model file: the magic, the frame count and every frame.
std::string modelBytes(const std::vector<Frame>& frames);

}  // namespace modelwrite
