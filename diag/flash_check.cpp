// Flash check: finds the stretches of a picture sequence that flash often
// and widely enough to risk photosensitive seizures (see the header for the
// method).
#include "diag/flash_check.h"

#include <algorithm>
#include <cmath>

namespace {

// Keeps two small state machines per cell, one on luminance and one on red, and turns their
// transitions into failing intervals. For each picture addFrame measures a row of cells at a time,
// steps both machines, and has fieldArea find the densest field of the resulting masks; the
// outcome is one FlashFrame appended to frames_. Pictures must arrive in display order, because
// the extremes and directions carry over from one to the next. flashesPerSecond and failures work
// from frames_ and the frame rate, so they can be called at any point and cover the pictures added
// so far.
constexpr double kFieldWidth = 341.0 / 1024.0;  // a 10 degree field, of the picture's sides
constexpr double kFieldHeight = 256.0 / 768.0;
constexpr double kFieldShare = 0.25;           // flashing area allowed in one field
constexpr float kLightChange = 0.1f;            // relative luminance
constexpr float kDarkerBelow = 0.8f;
constexpr float kRedChange = 20.0f;             // of 320 (R - G - B)
constexpr float kRedScale = 320.0f;
constexpr float kSaturatedRed = 0.8f;           // R / (R + G + B)
constexpr int kTransitionsAllowed = 6;          // in one second: three flashes

constexpr int kCellsAcross = 512;                // cells of the widest side: 2 x 2 pixels at 1024 x 768
constexpr float kWeights[3] = {0.2126f, 0.7152f, 0.0722f};

// Linear channel values of the sums of `count` sRGB channel values: their
// mean made linear.
std::vector<float> linearOfSums(int count) {
    // Holds one entry for each possible sum, both ends included, so a cell's sum is the index
    // itself. With count 4 there are 1021 entries, and sum 510 gives s = 0.5 and a linear value of
    // about 0.214.
    std::vector<float> table(255 * count + 1);
    for (size_t sum = 0; sum < table.size(); ++sum) {
        const double s = sum / (255.0 * count);
        table[sum] = static_cast<float>(s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4));
    }
    return table;
}

// One frame of a cell's luminance machine, at luminance `v`; true when the
// cell makes a transition. Free of branches, so that the loop over the
// cells vectorises.
inline bool followLight(float v, float& extreme, std::int8_t& direction) {
    const float e = extreme;
    const int d = direction;
    // Between transitions the extreme moves only further in the last direction, so a slow drift
    // back adds up against it: after a rise to 0.5, a value of 0.45 gives nothing, but 0.38 next
    // is a fall.
    const bool follow = (d > 0 && v > e) || (d < 0 && v < e);
    // The darker state is the old extreme in a rise but the new value in a fall, hence the
    // different operands compared with kDarkerBelow. With direction 0 either turn is possible.
    const bool rise = d <= 0 && v - e >= kLightChange && e < kDarkerBelow;
    const bool fall = d >= 0 && e - v >= kLightChange && v < kDarkerBelow;
    extreme = follow || rise || fall ? v : e;
    direction = static_cast<std::int8_t>(rise ? 1 : fall ? -1 : d);
    return rise || fall;
}

// One frame of a cell's red machine, at red value `v`, `saturated` or not;
// true when the cell makes a red transition.
inline bool followRed(float v, bool saturated, float& extreme, std::int8_t& direction, std::uint8_t& extremeSaturated) {
    const float e = extreme;
    const int d = direction;
    const bool follow = (d > 0 && v > e) || (d < 0 && v < e);
    // A change counts when either end of it is saturated, which is why the extreme's saturation is
    // kept beside it. Going from pure red (320) to black (0) is a fall although black itself is
    // not saturated.
    const bool involved = saturated || extremeSaturated;
    const bool rise = involved && d <= 0 && v - e > kRedChange;
    const bool fall = involved && d >= 0 && e - v > kRedChange;
    const bool moves = follow || rise || fall;
    extreme = moves ? v : e;
    extremeSaturated = static_cast<std::uint8_t>(moves ? saturated : extremeSaturated);
    direction = static_cast<std::int8_t>(rise ? 1 : fall ? -1 : d);
    return rise || fall;
}

struct Events {
    std::vector<long> frames;
    std::vector<int> areas;
};

// Walks the frames in order, so the frame numbers come out strictly rising; the moving window in
// failures() depends on that.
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

