// quorvane-sample: writes the sample presentation into the folder named on
// the command line and lists the files it wrote.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/sample_presentation.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: quorvane-sample DIR\n");
        return 1;
    }
    std::vector<std::string> written;
    std::string error;
    if (!writeSamplePresentation(argv[1], &written, &error)) {
        std::fprintf(stderr, "quorvane-sample: %s\n", error.c_str());
        return 1;
    }
    for (const std::string& file : written) std::printf("%s/%s\n", argv[1], file.c_str());
    std::printf("quorvane-sample: wrote %zu files into %s\n", written.size(), argv[1]);
    return 0;
}
