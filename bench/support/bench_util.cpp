// Benchmark helpers: the process's scratch folder with the sample
// presentation, and its resident size.
#include "support/bench_util.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>

#include "tools/sample_presentation.h"

namespace fs = std::filesystem;

namespace qvbench {

// Builds the scratch folder in the constructor, where mkdtemp overwrites the X's of root_ with the
// real name before the sample is written beneath it, and ties its removal to a static object's
// lifetime.
SampleFolder::SampleFolder() {
    root_ = (fs::temp_directory_path() / "quorvane-bench-XXXXXX").string();
    ready_ = mkdtemp(root_.data()) && writeSamplePresentation(root_ + "/sample");
}

SampleFolder::~SampleFolder() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

SampleFolder& sampleFolder() {
    static SampleFolder folder;
    return folder;
}

double residentBytes() {
    long pages = 0, resident = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm) return 0.0;
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
    // The file counts in pages, taken here as 4096 bytes: 1000 pages give 4096000 bytes.
    return static_cast<double>(resident) * 4096.0;
}

}  // namespace qvbench
