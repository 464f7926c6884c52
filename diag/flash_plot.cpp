// Flash plot: draws what the flash check found as a picture (flashes per
// second over time, the limit, the failing intervals).
#include "diag/flash_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

// Draws an analyser's results into a fixed-size RGB picture held by Canvas, which clips every
// pixel it is given, and returns the bytes. drawFlashPlot reads the flashes per second of both
// kinds, derives the axis scales from their peak and the duration, and then paints from back to
// front, since a later fill simply covers an earlier one: failing intervals, grid, data, limit,
// and lastly axes and legend. Text comes from a small bitmap font in the code, so no font file or
// text library is involved.
struct Colour {
    unsigned char r, g, b;
};

constexpr Colour kPaper{255, 255, 255};
constexpr Colour kInk{40, 40, 40};
constexpr Colour kGrid{225, 225, 225};
constexpr Colour kFailing{255, 205, 205};
constexpr Colour kFailingStrip{210, 30, 30};
constexpr Colour kGeneral{50, 90, 170};
constexpr Colour kRed{220, 20, 20};
constexpr Colour kLimit{240, 140, 0};

// The plot area inside the margins.
constexpr int kLeft = 70, kRight = kFlashPlotWidth - 20, kTop = 50, kBottom = kFlashPlotHeight - 50;
constexpr int kScale = 2;  // glyph pixels are 2 x 2

// 5 x 7 glyphs of the characters the labels use, one row of five a string.
struct Glyph {
    char character;
    const char* rows[7];
};
// A character missing from this table leaves a gap of one advance in its place, as the space in
// the labels does, so a new label may need new glyphs.
const Glyph kGlyphs[] = {
    {'0', {"01110", "10001", "10011", "10101", "11001", "10001", "01110"}},
    {'1', {"00100", "01100", "00100", "00100", "00100", "00100", "01110"}},
    {'2', {"01110", "10001", "00001", "00010", "00100", "01000", "11111"}},
    {'3', {"11111", "00010", "00100", "00010", "00001", "10001", "01110"}},
    {'4', {"00010", "00110", "01010", "10010", "11111", "00010", "00010"}},
    {'5', {"11111", "10000", "11110", "00001", "00001", "10001", "01110"}},
    {'6', {"00110", "01000", "10000", "11110", "10001", "10001", "01110"}},
    {'7', {"11111", "00001", "00010", "00100", "01000", "01000", "01000"}},
    {'8', {"01110", "10001", "10001", "01110", "10001", "10001", "01110"}},
    {'9', {"01110", "10001", "10001", "01111", "00001", "00010", "01100"}},
    {'A', {"01110", "10001", "10001", "11111", "10001", "10001", "10001"}},
    {'C', {"01110", "10001", "10000", "10000", "10000", "10001", "01110"}},
    {'D', {"11100", "10010", "10001", "10001", "10001", "10010", "11100"}},
    {'E', {"11111", "10000", "10000", "11110", "10000", "10000", "11111"}},
    {'F', {"11111", "10000", "10000", "11110", "10000", "10000", "10000"}},
    {'G', {"01110", "10001", "10000", "10111", "10001", "10001", "01111"}},
    {'H', {"10001", "10001", "10001", "11111", "10001", "10001", "10001"}},
    {'I', {"01110", "00100", "00100", "00100", "00100", "00100", "01110"}},
    {'L', {"10000", "10000", "10000", "10000", "10000", "10000", "11111"}},
    {'M', {"10001", "11011", "10101", "10101", "10001", "10001", "10001"}},
    {'N', {"10001", "10001", "11001", "10101", "10011", "10001", "10001"}},
    {'O', {"01110", "10001", "10001", "10001", "10001", "10001", "01110"}},
    {'P', {"11110", "10001", "10001", "11110", "10000", "10000", "10000"}},
    {'R', {"11110", "10001", "10001", "11110", "10100", "10010", "10001"}},
    {'S', {"01111", "10000", "10000", "01110", "00001", "00001", "11110"}},
    {'T', {"11111", "00100", "00100", "00100", "00100", "00100", "00100"}},
    {'U', {"10001", "10001", "10001", "10001", "10001", "10001", "01110"}},
    {':', {"00000", "01100", "01100", "00000", "01100", "01100", "00000"}},
    {'.', {"00000", "00000", "00000", "00000", "00000", "01100", "01100"}},
    {'(', {"00010", "00100", "01000", "01000", "01000", "00100", "00010"}},
    {')', {"01000", "00100", "00010", "00010", "00010", "00100", "01000"}},
    {'-', {"00000", "00000", "00000", "11111", "00000", "00000", "00000"}},
};
constexpr int kAdvance = 6 * kScale;  // a glyph and its gap

class Canvas {
public:
    Canvas() : pixels_(static_cast<size_t>(kFlashPlotWidth) * kFlashPlotHeight * 3) {}

