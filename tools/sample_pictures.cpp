// Sample pictures: the generator's bitmap font, title and exit pictures,
// scroller strip, flare sprites and scene textures, all drawn in code.
#include "tools/sample_pictures.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// Glyphs of ASCII 32..126: five columns from the left, bit 0 the top row,
// bit 7 the descender row.
const std::uint8_t kGlyphs[95][5] = {
    {0x00, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x5F, 0x00, 0x00}, {0x00, 0x07, 0x00, 0x07, 0x00},
    {0x14, 0x7F, 0x14, 0x7F, 0x14}, {0x24, 0x2A, 0x7F, 0x2A, 0x12}, {0x23, 0x13, 0x08, 0x64, 0x62},
    {0x36, 0x49, 0x55, 0x22, 0x50}, {0x00, 0x05, 0x03, 0x00, 0x00}, {0x00, 0x1C, 0x22, 0x41, 0x00},
    {0x00, 0x41, 0x22, 0x1C, 0x00}, {0x08, 0x2A, 0x1C, 0x2A, 0x08}, {0x08, 0x08, 0x3E, 0x08, 0x08},
    {0x00, 0x50, 0x30, 0x00, 0x00}, {0x08, 0x08, 0x08, 0x08, 0x08}, {0x00, 0x60, 0x60, 0x00, 0x00},
    {0x20, 0x10, 0x08, 0x04, 0x02}, {0x3E, 0x51, 0x49, 0x45, 0x3E}, {0x00, 0x42, 0x7F, 0x40, 0x00},
    {0x42, 0x61, 0x51, 0x49, 0x46}, {0x21, 0x41, 0x45, 0x4B, 0x31}, {0x18, 0x14, 0x12, 0x7F, 0x10},
    {0x27, 0x45, 0x45, 0x45, 0x39}, {0x3C, 0x4A, 0x49, 0x49, 0x30}, {0x01, 0x71, 0x09, 0x05, 0x03},
    {0x36, 0x49, 0x49, 0x49, 0x36}, {0x06, 0x49, 0x49, 0x29, 0x1E}, {0x00, 0x36, 0x36, 0x00, 0x00},
    {0x00, 0x56, 0x36, 0x00, 0x00}, {0x00, 0x08, 0x14, 0x22, 0x41}, {0x14, 0x14, 0x14, 0x14, 0x14},
    {0x41, 0x22, 0x14, 0x08, 0x00}, {0x02, 0x01, 0x51, 0x09, 0x06}, {0x32, 0x49, 0x79, 0x41, 0x3E},
    {0x7E, 0x11, 0x11, 0x11, 0x7E}, {0x7F, 0x49, 0x49, 0x49, 0x36}, {0x3E, 0x41, 0x41, 0x41, 0x22},
    {0x7F, 0x41, 0x41, 0x22, 0x1C}, {0x7F, 0x49, 0x49, 0x49, 0x41}, {0x7F, 0x09, 0x09, 0x09, 0x01},
    {0x3E, 0x41, 0x49, 0x49, 0x7A}, {0x7F, 0x08, 0x08, 0x08, 0x7F}, {0x00, 0x41, 0x7F, 0x41, 0x00},
    {0x20, 0x40, 0x41, 0x3F, 0x01}, {0x7F, 0x08, 0x14, 0x22, 0x41}, {0x7F, 0x40, 0x40, 0x40, 0x40},
    {0x7F, 0x02, 0x0C, 0x02, 0x7F}, {0x7F, 0x04, 0x08, 0x10, 0x7F}, {0x3E, 0x41, 0x41, 0x41, 0x3E},
    {0x7F, 0x09, 0x09, 0x09, 0x06}, {0x3E, 0x41, 0x51, 0x21, 0x5E}, {0x7F, 0x09, 0x19, 0x29, 0x46},
    {0x46, 0x49, 0x49, 0x49, 0x31}, {0x01, 0x01, 0x7F, 0x01, 0x01}, {0x3F, 0x40, 0x40, 0x40, 0x3F},
    {0x1F, 0x20, 0x40, 0x20, 0x1F}, {0x3F, 0x40, 0x38, 0x40, 0x3F}, {0x63, 0x14, 0x08, 0x14, 0x63},
    {0x07, 0x08, 0x70, 0x08, 0x07}, {0x61, 0x51, 0x49, 0x45, 0x43}, {0x00, 0x7F, 0x41, 0x41, 0x00},
    {0x02, 0x04, 0x08, 0x10, 0x20}, {0x00, 0x41, 0x41, 0x7F, 0x00}, {0x04, 0x02, 0x01, 0x02, 0x04},
    {0x80, 0x80, 0x80, 0x80, 0x80}, {0x00, 0x01, 0x02, 0x04, 0x00}, {0x20, 0x54, 0x54, 0x54, 0x78},
    {0x7F, 0x48, 0x44, 0x44, 0x38}, {0x38, 0x44, 0x44, 0x44, 0x20}, {0x38, 0x44, 0x44, 0x48, 0x7F},
    {0x38, 0x54, 0x54, 0x54, 0x18}, {0x08, 0x7E, 0x09, 0x01, 0x02}, {0x18, 0xA4, 0xA4, 0xA4, 0x7C},
    {0x7F, 0x08, 0x04, 0x04, 0x78}, {0x00, 0x44, 0x7D, 0x40, 0x00}, {0x40, 0x80, 0x84, 0x7D, 0x00},
    {0x7F, 0x10, 0x28, 0x44, 0x00}, {0x00, 0x41, 0x7F, 0x40, 0x00}, {0x7C, 0x04, 0x18, 0x04, 0x78},
    {0x7C, 0x08, 0x04, 0x04, 0x78}, {0x38, 0x44, 0x44, 0x44, 0x38}, {0xFC, 0x24, 0x24, 0x24, 0x18},
    {0x18, 0x24, 0x24, 0x24, 0xFC}, {0x7C, 0x08, 0x04, 0x04, 0x08}, {0x48, 0x54, 0x54, 0x54, 0x20},
    {0x04, 0x3F, 0x44, 0x40, 0x20}, {0x3C, 0x40, 0x40, 0x20, 0x7C}, {0x1C, 0x20, 0x40, 0x20, 0x1C},
    {0x3C, 0x40, 0x30, 0x40, 0x3C}, {0x44, 0x28, 0x10, 0x28, 0x44}, {0x1C, 0xA0, 0xA0, 0xA0, 0x7C},
    {0x44, 0x64, 0x54, 0x4C, 0x44}, {0x00, 0x08, 0x36, 0x41, 0x00}, {0x00, 0x00, 0x7F, 0x00, 0x00},
    {0x00, 0x41, 0x36, 0x08, 0x00}, {0x08, 0x04, 0x08, 0x10, 0x08},
};

