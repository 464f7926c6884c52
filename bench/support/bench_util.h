// Benchmark helpers: the sample presentation in a scratch folder for the
// whole process, and the process's resident size.
#pragma once

#include <string>

namespace qvbench {

// The sample presentation written to ROOT/sample in a scratch folder made at
// first use and removed when the process ends.
class SampleFolder {
public:
    SampleFolder();
    ~SampleFolder();
    SampleFolder(const SampleFolder&) = delete;
    SampleFolder& operator=(const SampleFolder&) = delete;

    // False when the folder or the sample could not be written.
    bool ready() const { return ready_; }
    const std::string& root() const { return root_; }

private:
    std::string root_;
    bool ready_ = false;
};

// The one SampleFolder of the process.
SampleFolder& sampleFolder();

// Bytes of the process resident in memory (from /proc/self/statm), 0 when
// they cannot be read.
double residentBytes();

}  // namespace qvbench
