// Fuzz target: the archive reader: the checks before mounting, PhysFS's
// ZIP and 7z readers, the walk of the mounted tree, data-name lookup inside
// the archive and the reading of every entry.
#include <string>

#include "fuzz/harness.h"
#include "platform/archive.h"
#include "platform/datapath.h"

namespace {

// Opens and reads every file below `folder` of the mounted presentation.
void readAll(const std::string& folder, int depth) {
    if (depth > kArchiveMaxDepth) __builtin_trap();  // the mount refuses deeper trees
    for (const std::string& name : archiveFolderEntries(folder)) {
        const std::string path = folder.empty() ? name : folder + "/" + name;
        const ArchiveEntry type = archiveEntryType(path);
        if (type == ArchiveEntry::Folder) {
            readAll(path, depth + 1);
        } else if (type == ArchiveEntry::File) {
            if (FILE* file = openDataFile(path.c_str(), "rb")) {
                char bytes[4096];
                while (std::fread(bytes, 1, sizeof bytes, file) == sizeof bytes) {
                }
                std::fclose(file);
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::initHarness(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::writeInput("fuzz.zip", data, size);
    fuzz::runInput(
        [] {
            mountArchive("fuzz.zip", "fuzz.zip");
            dataFileExists("timeline.mx");
            resolveDataPath("DATA\\..\\Data\\x.jpg");
            dataFolderFiles("msx");
            readAll("", 0);
            unmountArchive();
        },
        [] { unmountArchive(); });
    return 0;
}