constexpr float kPi = 3.14159265358979f;

float clamp01(float v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

float smooth(float t) {
    t = clamp01(t);
    return t * t * (3 - 2 * t);
}

// Value noise: a hashed lattice value in 0..1, smoothly interpolated.
float lattice(int x, int y, int seed) {
    std::uint32_t h = static_cast<std::uint32_t>(x) * 374761393u + static_cast<std::uint32_t>(y) * 668265263u +
                      static_cast<std::uint32_t>(seed) * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return static_cast<float>((h ^ (h >> 16)) & 0xffff) / 65535.0f;
}

// Noise that wraps every `period` lattice cells, for tiling textures.
float tiledNoise(float x, float y, int period, int seed) {
    int ix = static_cast<int>(std::floor(x)), iy = static_cast<int>(std::floor(y));
    float fx = smooth(x - ix), fy = smooth(y - iy);
    auto at = [&](int gx, int gy) { return lattice(((gx % period) + period) % period, ((gy % period) + period) % period, seed); };
    float top = at(ix, iy) + (at(ix + 1, iy) - at(ix, iy)) * fx;
    float bottom = at(ix, iy + 1) + (at(ix + 1, iy + 1) - at(ix, iy + 1)) * fx;
    return top + (bottom - top) * fy;
}

float turbulence(float x, float y, int period, int seed) {
    float sum = 0, amplitude = 0.5f;
    for (int octave = 0; octave < 4; ++octave) {
        sum += tiledNoise(x, y, period, seed + octave) * amplitude;
        x *= 2;
        y *= 2;
        period *= 2;
        amplitude *= 0.5f;
    }
    return sum;
}

Rgba hsv(float h, float s, float v) {
    h = h - std::floor(h);
    float r = clamp01(std::fabs(h * 6 - 3) - 1), g = clamp01(2 - std::fabs(h * 6 - 2)),
          b = clamp01(2 - std::fabs(h * 6 - 4));
    return {v * (1 + s * (r - 1)), v * (1 + s * (g - 1)), v * (1 + s * (b - 1)), 1};
}

void drawCentredText(Picture& picture, const std::string& text, int y, int scale, const Rgba& colour) {
    int x = (picture.width() - textWidth(text, scale)) / 2;
    drawText(picture, text, x + scale / 2 + 1, y + scale / 2 + 1, scale, {0, 0, 0, 0.7f});
    drawText(picture, text, x, y, scale, colour);
}

void addStars(Picture& picture, int count, int seed, float maxY) {
    for (int i = 0; i < count; ++i) {
        int x = static_cast<int>(lattice(i, 1, seed) * picture.width());
        int y = static_cast<int>(lattice(i, 2, seed) * picture.height() * maxY);
        float b = 0.3f + 0.7f * lattice(i, 3, seed);
        picture.add(x, y, {1, 1, 1, 1}, b);
        if (b > 0.85f) {
            picture.add(x + 1, y, {0.7f, 0.8f, 1, 1}, b * 0.4f);
            picture.add(x - 1, y, {0.7f, 0.8f, 1, 1}, b * 0.4f);
            picture.add(x, y + 1, {0.7f, 0.8f, 1, 1}, b * 0.4f);
            picture.add(x, y - 1, {0.7f, 0.8f, 1, 1}, b * 0.4f);
        }
    }
}

// ---------------------------------------------------------------- fixed pictures

Picture titlePicture() {
    const int size = 512;
    Picture p(size, size);
    const float horizon = 0.62f;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            float v = static_cast<float>(y) / size;
            Rgba c;
            if (v < horizon) {
                float t = v / horizon;
                c = t < 0.6f ? mix({0.05f, 0.02f, 0.18f, 1}, {0.45f, 0.08f, 0.45f, 1}, t / 0.6f)
                             : mix({0.45f, 0.08f, 0.45f, 1}, {1.0f, 0.45f, 0.25f, 1}, (t - 0.6f) / 0.4f);
            } else {
                float t = (v - horizon) / (1 - horizon);
                c = mix({0.18f, 0.04f, 0.25f, 1}, {0.02f, 0.0f, 0.06f, 1}, t);
                // Perspective grid toward the horizon.
                float depth = 1.0f / (t + 0.04f);
                float gx = (x - size / 2.0f) / size * depth * 6.0f;
                float lineX = std::fabs(gx - std::round(gx));
                float lineZ = std::fabs(depth * 0.8f - std::round(depth * 0.8f));
                float width = 0.04f * (0.3f + t);
                float glow = std::fmax(smooth(1 - lineX / width), smooth(1 - lineZ / (width * depth * 0.3f)));
                c = mix(c, {0.2f, 0.9f, 1.0f, 1}, glow * (0.3f + 0.7f * t));
            }
            p.at(x, y) = c;
        }
    addStars(p, 220, 7, horizon * 0.6f);
    // Striped sun sitting on the horizon.
    const float sunX = size / 2.0f, sunY = size * horizon - 40, sunR = 110;
    for (int y = 0; y < size * horizon; ++y)
        for (int x = 0; x < size; ++x) {
            float d = std::hypot(x - sunX, y - sunY);
            float v = (y - (sunY - sunR)) / (2 * sunR);
            p.add(x, y, {1.0f, 0.5f, 0.3f, 1}, 0.5f * std::exp(-std::pow(std::fmax(0.f, d - sunR) / 40.0f, 2.0f)));
            if (d > sunR) continue;
            bool gap = v > 0.45f && std::fmod(v * 14.0f, 1.0f) < (v - 0.45f) * 1.2f;
            if (gap) continue;
            float edge = clamp01(sunR - d);
            p.blend(x, y, mix({1.0f, 0.95f, 0.3f, 1}, {1.0f, 0.25f, 0.45f, 1}, clamp01(v)), edge);
        }
    drawCentredText(p, "QUORVANE", 90, 10, {1.0f, 0.95f, 0.85f, 1});
    drawCentredText(p, "SAMPLE PRESENTATION", 190, 3, {0.6f, 0.95f, 1.0f, 1});
    drawCentredText(p, "loading scenes and music...", 470, 2, {0.9f, 0.8f, 1.0f, 1});
    return p;
}

