// Flash check: finds the stretches of a picture sequence that flash often
// and widely enough to risk photosensitive seizures (see the header for the
// method).
#include "diag/flash_check.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kFieldWidth = 341.0 / 1024.0;  // a 10 degree field, of the picture's sides
constexpr double kFieldHeight = 256.0 / 768.0;
constexpr double kFieldShare = 0.25;           // flashing area allowed in one field
constexpr float kLightChange = 0.1f;            // relative luminance
constexpr float kDarkerBelow = 0.8f;
constexpr float kRedChange = 20.0f;             // of 320 (R - G - B)
constexpr float kRedScale = 320.0f;
constexpr float kSaturatedRed = 0.8f;           // R / (R + G + B)
constexpr int kTransitionsAllowed = 6;          // in one second: three flashes

struct Tables {
    float linear[256];
    float light[3][256];  // linear channel times its luminance weight
};

const Tables& tables() {
    static const Tables built = [] {
        Tables t{};
        const float weights[3] = {0.2126f, 0.7152f, 0.0722f};
        for (int c = 0; c < 256; ++c) {
            const double s = c / 255.0;
            t.linear[c] = static_cast<float>(s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4));
            for (int k = 0; k < 3; ++k) t.light[k][c] = weights[k] * t.linear[c];
        }
        return t;
    }();
    return built;
}

// One frame of a pixel's luminance machine, at luminance `v`. True when
// the pixel makes a transition.
inline bool followLight(float v, float& extreme, std::int8_t& direction) {
    if (direction > 0 && v > extreme) {
        extreme = v;
        return false;
    }
    if (direction < 0 && v < extreme) {
        extreme = v;
        return false;
    }
    if (direction <= 0 && v - extreme >= kLightChange && extreme < kDarkerBelow) {
        direction = 1;
    } else if (direction >= 0 && extreme - v >= kLightChange && v < kDarkerBelow) {
        direction = -1;
    } else {
        return false;
    }
    extreme = v;
    return true;
}

// One frame of a pixel's red machine, at red value `v`, `saturated` or not.
// True when the pixel makes a red transition.
inline bool followRed(float v, bool saturated, float& extreme, std::int8_t& direction, std::uint8_t& extremeSaturated) {
    if ((direction > 0 && v > extreme) || (direction < 0 && v < extreme)) {
        extreme = v;
        extremeSaturated = saturated;
        return false;
    }
    if (!saturated && !extremeSaturated) return false;
    if (direction <= 0 && v - extreme > kRedChange) {
        direction = 1;
    } else if (direction >= 0 && extreme - v > kRedChange) {
        direction = -1;
    } else {
        return false;
    }
    extreme = v;
    extremeSaturated = saturated;
    return true;
}

struct Events {
    std::vector<long> frames;
    std::vector<int> areas;
};

Events eventsOf(const std::vector<FlashFrame>& frames, FlashKind kind) {
    Events events;
    for (size_t f = 0; f < frames.size(); ++f) {
        const bool general = kind == FlashKind::General;
        if (general ? frames[f].general : frames[f].red) {
            events.frames.push_back(static_cast<long>(f));
            events.areas.push_back(general ? frames[f].generalArea : frames[f].redArea);
        }
    }
    return events;
}

}  // namespace

FlashAnalyser::FlashAnalyser(int width, int height, int fps)
    : width_(std::max(width, 1)), height_(std::max(height, 1)), fps_(std::max(fps, 1)) {
    fieldWidth_ = std::clamp(static_cast<int>(std::lround(width_ * kFieldWidth)), 1, width_);
    fieldHeight_ = std::clamp(static_cast<int>(std::lround(height_ * kFieldHeight)), 1, height_);
    areaLimit_ = kFieldShare * fieldWidth_ * fieldHeight_;
    const size_t pixels = static_cast<size_t>(width_) * height_;
    lightExtreme_.assign(pixels, 0.0f);
    lightDirection_.assign(pixels, 0);
    redExtreme_.assign(pixels, 0.0f);
    redDirection_.assign(pixels, 0);
    redExtremeSaturated_.assign(pixels, 0);
    lightMask_.assign(pixels, 0);
    redMask_.assign(pixels, 0);
}

