// Flash check: finds the stretches of a picture sequence that flash often
// and widely enough to risk photosensitive seizures, by the general flash
// and red flash thresholds of the web accessibility guidelines (three
// flashes in any one second, over a quarter of a 10 degree visual field).
//
// Method, frame by frame (pictures of packed 8-bit RGB, sRGB encoded):
// - Every pixel gets its relative luminance L = 0.2126 R + 0.7152 G +
//   0.0722 B of the linearised channels (c / 12.92 up to 0.03928, else
//   ((c + 0.055) / 1.055) ^ 2.4), and its red value
//   Q = 320 max(0, R - G - B) with the red saturation R / (R + G + B) >= 0.8
//   (linear channels; black is not saturated).
// - Each pixel follows L with a small state machine: the direction of its
//   last transition and the extreme reached since (the peak after a rise,
//   the valley after a fall). A transition is the first frame where the
//   pixel has moved against that direction by 0.1 or more from the extreme
//   with the darker of the two below 0.8; it then turns and follows the new
//   extreme. Before its first transition the extreme is its first value.
//   The same machine on Q, with a change of more than 20 and one of the two
//   states saturated red, finds the red transitions.
// - A frame's flashing area is the largest number of pixels making a
//   transition in that frame inside one 10 degree field, a rectangle of
//   341 x 256 pixels at 1024 x 768 scaled with the picture size (the most
//   over every position, from a summed-area table; when the whole picture
//   has no more transitions than the limit no field can, and the count of
//   the whole picture is kept). A frame whose area is more than a quarter
//   of the field (21824 pixels at 1024 x 768) is a transition of the
//   picture; two opposing transitions are one flash, so each counts half a
//   flash.
// - The flashes of a second are those of the transitions in the last `fps`
//   frames; a second with more than three general or more than three red
//   flashes (seven transitions or more) fails. Failing seconds that overlap
//   or touch make one failing interval.
// Transitions of one pixel spread over several frames (a pattern whose
// parts cross the threshold at different frames) count where each pixel
// crosses; the fine-pattern exception of the guidelines is not applied.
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

class FlashAnalyser {
public:
    // Pictures of `width` x `height` pixels shown `fps` a second.
    FlashAnalyser(int width, int height, int fps);

    // Analyses the next picture: width x height x 3 bytes, rows packed.
    void addFrame(const unsigned char* rgb);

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
    // The largest number of set entries of `mask` in one field, given its
    // total `count`.
    int fieldArea(const std::vector<std::uint8_t>& mask, int count);

    int width_, height_, fps_;
    int fieldWidth_, fieldHeight_;
    double areaLimit_;
    bool started_ = false;
    // Per pixel: the extreme since the last transition and that transition's
    // direction (+1 rise, -1 fall, 0 none yet); the red machine also keeps
    // whether its extreme is a saturated red.
    std::vector<float> lightExtreme_;
    std::vector<std::int8_t> lightDirection_;
    std::vector<float> redExtreme_;
    std::vector<std::int8_t> redDirection_;
    std::vector<std::uint8_t> redExtremeSaturated_;
    std::vector<std::uint8_t> lightMask_;  // this frame's transitions
    std::vector<std::uint8_t> redMask_;
    std::vector<std::int32_t> table_;      // summed-area table, (width + 1) x (height + 1)
    std::vector<FlashFrame> frames_;
};