Picture exitPicture() {
    const int size = 512;
    Picture p(size, size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            float v = static_cast<float>(y) / size;
            float n = turbulence(x / 64.0f, y / 64.0f, 8, 31);
            Rgba c = mix({0.02f, 0.03f, 0.12f, 1}, {0.10f, 0.18f, 0.40f, 1}, v);
            c = mix(c, {0.35f, 0.15f, 0.45f, 1}, smooth((n - 0.45f) * 3.0f) * 0.6f);
            p.at(x, y) = c;
        }
    addStars(p, 300, 11, 1.0f);
    // A ringed planet low on the right.
    const float cx = 380, cy = 380, r = 80;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            float dx = x - cx, dy = y - cy;
            float d = std::hypot(dx, dy);
            if (d < r) {
                float light = clamp01(0.2f + 0.8f * (-dx - dy) / (r * 1.4142f) + 0.3f);
                float band = 0.5f + 0.5f * std::sin(dy * 0.15f + turbulence(x / 32.0f, y / 8.0f, 16, 5) * 4);
                Rgba base = mix({0.8f, 0.45f, 0.25f, 1}, {0.95f, 0.8f, 0.55f, 1}, band);
                p.blend(x, y, {base.r * light, base.g * light, base.b * light, 1}, clamp01(r - d));
            }
            float ringD = std::hypot(dx, dy * 3.2f);
            bool inFront = dy > 0 || d > r;
            if (inFront && ringD > r * 1.3f && ringD < r * 2.0f) {
                float stripe = 0.6f + 0.4f * std::sin(ringD * 0.5f);
                p.blend(x, y, {0.9f, 0.8f, 0.6f, 1}, 0.75f * stripe);
            }
        }
    drawCentredText(p, "THANKS FOR WATCHING", 120, 4, {1.0f, 0.95f, 0.8f, 1});
    drawCentredText(p, "QUORVANE", 190, 6, {0.6f, 0.85f, 1.0f, 1});
    return p;
}

