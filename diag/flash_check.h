// Flash check: finds the stretches of a picture sequence that flash often
// and widely enough to risk photosensitive seizures, by the general flash
// and red flash thresholds of the web accessibility guidelines (three
// flashes in any one second, over a quarter of a 10 degree visual field).
//
// Method, frame by frame (pictures of packed 8-bit RGB or RGBA, sRGB):
// - The picture is cut into cells of c x c pixels, c the longer side / 512
//   (at least 1; 2 x 2 at 1024 x 768, well under the tenth of a degree
//   below which the guidelines leave fine patterns alone). A cell's colour
//   is the mean of its pixels' R, G and B, as the guidelines take dithered
//   colours.
// - Every cell gets its relative luminance L = 0.2126 R + 0.7152 G +
//   0.0722 B of the linearised channels (c / 12.92 up to 0.03928, else
//   ((c + 0.055) / 1.055) ^ 2.4), and its red value
//   Q = 320 max(0, R - G - B) with the red saturation R / (R + G + B) >= 0.8
//   (linear channels; black is not saturated).
// - Each cell follows L with a small state machine: the direction of its
//   last transition and the extreme reached since (the peak after a rise,
//   the valley after a fall). A transition is the first frame where the
//   cell has moved against that direction by 0.1 or more from the extreme
//   with the darker of the two below 0.8; it then turns and follows the new
//   extreme. Before its first transition the extreme is its first value.
//   The same machine on Q, with a change of more than 20 and one of the two
//   states saturated red, finds the red transitions.
// - A frame's flashing area is the largest number of pixels (cells times
//   their size) making a transition in that frame inside one 10 degree
//   field, a rectangle of 341 x 256 pixels at 1024 x 768 scaled with the
//   picture size (the most over every position, from a summed-area table;
//   when the whole picture has no more transitions than the limit no field
//   can, and the count of the whole picture is kept). A frame whose area is
//   more than a quarter of the field (21824 pixels at 1024 x 768) is a
//   transition of the picture; two opposing transitions are one flash, so
//   each counts half a flash.
// - The flashes of a second are those of the transitions in the last `fps`
//   frames; a second with more than three general or more than three red
//   flashes (seven transitions or more) fails. Failing seconds that share
//   transitions make one failing interval.
// Transitions of one cell spread over several frames (a pattern whose
// parts cross the threshold at different frames) count where each cell
// crosses.
#pragma once

#include <cstdint>
#include <vector>

enum class FlashKind { General, Red };

// What one frame shows.
struct FlashFrame {
    int generalArea = 0;  // flashing area of luminance transitions, pixels
    int redArea = 0;      // flashing area of red transitions, pixels
    bool general = false;  // generalArea is over the limit: a transition of the picture
    bool red = false;
};

// A stretch of frames where some second holds more than three flashes.
struct FlashInterval {
    FlashKind kind;
    long firstFrame;  // the first and last transition of its failing seconds
    long lastFrame;
    double flashes;   // the most flashes in one second of it
    int area;         // the largest flashing area of its transitions, pixels
};

// How the bytes of a pixel are laid out.
enum class PixelLayout {
    Rgb,   // R, G, B
    Bgra,  // B, G, R and one not looked at (as the GL reads back quickest)
};

class FlashAnalyser {
public:
    // Pictures of `width` x `height` pixels shown `fps` a second.
    FlashAnalyser(int width, int height, int fps, PixelLayout layout = PixelLayout::Rgb);

    // Analyses the next picture: width x height pixels, rows packed.
    void addFrame(const unsigned char* pixels);

    const std::vector<FlashFrame>& frames() const { return frames_; }
    int fps() const { return fps_; }
    int fieldWidth() const { return fieldWidth_; }
    int fieldHeight() const { return fieldHeight_; }
    // A frame's flashing area must be more than this to count.
    double areaLimit() const { return areaLimit_; }

    // Flashes of `kind` in the second that ends at each frame (half the
    // transitions of the last fps frames).
    std::vector<double> flashesPerSecond(FlashKind kind) const;
    // The failing intervals, general ones first, each kind in frame order.
    std::vector<FlashInterval> failures() const;

private:
    // The luminance, red value and saturation of the cells of one row of
    // this frame, into light_, red_ and saturated_.
    void measureRow(const unsigned char* pixels, int row);
    // The largest number of set cells of `mask` in one field, given its
    // total `count`.
    int fieldArea(const std::vector<std::uint8_t>& mask, int count);

    int width_, height_, fps_;
    PixelLayout layout_;
    int fieldWidth_, fieldHeight_;  // pixels
    double areaLimit_;              // pixels
    int cell_;                      // a cell's side, pixels
    int columns_, rows_;            // cells
    int fieldColumns_, fieldRows_;  // a field's cells
    bool started_ = false;
    std::vector<float> linear_;  // a cell's sum of sRGB values made linear
    std::vector<std::int32_t> sums_;  // a row of cells: sums of their R, G and B
    std::vector<float> light_;
    std::vector<float> red_;
    std::vector<std::uint8_t> saturated_;
    // Per cell: the extreme since the last transition and that transition's
    // direction (+1 rise, -1 fall, 0 none yet); the red machine also keeps
    // whether its extreme is a saturated red.
    std::vector<float> lightExtreme_;
    std::vector<std::int8_t> lightDirection_;
    std::vector<float> redExtreme_;
    std::vector<std::int8_t> redDirection_;
    std::vector<std::uint8_t> redExtremeSaturated_;
    std::vector<std::uint8_t> lightMask_;  // this frame's transitions
    std::vector<std::uint8_t> redMask_;
    std::vector<std::int32_t> table_;      // summed-area table, (columns + 1) x (rows + 1)
    std::vector<FlashFrame> frames_;
};
