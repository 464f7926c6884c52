// ZIP archives written by hand, for the tests, the fuzz seeds and the
// benchmarks: sound or hostile (names that climb out, links, sizes that lie,
// very many entries).
#include "tools/zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace zipwriter {

namespace {

// Appends the low `bytes` bytes of value, least significant first, as ZIP fields are stored:
// put(out, 0x0102, 2) adds 02 then 01. Higher bytes are dropped.
void put(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::string deflated(const std::string& data) {
    // The negative window size asks zlib for a raw deflate stream without its own header and
    // checksum, which is what ZIP method 8 holds.
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the worst-case size, so one deflate call with Z_FINISH can complete; the
    // string is then cut to the bytes produced.
    std::string out(deflateBound(&stream, data.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// Local headers and data go straight into `out`, while the matching central directory records
// gather in `directory` and are appended after the last entry.
std::string zipArchive(const std::vector<ZipEntry>& entries) {
    std::string out;
    std::string directory;
    for (const ZipEntry& entry : entries) {
        // A trailing slash marks a folder, which is stored uncompressed whatever entry.deflate
        // says and gets the DOS directory bit 0x10 below.
        const bool folder = !entry.name.empty() && entry.name.back() == '/';
        const bool deflate = entry.deflate && !folder;
        const std::string packed = deflate ? deflated(entry.data) : entry.data;
        const std::uint32_t crc =
            static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()),
                                             static_cast<uInt>(entry.data.size())));
        // A declaredSize of zero or more replaces the real length in both headers; with 3 bytes of
        // data and declaredSize 10, both say 10. The CRC and packed size still describe the real
        // data.
        const std::uint64_t size = entry.declaredSize >= 0 ? static_cast<std::uint64_t>(entry.declaredSize)
                                                           : entry.data.size();
        // Taken before the local header is written, because the directory record must point at
        // that header's first byte.
        const std::uint64_t offset = out.size();
        put(out, 0x04034b50, 4);
        put(out, 20, 2);
        put(out, 0, 2);
        put(out, deflate ? 8 : 0, 2);
        put(out, 0, 4);  // time and date
        put(out, crc, 4);
        put(out, packed.size(), 4);
        put(out, size, 4);
        put(out, entry.name.size(), 2);
        put(out, 0, 2);
        out += entry.name;
        out += packed;

        put(directory, 0x02014b50, 4);
        put(directory, entry.unixMode ? 0x0314 : 0x0014, 2);  // made by Unix / DOS, version 2.0
        put(directory, 20, 2);
        put(directory, 0, 2);
        put(directory, deflate ? 8 : 0, 2);
        put(directory, 0, 4);
        put(directory, crc, 4);
        put(directory, packed.size(), 4);
        put(directory, size, 4);
        put(directory, entry.name.size(), 2);
        put(directory, 0, 2);  // extra
        put(directory, 0, 2);  // comment
        put(directory, 0, 2);  // disk
        put(directory, 0, 2);  // internal attributes
        // The Unix mode fills the upper 16 bits: mode 0xA1FF gives 0xA1FF0000.
        put(directory, static_cast<std::uint64_t>(entry.unixMode) << 16 | (folder ? 0x10 : 0), 4);
        put(directory, offset, 4);
        directory += entry.name;
    }
    const std::uint64_t directoryOffset = out.size();
    out += directory;
    const bool zip64 = entries.size() > 0xFFFF;
    if (zip64) {
        const std::uint64_t recordOffset = out.size();
        put(out, 0x06064b50, 4);
        // Counts the bytes after this field: 2 + 2 + 4 + 4 + 4 * 8 = 44.
        put(out, 44, 8);
        put(out, 45, 2);
        put(out, 45, 2);
        put(out, 0, 4);
        put(out, 0, 4);
        put(out, entries.size(), 8);
        put(out, entries.size(), 8);
        put(out, directory.size(), 8);
        put(out, directoryOffset, 8);
        // The locator sits directly before the end record, where readers look for it, and leads
        // them to the ZIP64 record.
        put(out, 0x07064b50, 4);
        put(out, 0, 4);
        put(out, recordOffset, 8);
        put(out, 1, 4);
    }
    put(out, 0x06054b50, 4);
    put(out, 0, 2);
    put(out, 0, 2);
    // 0xFFFF tells readers to take the count from the ZIP64 record.
    put(out, zip64 ? 0xFFFF : entries.size(), 2);
    put(out, zip64 ? 0xFFFF : entries.size(), 2);
    put(out, directory.size(), 4);
    put(out, directoryOffset, 4);
    put(out, 0, 2);
    return out;
}

// The prefix is joined to names as is, so it needs its own trailing slash: "pack/" gives "pack/"
// and "pack/a.txt".
std::vector<ZipEntry> folderEntries(const std::string& folder, const std::string& prefix) {
    std::vector<std::filesystem::path> paths;
    for (const auto& item : std::filesystem::recursive_directory_iterator(folder)) paths.push_back(item.path());
    // Directory iteration order is unspecified; sorting fixes the entry order and puts a folder
    // before its contents.
    std::sort(paths.begin(), paths.end());
    std::vector<ZipEntry> entries;
    if (!prefix.empty()) entries.push_back({prefix, ""});
    for (const std::filesystem::path& path : paths) {
        const std::string name = prefix + std::filesystem::relative(path, folder).generic_string();
        if (std::filesystem::is_directory(path))
            entries.push_back({name + "/", ""});
        else
            entries.push_back({name, readFile(path)});
    }
    return entries;
}

}  // namespace zipwriter