// The font: glyph of code c in the 16 x 16 cell at column c % 16, row c / 16,
// drawn twice the size of the 5 x 8 table; black is transparent.
Picture fontPicture() {
    Picture p(256, 256);
    for (int c = 32; c < 127; ++c) drawText(p, std::string(1, static_cast<char>(c)), (c % 16) * 16 + 3, (c / 16) * 16, 2, {1, 1, 1, 1});
    return p;
}

const char kScrollText[] = "  QUORVANE SAMPLE *  CLICK THE LOWER CORNERS TO CHANGE TRACK  *  ESC TO LEAVE  ";

Picture scrollPicture() {
    Picture p(1024, 32, {0, 0, 0, 1});
    const int scale = 2;
    const std::string text = kScrollText;
    int x = (1024 - textWidth(text, scale)) / 2;
    // Glyph colours run through the hues along the strip, lighter at the top.
    for (char c : text) {
        Rgba colour = hsv(0.5f + 0.4f * x / 1024.0f, 0.7f, 1.0f);
        drawText(p, std::string(1, c), x, 8, scale, colour);
        for (int y = 8; y < 16; ++y)
            for (int gx = x; gx < x + 10; ++gx)
                if (gx >= 0 && gx < 1024 && p.at(gx, y).r + p.at(gx, y).g + p.at(gx, y).b > 0) p.blend(gx, y, {1, 1, 1, 1}, 0.4f);
        x += 6 * scale;
    }
    return p;
}