void FlashAnalyser::addFrame(const unsigned char* rgb) {
    const Tables& t = tables();
    const size_t pixels = lightExtreme_.size();
    FlashFrame frame;
    int lightCount = 0, redCount = 0;
    for (size_t i = 0; i < pixels; ++i) {
        const unsigned char* p = rgb + 3 * i;
        const float light = t.light[0][p[0]] + t.light[1][p[1]] + t.light[2][p[2]];
        const float r = t.linear[p[0]], g = t.linear[p[1]], b = t.linear[p[2]];
        const float sum = r + g + b;
        const bool saturated = sum > 0.0f && r >= kSaturatedRed * sum;
        const float red = kRedScale * std::max(0.0f, r - g - b);
        if (!started_) {
            lightExtreme_[i] = light;
            redExtreme_[i] = red;
            redExtremeSaturated_[i] = saturated;
            continue;
        }
        const bool lightTurn = followLight(light, lightExtreme_[i], lightDirection_[i]);
        const bool redTurn = followRed(red, saturated, redExtreme_[i], redDirection_[i], redExtremeSaturated_[i]);
        lightMask_[i] = lightTurn;
        redMask_[i] = redTurn;
        lightCount += lightTurn;
        redCount += redTurn;
    }
    if (started_) {
        frame.generalArea = fieldArea(lightMask_, lightCount);
        frame.redArea = fieldArea(redMask_, redCount);
        frame.general = frame.generalArea > areaLimit_;
        frame.red = frame.redArea > areaLimit_;
    }
    started_ = true;
    frames_.push_back(frame);
}

int FlashAnalyser::fieldArea(const std::vector<std::uint8_t>& mask, int count) {
    if (count <= areaLimit_) return count;
    const int stride = width_ + 1;
    table_.assign(static_cast<size_t>(stride) * (height_ + 1), 0);
    for (int y = 0; y < height_; ++y) {
        std::int32_t row = 0;
        const std::uint8_t* line = mask.data() + static_cast<size_t>(y) * width_;
        std::int32_t* above = table_.data() + static_cast<size_t>(y) * stride;
        std::int32_t* here = above + stride;
        for (int x = 0; x < width_; ++x) {
            row += line[x];
            here[x + 1] = above[x + 1] + row;
        }
    }
    int most = 0;
    for (int y = 0; y + fieldHeight_ <= height_; ++y) {
        const std::int32_t* top = table_.data() + static_cast<size_t>(y) * stride;
        const std::int32_t* bottom = top + static_cast<size_t>(fieldHeight_) * stride;
        for (int x = 0; x + fieldWidth_ <= width_; ++x) {
            const int inside = bottom[x + fieldWidth_] - top[x + fieldWidth_] - bottom[x] + top[x];
            most = std::max(most, inside);
        }
    }
    return most;
}

std::vector<double> FlashAnalyser::flashesPerSecond(FlashKind kind) const {
    std::vector<double> flashes(frames_.size(), 0.0);
    int inWindow = 0;
    for (size_t f = 0; f < frames_.size(); ++f) {
        const bool general = kind == FlashKind::General;
        inWindow += general ? frames_[f].general : frames_[f].red;
        if (f >= static_cast<size_t>(fps_)) {
            const FlashFrame& leaving = frames_[f - fps_];
            inWindow -= general ? leaving.general : leaving.red;
        }
        flashes[f] = 0.5 * inWindow;
    }
    return flashes;
}

std::vector<FlashInterval> FlashAnalyser::failures() const {
    std::vector<FlashInterval> intervals;
    for (const FlashKind kind : {FlashKind::General, FlashKind::Red}) {
        const Events events = eventsOf(frames_, kind);
        const size_t count = events.frames.size();
        bool open = false;
        FlashInterval current{kind, 0, 0, 0.0, 0};
        // The second that starts at each transition: the transitions of
        // its fps frames are those up to `end`.
        size_t end = 0;
        for (size_t first = 0; first < count; ++first) {
            end = std::max(end, first);
            while (end + 1 < count && events.frames[end + 1] < events.frames[first] + fps_) ++end;
            const int inSecond = static_cast<int>(end - first + 1);
            if (inSecond <= kTransitionsAllowed) continue;
            if (open && events.frames[first] > current.lastFrame) {
                intervals.push_back(current);
                open = false;
            }
            if (!open) {
                current = {kind, events.frames[first], events.frames[end], 0.0, 0};
                open = true;
            }
            current.lastFrame = events.frames[end];
            current.flashes = std::max(current.flashes, 0.5 * inSecond);
            for (size_t e = first; e <= end; ++e) current.area = std::max(current.area, events.areas[e]);
        }
        if (open) intervals.push_back(current);
    }
    return intervals;
}