    // `y` counts from the top; the rows are stored bottom first.
    void set(int x, int y, Colour colour) {
        // Clipping happens here for all drawing, so fill and text can be given coordinates that
        // run past the edges.
        if (x < 0 || y < 0 || x >= kFlashPlotWidth || y >= kFlashPlotHeight) return;
        unsigned char* p = &pixels_[3 * (static_cast<size_t>(kFlashPlotHeight - 1 - y) * kFlashPlotWidth + x)];
        p[0] = colour.r;
        p[1] = colour.g;
        p[2] = colour.b;
    }

    // Right and bottom ends are exclusive: x0 = 5 with x1 = 6 paints one column, and x1 <= x0
    // paints nothing.
    void fill(int x0, int y0, int x1, int y1, Colour colour) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) set(x, y, colour);
    }

    // Text with its top left corner at x, y.
    void text(int x, int y, const std::string& line, Colour colour) {
        for (const char c : line) {
            for (const Glyph& glyph : kGlyphs) {
                if (glyph.character != c) continue;
                for (int row = 0; row < 7; ++row)
                    for (int column = 0; column < 5; ++column)
                        if (glyph.rows[row][column] == '1')
                            fill(x + column * kScale, y + row * kScale, x + (column + 1) * kScale,
                                 y + (row + 1) * kScale, colour);
            }
            x += kAdvance;
        }
    }

    // The gap after the last glyph is taken off: "RED" is 3 * 12 - 2 = 34 pixels wide.
    static int textWidth(const std::string& line) { return static_cast<int>(line.size()) * kAdvance - kScale; }

    std::vector<unsigned char>& pixels() { return pixels_; }

private:
    std::vector<unsigned char> pixels_;
};

// A tick spacing of 1, 2 or 5 times a power of ten giving at most `most`
// ticks over `span`.
double tickStep(double span, int most) {
    // Starts from the power of ten at or below the ideal spacing. A span of 45 with 12 ticks wants
    // 3.75, so the power is 1; spacings 1 and 2 give 45 and 22.5 steps, while 5 gives 9 and is
    // taken. For a span of 6 with 8 ticks the power is 0.1, all three factors fail and the last
    // line returns 1.
    const double power = std::pow(10.0, std::floor(std::log10(span / most)));
    for (const double factor : {1.0, 2.0, 5.0})
        if (span / (power * factor) <= most) return power * factor;
    return power * 10.0;
}

// With `minutes`, 125 becomes 2:05; otherwise whole values print without decimals and others with
// one. The flash axis uses it too, for plain numbers.
std::string timeLabel(double seconds, bool minutes) {
    char label[32];
    if (minutes)
        std::snprintf(label, sizeof label, "%d:%02d", static_cast<int>(seconds) / 60, static_cast<int>(seconds) % 60);
    else if (seconds == std::floor(seconds))
        std::snprintf(label, sizeof label, "%d", static_cast<int>(seconds));
    else
        std::snprintf(label, sizeof label, "%.1f", seconds);
    return label;
}

}  // namespace