// A glow: bright core falling off to black, with `rays` rays when not 0.
Picture glowPicture(int size, const Rgba& colour, float core, int rays) {
    Picture p(size, size);
    float c = (size - 1) / 2.0f;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            float dx = (x - c) / c, dy = (y - c) / c;
            float d = std::sqrt(dx * dx + dy * dy);
            float v = std::exp(-d * d / (core * core)) + 0.25f * clamp01(1 - d);
            if (rays > 0) {
                float a = std::atan2(dy, dx);
                v += 0.35f * std::pow(std::fabs(std::cos(a * rays / 2.0f)), 40.0f) * clamp01(1 - d);
            }
            v = clamp01(v);
            p.at(x, y) = {clamp01(colour.r * v + v * v * 0.6f), clamp01(colour.g * v + v * v * 0.6f),
                          clamp01(colour.b * v + v * v * 0.6f), 1};
        }
    return p;
}

// A ring of radius `radius` (0..1 of the half size) and `width`.
Picture ringPicture(int size, const Rgba& colour, float radius, float width, float fill) {
    Picture p(size, size);
    float c = (size - 1) / 2.0f;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            float d = std::hypot((x - c) / c, (y - c) / c);
            float v = std::exp(-std::pow((d - radius) / width, 2.0f)) + fill * clamp01(1 - d / radius);
            v = clamp01(v) * clamp01((1 - d) * 8);
            p.at(x, y) = {colour.r * v, colour.g * v, colour.b * v, 1};
        }
    return p;
}

// ---------------------------------------------------------------- scene textures

Picture floorPicture() {
    Picture p(256, 256);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            int tx = x / 64, ty = y / 64;
            float n = turbulence(x / 32.0f, y / 32.0f, 8, 3);
            float shade = ((tx + ty) % 2 ? 0.22f : 0.32f) + 0.2f * n;
            Rgba c = {shade * 0.55f, shade * 0.6f, shade * 1.1f, 1};
            float edge = std::fmin(std::fmin(x % 64, 63 - x % 64), std::fmin(y % 64, 63 - y % 64));
            c = mix({0.4f, 0.95f, 1.0f, 1}, c, smooth(edge / 3.0f));
            p.at(x, y) = c;
        }
    return p;
}

Picture marblePicture() {
    Picture p(256, 256);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            float t = turbulence(x / 32.0f, y / 32.0f, 8, 17);
            float v = 0.5f + 0.5f * std::sin((x / 256.0f) * 2 * kPi * 2 + t * 9.0f);
            v = std::pow(v, 0.5f);
            p.at(x, y) = mix({0.35f, 0.12f, 0.1f, 1}, {0.98f, 0.9f, 0.8f, 1}, v);
        }
    return p;
}

// Environment map: sky above, a bright horizon band and a dark floor,
// as a sphere map sees them.
Picture chromePicture() {
    Picture p(128, 128);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) {
            float v = y / 127.0f;
            Rgba c = v < 0.5f ? mix({0.25f, 0.45f, 0.95f, 1}, {0.9f, 0.95f, 1.0f, 1}, v * 2)
                              : mix({0.35f, 0.25f, 0.2f, 1}, {0.05f, 0.04f, 0.06f, 1}, (v - 0.5f) * 2);
            float band = std::exp(-std::pow((v - 0.5f) * 18.0f, 2.0f));
            c = mix(c, {1.0f, 0.85f, 0.6f, 1}, band);
            float spot = std::exp(-(std::pow((x - 40) / 10.0f, 2.0f) + std::pow((y - 30) / 10.0f, 2.0f)));
            p.at(x, y) = mix(c, {1, 1, 1, 1}, spot);
        }
    return p;
}

