// ZIP archives written by hand, for the tests, the fuzz seeds and the
// benchmarks: sound or hostile (names that climb out, links, sizes that lie,
// very many entries).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zipwriter {

struct ZipEntry {
    std::string name;
    std::string data;
    bool deflate = true;
    // Unix file mode kept in the entry's attributes (0: none, a DOS entry).
    std::uint32_t unixMode = 0;
    // The uncompressed size the entry declares, when it is to lie.
    std::int64_t declaredSize = -1;
};

// The bytes of a ZIP archive of `entries`, in order; with more than 65 535
// entries it ends with ZIP64 records.
std::string zipArchive(const std::vector<ZipEntry>& entries);

// An entry for every file below `folder`, named by its path below it, each
// prefixed with `prefix` ("" or "top/"), folders first as their own entries.
std::vector<ZipEntry> folderEntries(const std::string& folder, const std::string& prefix);

}  // namespace zipwriter