FlashAnalyser::FlashAnalyser(int width, int height, int fps, PixelLayout layout)
    : width_(std::max(width, 1)), height_(std::max(height, 1)), fps_(std::max(fps, 1)), layout_(layout) {
    fieldWidth_ = std::clamp(static_cast<int>(std::lround(width_ * kFieldWidth)), 1, width_);
    fieldHeight_ = std::clamp(static_cast<int>(std::lround(height_ * kFieldHeight)), 1, height_);
    areaLimit_ = kFieldShare * fieldWidth_ * fieldHeight_;
    cell_ = std::max(1, std::max(width_, height_) / kCellsAcross);
    columns_ = std::max(1, width_ / cell_);
    rows_ = std::max(1, height_ / cell_);
    // At 1024 x 768 with cells of 2 pixels the field of 341 x 256 pixels becomes 171 x 128 cells,
    // as lround takes 170.5 upwards. The clamp to the grid leaves fieldArea at least one position
    // to try.
    fieldColumns_ = std::clamp(static_cast<int>(std::lround(static_cast<double>(fieldWidth_) / cell_)), 1, columns_);
    fieldRows_ = std::clamp(static_cast<int>(std::lround(static_cast<double>(fieldHeight_) / cell_)), 1, rows_);
    linear_ = linearOfSums(cell_ * cell_);
    const size_t cells = static_cast<size_t>(columns_) * rows_;
    sums_.assign(static_cast<size_t>(columns_) * 3, 0);
    light_.assign(columns_, 0.0f);
    red_.assign(columns_, 0.0f);
    saturated_.assign(columns_, 0);
    lightExtreme_.assign(cells, 0.0f);
    lightDirection_.assign(cells, 0);
    redExtreme_.assign(cells, 0.0f);
    redDirection_.assign(cells, 0);
    redExtremeSaturated_.assign(cells, 0);
    lightMask_.assign(cells, 0);
    redMask_.assign(cells, 0);
}

// Sums the sRGB channels of the cells of row `row`, `cell` x `cell` pixels
// of `Bytes` bytes each with red at byte `Red` and blue at byte `Blue`, into
// `sums` (R, G and B of each cell); `Side` is the cell's side when known in
// advance.
template <int Side, int Bytes, int Red, int Blue>
void sumRow(const unsigned char* pixels, int width, int columns, int row, int cell, std::int32_t* sums) {
    const int side = Side ? Side : cell;
    const size_t stride = static_cast<size_t>(width) * Bytes;
    for (int n = 0; n < columns * 3; ++n) sums[n] = 0;
    for (int y = 0; y < side; ++y) {
        const unsigned char* line = pixels + (static_cast<size_t>(row) * side + y) * stride;
        for (int column = 0; column < columns; ++column) {
            const unsigned char* p = line + static_cast<size_t>(column) * side * Bytes;
            for (int x = 0; x < side; ++x) {
                sums[3 * column] += p[Bytes * x + Red];
                sums[3 * column + 1] += p[Bytes * x + 1];
                sums[3 * column + 2] += p[Bytes * x + Blue];
            }
        }
    }
}

template <int Bytes, int Red, int Blue>
void sumRowOf(const unsigned char* pixels, int width, int columns, int row, int cell, std::int32_t* sums) {
    if (cell == 1)
        sumRow<1, Bytes, Red, Blue>(pixels, width, columns, row, cell, sums);
    else if (cell == 2)
        sumRow<2, Bytes, Red, Blue>(pixels, width, columns, row, cell, sums);
    else
        sumRow<0, Bytes, Red, Blue>(pixels, width, columns, row, cell, sums);
}

// Green sits at byte 1 in both layouts, so the template arguments give just the pixel size and the
// places of red and blue. The results overwrite those of the row before, so the caller must use
// them before measuring another.
void FlashAnalyser::measureRow(const unsigned char* pixels, int row) {
    std::int32_t* sums = sums_.data();
    if (layout_ == PixelLayout::Bgra)
        sumRowOf<4, 2, 0>(pixels, width_, columns_, row, cell_, sums);
    else
        sumRowOf<3, 0, 2>(pixels, width_, columns_, row, cell_, sums);
    const float* linear = linear_.data();
    for (int i = 0; i < columns_; ++i) {
        const float r = linear[sums[3 * i]], g = linear[sums[3 * i + 1]], b = linear[sums[3 * i + 2]];
        const float sum = r + g + b;
        light_[i] = kWeights[0] * r + kWeights[1] * g + kWeights[2] * b;
        red_[i] = kRedScale * std::max(0.0f, r - g - b);
        // Multiplying instead of dividing avoids 0 / 0 for black, and the test of the sum keeps
        // black out, where 0 >= 0 would hold.
        saturated_[i] = sum > 0.0f && r >= kSaturatedRed * sum;
    }
}