Picture panelPicture() {
    Picture p(128, 128);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) {
            float n = tiledNoise(x / 16.0f, y / 16.0f, 8, 41);
            Rgba c = {0.45f + 0.1f * n, 0.42f + 0.1f * n, 0.5f + 0.1f * n, 1};
            if (y % 32 < 2) c = {0.15f, 0.15f, 0.2f, 1};
            if (x % 64 < 2) c = {0.15f, 0.15f, 0.2f, 1};
            if (y % 32 > 12 && y % 32 < 18 && x % 64 > 8 && x % 64 < 56)
                c = ((x / 4) % 2) ? Rgba{1.0f, 0.6f, 0.15f, 1} : Rgba{0.3f, 0.15f, 0.05f, 1};
            p.at(x, y) = c;
        }
    return p;
}

// A hexagon pattern with see-through cells and opaque glowing rims.
Picture glassPicture() {
    Picture p(128, 128);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) {
            float u = x / 16.0f, v = y / (16.0f * 0.866f);
            float row = std::floor(v);
            float shifted = u + (static_cast<int>(row) % 2 ? 0.5f : 0.0f);
            float fx = shifted - std::floor(shifted) - 0.5f, fy = v - row - 0.5f;
            float d = std::fmax(std::fabs(fx), std::fabs(fy) * 1.1f);
            float rim = smooth((d - 0.38f) * 12.0f);
            p.at(x, y) = mix({0.3f, 0.8f, 1.0f, 0.25f}, {0.8f, 1.0f, 1.0f, 1.0f}, rim);
        }
    return p;
}

Picture skyPicture() {
    Picture p(256, 256);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            float n = turbulence(x / 32.0f, y / 32.0f, 8, 59);
            float m = turbulence(x / 64.0f + 3, y / 64.0f, 4, 61);
            Rgba c = mix({0.01f, 0.01f, 0.05f, 1}, {0.25f, 0.05f, 0.35f, 1}, smooth((n - 0.4f) * 2.5f));
            c = mix(c, {0.05f, 0.3f, 0.5f, 1}, smooth((m - 0.5f) * 3.0f) * 0.7f);
            p.at(x, y) = c;
        }
    addStars(p, 260, 13, 1.0f);
    return p;
}

Picture screenPicture() {
    Picture p(256, 256, {0.05f, 0.05f, 0.1f, 1});
    drawCentredText(p, "NO SIGNAL", 120, 3, {0.5f, 0.5f, 0.6f, 1});
    return p;
}

// Frame `frame` of `count` of a plasma that loops.
Picture plasmaPicture(int frame, int count) {
    Picture p(64, 64);
    float phase = 2 * kPi * frame / count;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            float u = 2 * kPi * x / 64, v = 2 * kPi * y / 64;
            float s = std::sin(u + phase) + std::sin(v * 2 - phase) + std::sin(u + v + phase) +
                      std::sin(std::sin(u) * 2 + v + 2 * phase);
            p.at(x, y) = hsv(s / 8.0f + frame / static_cast<float>(count), 0.85f, 0.65f + 0.35f * std::cos(s));
        }
    return p;
}

Picture labelPicture(const std::string& text, const Rgba& colour) {
    Picture p(256, 64, {0, 0, 0, 0});
    int scale = 4;
    while (scale > 1 && textWidth(text, scale) > 240) --scale;
    int x = (256 - textWidth(text, scale)) / 2, y = (64 - 8 * scale) / 2;
    for (int i = 3; i >= 1; --i) {
        Picture halo(256, 64, {0, 0, 0, 0});
        drawText(halo, text, x, y, scale, colour);
        for (int yy = 0; yy < 64; ++yy)
            for (int xx = 0; xx < 256; ++xx)
                if (halo.at(xx, yy).a > 0)
                    for (int oy = -i; oy <= i; ++oy)
                        for (int ox = -i; ox <= i; ++ox) p.blend(xx + ox, yy + oy, colour, 0.12f);
    }
    drawText(p, text, x, y, scale, {1, 1, 1, 1});
    return p;
}

}  // namespace

