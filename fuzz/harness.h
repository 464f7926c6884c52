// Fuzz harness shared by the fuzz targets: a scratch working folder, fatal
// errors taken back as an exception, and the check that every input gives
// back what it took.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct DecodedImage;

namespace fuzz {

// A file the harness keeps in the scratch folder: written at start and
// written again before every input, so that no input sees what an earlier
// one changed.
struct SupportFile {
    std::string name;  // relative to the scratch folder, folders made as needed
    std::string bytes;
};

// Sets the process up once, from LLVMFuzzerInitialize: makes a fresh scratch
// folder the working folder (give corpora and artifact prefixes as absolute
// paths), sends "program.log" to /dev/null, turns fatal errors into a
// FatalTaken exception, limits the tracked heap to 512 MB and, with
// `withGl`, creates a hidden 64 x 64 window on SDL's offscreen video driver
// with the one GL driver.
void initHarness(bool withGl, std::vector<SupportFile> supportFiles = {});

// The support files under fuzz/data/`folder` of the source tree, by their
// names there.
std::vector<SupportFile> supportFolder(const char* folder);

// Thrown by the fatal-error recovery; only runInput catches it.
struct FatalTaken {};

// Writes the input to `name` in the scratch folder.
void writeInput(const char* name, const std::uint8_t* data, std::size_t size);

// Runs `work` on one input. A fatal error ends it: `afterFatal` (may be
// empty) releases what the input left in global state with destructors to
// run, then every texture cached and every tracked block allocated during
// the input is given back. An input that ends normally must have given back
// every tracked block itself; one that did not is reported and aborts, as a
// leak. Afterwards the scratch folder holds the support files again and
// nothing else. Returns true when the input ended with a fatal error.
bool runInput(const std::function<void()>& work, const std::function<void()>& afterFatal = {});

// Checks a picture the BMP or JPEG reader decoded (bits 24..31 of every
// pixel stay zero; pictures over a million pixels are not looked at, so that
// huge ones do not slow the fuzzing down) and frees its pixels. A picture
// that fails the check ends the process as a crash.
void checkDecodedImage(DecodedImage& image);

}  // namespace fuzz