void FlashAnalyser::addFrame(const unsigned char* pixels) {
    FlashFrame frame;
    int lightCount = 0, redCount = 0;
    // Row by row, so that the cells' values stay in the cache.
    for (int row = 0; row < rows_; ++row) {
        measureRow(pixels, row);
        const size_t at = static_cast<size_t>(row) * columns_;
        // The first picture has nothing to be compared with, so it just seeds the extremes and is
        // recorded with no area and no transition. That still adds an entry, which keeps the index
        // in frames_ equal to the picture's number.
        if (!started_) {
            std::copy(light_.begin(), light_.end(), lightExtreme_.begin() + at);
            std::copy(red_.begin(), red_.end(), redExtreme_.begin() + at);
            std::copy(saturated_.begin(), saturated_.end(), redExtremeSaturated_.begin() + at);
            continue;
        }
        const float* __restrict light = light_.data();
        const float* __restrict red = red_.data();
        const std::uint8_t* __restrict saturated = saturated_.data();
        float* __restrict lightExtreme = lightExtreme_.data() + at;
        std::int8_t* __restrict lightDirection = lightDirection_.data() + at;
        std::uint8_t* __restrict lightMask = lightMask_.data() + at;
        for (int i = 0; i < columns_; ++i) {
            const bool turn = followLight(light[i], lightExtreme[i], lightDirection[i]);
            lightMask[i] = turn;
            lightCount += turn;
        }
        float* __restrict redExtreme = redExtreme_.data() + at;
        std::int8_t* __restrict redDirection = redDirection_.data() + at;
        std::uint8_t* __restrict redExtremeSaturated = redExtremeSaturated_.data() + at;
        std::uint8_t* __restrict redMask = redMask_.data() + at;
        for (int i = 0; i < columns_; ++i) {
            const bool turn = followRed(red[i], saturated[i], redExtreme[i], redDirection[i], redExtremeSaturated[i]);
            redMask[i] = turn;
            redCount += turn;
        }
    }
    if (started_) {
        const int cellPixels = cell_ * cell_;
        frame.generalArea = fieldArea(lightMask_, lightCount) * cellPixels;
        frame.redArea = fieldArea(redMask_, redCount) * cellPixels;
        frame.general = frame.generalArea > areaLimit_;
        frame.red = frame.redArea > areaLimit_;
    }
    // Set after the last row: if it were set inside the loop, the remaining rows of the first
    // picture would be compared with the zeros from the constructor.
    started_ = true;
    frames_.push_back(frame);
}

int FlashAnalyser::fieldArea(const std::vector<std::uint8_t>& mask, int count) {
    if (static_cast<double>(count) * cell_ * cell_ <= areaLimit_) return count;
    const int stride = columns_ + 1;
    // Row 0 and column 0 stay zero, so a field touching the top or left edge needs no special case
    // below. Entry (x + 1, y + 1) becomes the count of set cells from the top left corner to cell
    // (x, y).
    table_.assign(static_cast<size_t>(stride) * (rows_ + 1), 0);
    for (int y = 0; y < rows_; ++y) {
        std::int32_t row = 0;
        const std::uint8_t* line = mask.data() + static_cast<size_t>(y) * columns_;
        std::int32_t* above = table_.data() + static_cast<size_t>(y) * stride;
        std::int32_t* here = above + stride;
        for (int x = 0; x < columns_; ++x) {
            row += line[x];
            here[x + 1] = above[x + 1] + row;
        }
    }
    int most = 0;
    for (int y = 0; y + fieldRows_ <= rows_; ++y) {
        const std::int32_t* top = table_.data() + static_cast<size_t>(y) * stride;
        const std::int32_t* bottom = top + static_cast<size_t>(fieldRows_) * stride;
        for (int x = 0; x + fieldColumns_ <= columns_; ++x) {
            const int inside = bottom[x + fieldColumns_] - top[x + fieldColumns_] - bottom[x] + top[x];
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
        // The frame that is fps_ back leaves as this one enters: at 60 a second, frame 60 drops
        // frame 0 and the window is 1 to 60. Earlier frames have a shorter window. Seven
        // transitions in it read as 3.5 flashes.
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
            // `first` may have stepped past `end`; neither moves backwards, so one pass serves all
            // windows. At 60 frames a second, transitions at 0, 10, 20, 30, 40, 50 and 59 share a
            // second and fail as seven; with the last at 60 that second holds six, which passes.
            end = std::max(end, first);
            while (end + 1 < count && events.frames[end + 1] < events.frames[first] + fps_) ++end;
            const int inSecond = static_cast<int>(end - first + 1);
            if (inSecond <= kTransitionsAllowed) continue;
            // A failing second that starts at or before the open interval's last transition shares
            // it and extends the interval; one that starts later closes it.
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