int textWidth(const std::string& text, int scale) { return static_cast<int>(text.size()) * 6 * scale - scale; }

void drawText(Picture& picture, const std::string& text, int x, int y, int scale, const Rgba& colour) {
    for (unsigned char c : text) {
        if (c >= 32 && c < 127) {
            const std::uint8_t* columns = kGlyphs[c - 32];
            for (int col = 0; col < 5; ++col)
                for (int row = 0; row < 8; ++row)
                    if (columns[col] & (1 << row))
                        for (int sy = 0; sy < scale; ++sy)
                            for (int sx = 0; sx < scale; ++sx)
                                picture.blend(x + col * scale + sx, y + row * scale + sy, colour);
        }
        x += 6 * scale;
    }
}

void writeSamplePictures(SampleFolder& folder) {
    folder.write("DATA/LOADER.JPG", jpegBytes(titlePicture(), 92));
    folder.write("DATA/LOADER2.JPG", jpegBytes(exitPicture(), 92));
    folder.write("DATA/FONT.GIF", gifBytes(quantise(fontPicture())));
    folder.write("data/scroll.png", pngBytes(scrollPicture(), false));

    folder.write("flare/CANDLE.JPG", jpegBytes(glowPicture(128, {1.0f, 0.8f, 0.45f, 1}, 0.25f, 6), 90));
    folder.write("flare/FAR1.GIF", gifBytes(quantise(glowPicture(64, {0.5f, 0.7f, 1.0f, 1}, 0.5f, 0))));
    for (int i = 1; i <= 13; ++i) {
        Rgba colour = hsv(0.08f * i, 0.6f, 0.8f);
        Picture sprite = i % 3 == 0 ? glowPicture(64, colour, 0.35f, 0)
                                    : ringPicture(64, colour, 0.55f + 0.03f * (i % 4), 0.08f + 0.02f * (i % 3),
                                                  i % 2 ? 0.3f : 0.0f);
        folder.write("flare/NEAR" + std::to_string(i) + ".GIF", gifBytes(quantise(sprite)));
    }

    folder.write("DATA/FLOOR.BMP", bmp24Bytes(floorPicture()));
    folder.write("DATA/MARBLE.JPG", jpegBytes(marblePicture(), 90));
    folder.write("DATA/CHROME.GIF", gifBytes(quantise(chromePicture())));
    folder.write("DATA/PANEL.BMP", bmp8Bytes(quantise(panelPicture())));
    folder.write("DATA/GLASS.PNG", pngBytes(glassPicture(), true));
    folder.write("DATA/SKY.JPG", jpegBytes(skyPicture(), 88));
    folder.write("DATA/SCREEN.BMP", bmp24Bytes(screenPicture()));
    folder.write("DATA/GLOW.JPG", jpegBytes(glowPicture(64, {1.0f, 0.9f, 0.7f, 1}, 0.6f, 0), 90));
    folder.write("DATA/TITLE.PNG", pngBytes(labelPicture("QUORVANE", {1.0f, 0.5f, 0.2f, 1}), true));
    folder.write("DATA/PLAYER.PNG", pngBytes(labelPicture("MUSIC PLAYER", {0.3f, 0.8f, 1.0f, 1}), true));
    const int plasmaFrames = 8;
    std::string frameList = "{\n  \"MatFrames\" \"<" + std::to_string(plasmaFrames) + ">\"\n";
    for (int i = 0; i < plasmaFrames; ++i) {
        std::string name = "DATA/PLASMA" + std::to_string(i) + ".GIF";
        folder.write(name, gifBytes(quantise(plasmaPicture(i, plasmaFrames))));
        frameList += "  \"Frame" + std::to_string(i) + "\" \"<" + name + ">\"\n";
    }
    frameList += "}\n";
    folder.write("DATA/PLASMA.ANI", frameList);
}
