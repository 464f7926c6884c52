// Sample music: composes the twelve XM modules of the sample presentation in
// code, with synthesized instruments and generated patterns.
#pragma once

#include <string>
#include <vector>

struct SampleModule {
    std::string fileName;  // like "intro.xm"
    std::string bytes;     // the XM file
};

// The twelve modules of the sample presentation, entry 0 "intro.xm", the
// others named so that their byte order is their playlist order. Same
// bytes every call.
std::vector<SampleModule> composeSampleMusic();