std::vector<unsigned char> drawFlashPlot(const FlashAnalyser& analyser) {
    Canvas canvas;
    canvas.fill(0, 0, kFlashPlotWidth, kFlashPlotHeight, kPaper);
    const std::vector<double> general = analyser.flashesPerSecond(FlashKind::General);
    const std::vector<double> red = analyser.flashesPerSecond(FlashKind::Red);
    const long frames = static_cast<long>(general.size());
    const double fps = analyser.fps();
    // With no frames the duration would be 0 and xOf would divide by it; one frame's length stands
    // in.
    const double duration = std::max(frames / fps, 1.0 / fps);
    double most = 0.0;
    for (long f = 0; f < frames; ++f) most = std::max({most, general[f], red[f]});
    // The scale reaches at least 6, which puts the limit of 3 halfway up or lower, and leaves room
    // above the peak: a peak of 6.5 gives 7 + 1 = 8.
    const int top = std::max(6, static_cast<int>(std::ceil(most)) + 1);  // flashes at the top of the plot

    const int plotWidth = kRight - kLeft;
    const auto xOf = [&](double seconds) {
        return kLeft + static_cast<int>(std::lround(seconds / duration * plotWidth));
    };
    const auto yOf = [&](double flashes) {
        return kBottom - static_cast<int>(std::lround(flashes / top * (kBottom - kTop)));
    };

    // Failing intervals behind everything, with a strip along the top.
    for (const FlashInterval& interval : analyser.failures()) {
        const int x0 = xOf(interval.firstFrame / fps);
        // A frame covers the time up to the start of the next, hence the + 1. The max keeps a
        // short interval in a long sequence at least one pixel wide.
        const int x1 = std::max(xOf((interval.lastFrame + 1) / fps), x0 + 1);
        canvas.fill(x0, kTop, x1, kBottom, kFailing);
        canvas.fill(x0, kTop - 8, x1, kTop, kFailingStrip);
    }

    // Grid, ticks and labels of both axes.
    const double flashStep = tickStep(top, 8);
    // The small margin keeps the topmost tick when repeated addition lands just above `top`.
    for (double value = 0; value <= top + 1e-9; value += flashStep) {
        const int y = yOf(value);
        for (int x = kLeft; x < kRight; x += 2) canvas.set(x, y, kGrid);
        canvas.fill(kLeft - 6, y, kLeft, y + 1, kInk);
        const std::string label = timeLabel(value, false);
        canvas.text(kLeft - 10 - Canvas::textWidth(label), y - 7, label, kInk);
    }
    const bool minutes = duration >= 120.0;
    double timeStep = tickStep(duration, 12);
    if (minutes) {
        // The steps shrink along the list, so the last one that fits wins: 600 seconds gives 10
        // steps of 60 but 20 of 30, so 60 stays. Above six hours none fits and the hour remains.
        timeStep = 3600.0;
        for (const double step : {1800.0, 1200.0, 600.0, 300.0, 120.0, 60.0, 30.0, 15.0})
            if (duration / step <= 12) timeStep = step;
    }
    for (double seconds = 0; seconds <= duration + 1e-9; seconds += timeStep) {
        const int x = xOf(seconds);
        for (int y = kTop; y < kBottom; y += 2) canvas.set(x, y, kGrid);
        canvas.fill(x, kBottom, x + 1, kBottom + 6, kInk);
        const std::string label = timeLabel(seconds, minutes);
        canvas.text(x - Canvas::textWidth(label) / 2, kBottom + 10, label, kInk);
    }
    const std::string timeTitle = minutes ? "TIME (M:SS)" : "TIME (S)";
    canvas.text((kLeft + kRight - Canvas::textWidth(timeTitle)) / 2, kBottom + 30, timeTitle, kInk);

    // The most flashes of every column's frames, general as bars and red
    // as a line over them.
    int previousRed = -1;
    for (int x = kLeft; x < kRight; ++x) {
        // Maps a column to its share of the frames. With more frames than columns the maximum is
        // drawn, so a one-frame peak is not lost; with fewer, first + 1 gives each column one
        // frame and neighbours repeat it.
        const long first = static_cast<long>(static_cast<double>(x - kLeft) / plotWidth * frames);
        const long last =
            std::max(first + 1, static_cast<long>(static_cast<double>(x + 1 - kLeft) / plotWidth * frames));
        if (first >= frames) break;
        double columnGeneral = 0.0, columnRed = 0.0;
        for (long f = first; f < std::min(last, frames); ++f) {
            columnGeneral = std::max(columnGeneral, general[f]);
            columnRed = std::max(columnRed, red[f]);
        }
        if (columnGeneral > 0) canvas.fill(x, yOf(columnGeneral), x + 1, kBottom, kGeneral);
        const int yRed = yOf(columnRed);
        // The column after the red line drops to zero is still drawn, so the line comes down to
        // the axis. Spanning both heights joins jumps: from y 200 to 260 the column is filled from
        // 199 to 260.
        if (columnRed > 0 || previousRed > 0) {
            const int from = previousRed < 0 ? yRed : std::min(previousRed, yRed);
            const int to = previousRed < 0 ? yRed : std::max(previousRed, yRed);
            canvas.fill(x, from - 1, x + 1, to + 1, kRed);
        }
        previousRed = columnRed > 0 ? yRed : -1;
    }

    // The limit: three flashes in one second.
    const int yLimit = yOf(3.0);
    // Dashes of 8 columns with gaps of 4. Three flashes still pass; failing seconds begin at 3.5.
    for (int x = kLeft; x < kRight; ++x)
        if ((x - kLeft) % 12 < 8) canvas.fill(x, yLimit - 1, x + 1, yLimit + 1, kLimit);
    canvas.text(kRight - Canvas::textWidth("LIMIT") - 4, yLimit - 18, "LIMIT", kLimit);

    // Axes, title and legend.
    canvas.fill(kLeft, kTop, kLeft + 1, kBottom + 1, kInk);
    canvas.fill(kLeft, kBottom, kRight, kBottom + 1, kInk);
    canvas.text(kLeft, 14, "FLASHES PER SECOND", kInk);
    const struct {
        const char* label;
        Colour colour;
        bool strip;  // marked as the failing intervals are
    } legend[] = {{"GENERAL", kGeneral, false}, {"RED", kRed, false}, {"FAILING", kFailing, true}};
    // The widths are subtracted first so that the legend ends flush with kRight; the extra 30
    // makes up for the gap counted after the last entry.
    int x = kRight + 30;
    for (const auto& entry : legend) x -= 20 + Canvas::textWidth(entry.label) + 30;
    for (const auto& entry : legend) {
        canvas.fill(x, 14, x + 14, 28, entry.colour);
        if (entry.strip) canvas.fill(x, 14, x + 14, 18, kFailingStrip);
        canvas.text(x + 20, 14, entry.label, kInk);
        x += 20 + Canvas::textWidth(entry.label) + 30;
    }
    // pixels() returns a reference, so without std::move the whole buffer would be copied; the
    // canvas is not used afterwards.
    return std::move(canvas.pixels());
}
