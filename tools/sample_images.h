// Sample images: a small RGBA canvas with the drawing the generator needs,
// and encoders to PNG, JPEG, GIF and 8- and 24-bit BMP file bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Rgba {
    float r = 0, g = 0, b = 0, a = 1;  // 0..1
};

Rgba mix(const Rgba& from, const Rgba& to, float t);

// Pixels row by row from the top-left corner.
class Picture {
public:
    Picture(int width, int height, Rgba fill = {});

    int width() const { return width_; }
    int height() const { return height_; }
    Rgba& at(int x, int y) { return pixels_[static_cast<size_t>(y) * width_ + x]; }
    const Rgba& at(int x, int y) const { return pixels_[static_cast<size_t>(y) * width_ + x]; }

    // Blends `colour` over the pixel with `coverage` times its alpha;
    // positions outside the picture are ignored.
    void blend(int x, int y, const Rgba& colour, float coverage = 1.0f);
    // Adds `colour` times `amount` to the pixel, clamped at 1.
    void add(int x, int y, const Rgba& colour, float amount);
    void fillRect(int x0, int y0, int x1, int y1, const Rgba& colour);

private:
    int width_, height_;
    std::vector<Rgba> pixels_;
};

// A picture of palette indices, as GIF and 8-bit BMP files hold it.
struct IndexedPicture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> palette;  // red, green, blue per entry, 256 entries
    std::vector<std::uint8_t> indices;  // row by row from the top
};

// The picture on a fixed 6 x 7 x 6 colour cube with ordered dithering;
// black and white map exactly.
IndexedPicture quantise(const Picture& picture);

std::string pngBytes(const Picture& picture, bool withAlpha);
std::string jpegBytes(const Picture& picture, int quality);
std::string gifBytes(const IndexedPicture& picture);
std::string bmp24Bytes(const Picture& picture);
std::string bmp8Bytes(const IndexedPicture& picture);
