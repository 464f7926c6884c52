// A presentation played from a ZIP or 7z archive, read in place through
// PhysFS: the archive is checked before anything in it is read (an
// untrusted download), and its presentation folder (the archive's root, or
// its one top-level folder) serves the data files instead of the disk.
#include "platform/archive.h"

#include <fcntl.h>
#include <physfs.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "diag/misc.h"

namespace {

constexpr const char* kModule = "archive";

// Mounting and unmounting hold this lock alone; looking up and reading
// entries (from the decoding workers too) share it. PhysFS guards its own
// state, and each open entry reads through a stream of its own.
std::shared_mutex mountLock;
bool physfsReady = false;
std::atomic<bool> mounted{false};
std::string shownName;
std::string mountedPath;
std::string rootPrefix;   // "" or the top-level folder with a "/"
std::uint64_t archiveSize = 0;

const char* physfsError() { return PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode()); }

// An entry name as messages show it: printable, and not too long.
std::string shownEntry(const std::string& name) {
    std::string text = "\"";
    for (std::size_t i = 0; i < name.size() && i < 120; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        text += c >= 32 && c < 127 ? static_cast<char>(c) : '?';
    }
    if (name.size() > 120) text += "...";
    return text + "\"";
}

[[noreturn]] void refuse(long byte, const std::string& reason) {
    noteFaultPlace(shownName.c_str(), 0, byte, reason.c_str());
    fatalError(__LINE__, kModule, "Bad archive !");
}

// Unmounts, with the mount lock held alone.
void unmountLocked() {
    if (mounted) PHYSFS_unmount(mountedPath.c_str());
    mounted = false;
    mountedPath.clear();
    rootPrefix.clear();
}

// Refuses the archive being mounted, after unmounting it.
[[noreturn]] void refuseMount(long byte, const std::string& reason) {
    unmountLocked();
    refuse(byte, reason);
}

// The bytes an entry may declare at most: deflate's expansion of the whole
// archive.
std::uint64_t largestEntry() { return archiveSize * kArchiveMaxExpansion + kArchiveExpansionSlack; }

// ---------------------------------------------------------------- ZIP directory

// The archive's bytes.
struct Source {
    int fd = -1;
    std::uint64_t size = 0;

    bool read(std::uint64_t offset, void* out, std::size_t count) const {
        if (offset > size || count > size - offset) return false;
        auto* to = static_cast<unsigned char*>(out);
        while (count > 0) {
            const ssize_t got = ::pread(fd, to, count, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            to += got;
            offset += static_cast<std::uint64_t>(got);
            count -= static_cast<std::size_t>(got);
        }
        return true;
    }
};

std::uint64_t le(const unsigned char* p, int bytes) {
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | p[i];
    return value;
}

bool signatureAt(const unsigned char* p, unsigned char third, unsigned char fourth) {
    return p[0] == 'P' && p[1] == 'K' && p[2] == third && p[3] == fourth;
}

// Refuses an entry name that is absolute, climbs out of the archive or nests
// too deep (backslashes count as "/", as Windows tools write them).
void checkEntryName(const std::string& name, long byte) {
    std::string slashed = name;
    for (char& c : slashed)
        if (c == '\\') c = '/';
    const bool drive = slashed.size() >= 2 && slashed[1] == ':' &&
                       ((slashed[0] >= 'A' && slashed[0] <= 'Z') || (slashed[0] >= 'a' && slashed[0] <= 'z'));
    if ((!slashed.empty() && slashed[0] == '/') || drive)
        refuseMount(byte, "entry " + shownEntry(name) + " has an absolute name");
    int depth = 0;
    std::size_t start = 0;
    while (start <= slashed.size()) {
        std::size_t end = slashed.find('/', start);
        if (end == std::string::npos) end = slashed.size();
        const std::string part = slashed.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        depth += part == ".." ? -1 : 1;
        if (depth < 0) refuseMount(byte, "entry " + shownEntry(name) + " climbs out of the archive");
        if (depth > kArchiveMaxDepth)
            refuseMount(byte, "entry " + shownEntry(name) + " lies more than " + std::to_string(kArchiveMaxDepth) +
                                  " folders deep");
    }
}

// Checks a ZIP archive's central directory before PhysFS reads it: the
// entry count, every name, links and the sizes each entry declares. Other
// formats are left to PhysFS and the walk after mounting.
void checkZipDirectory(const Source& source) {
    unsigned char head[4];
    if (!source.read(0, head, 4) || !(signatureAt(head, 3, 4) || signatureAt(head, 5, 6))) return;

    // The end record: in the last 22 bytes, or before a comment of up to 64 KB.
    const std::uint64_t tailSize = std::min<std::uint64_t>(source.size, 22 + 65535);
    std::vector<unsigned char> tail(static_cast<std::size_t>(tailSize));
    if (!source.read(source.size - tailSize, tail.data(), tail.size()))
        refuseMount(-1, "the archive cannot be read");
    long endAt = -1;
    for (long i = static_cast<long>(tail.size()) - 22; i >= 0; --i)
        if (signatureAt(&tail[static_cast<std::size_t>(i)], 5, 6)) {
            endAt = i;
            break;
        }
    if (endAt < 0) refuseMount(-1, "the end of its ZIP directory is missing (the archive is cut short or damaged)");
    const unsigned char* end = &tail[static_cast<std::size_t>(endAt)];
    const long endByte = static_cast<long>(source.size - tailSize) + endAt;
    std::uint64_t entries = le(end + 10, 2);
    std::uint64_t directorySize = le(end + 12, 4);
    std::uint64_t directoryOffset = le(end + 16, 4);
    if (entries == 0xFFFF || directorySize == 0xFFFFFFFF || directoryOffset == 0xFFFFFFFF) {
        // ZIP64: a locator just before the end record names the larger record.
        unsigned char locator[20];
        unsigned char record[56];
        if (endByte < 20 || !source.read(static_cast<std::uint64_t>(endByte) - 20, locator, 20) ||
            !signatureAt(locator, 6, 7) || !source.read(le(locator + 8, 8), record, 56) || !signatureAt(record, 6, 6))
            refuseMount(endByte, "its ZIP64 directory record is missing or damaged");
        entries = le(record + 32, 8);
        directorySize = le(record + 40, 8);
        directoryOffset = le(record + 48, 8);
    }
    if (entries > kArchiveMaxEntries)
        refuseMount(endByte, "it holds " + std::to_string(entries) + " entries, more than " +
                                 std::to_string(kArchiveMaxEntries));
    if (directoryOffset > source.size || directorySize > source.size - directoryOffset)
        refuseMount(endByte, "its ZIP directory lies beyond the end of the archive (the archive is cut short)");

    std::vector<unsigned char> directory(static_cast<std::size_t>(directorySize));
    if (!source.read(directoryOffset, directory.data(), directory.size()))
        refuseMount(static_cast<long>(directoryOffset), "its ZIP directory cannot be read");
    std::size_t at = 0;
    for (std::uint64_t entry = 0; entry < entries; ++entry) {
        const long byte = static_cast<long>(directoryOffset + at);
        if (directory.size() - at < 46 || !signatureAt(&directory[at], 1, 2))
            refuseMount(byte, "its ZIP directory is damaged");
        const unsigned char* record = &directory[at];
        const unsigned host = static_cast<unsigned>(le(record + 4, 2) >> 8);
        const unsigned method = static_cast<unsigned>(le(record + 10, 2));
        std::uint64_t packed = le(record + 20, 4);
        std::uint64_t unpacked = le(record + 24, 4);
        const std::size_t nameLength = le(record + 28, 2);
        const std::size_t extraLength = le(record + 30, 2);
        const std::size_t commentLength = le(record + 32, 2);
        const std::uint64_t attributes = le(record + 38, 4);
        std::uint64_t offset = le(record + 42, 4);
        if (directory.size() - at - 46 < nameLength + extraLength + commentLength)
            refuseMount(byte, "its ZIP directory is damaged");
        const std::string name(reinterpret_cast<const char*>(record + 46), nameLength);
        // ZIP64 sizes and offset, in that order, for the fields that say so.
        const unsigned char* extra = record + 46 + nameLength;
        for (std::size_t e = 0; e + 4 <= extraLength;) {
            const std::size_t id = le(extra + e, 2);
            const std::size_t length = le(extra + e + 2, 2);
            if (e + 4 + length > extraLength) break;
            if (id == 1) {
                const unsigned char* field = extra + e + 4;
                std::size_t left = length;
                auto take = [&](std::uint64_t& value) {
                    if (value != 0xFFFFFFFF || left < 8) return;
                    value = le(field, 8);
                    field += 8;
                    left -= 8;
                };
                take(unpacked);
                take(packed);
                take(offset);
            }
            e += 4 + length;
        }
        checkEntryName(name, byte);
        // Unix hosts (and macOS) keep the file type in the high attribute bits.
        if ((host == 3 || host == 19) && ((attributes >> 16) & 0170000) == 0120000)
            refuseMount(byte, "entry " + shownEntry(name) + " is a symbolic link");
        const bool stored = method == 0;
        if (stored ? unpacked > packed : unpacked > packed * kArchiveMaxExpansion + kArchiveExpansionSlack)
            refuseMount(byte, "entry " + shownEntry(name) + " declares " + std::to_string(unpacked) + " bytes from " +
                                  std::to_string(packed) + (stored ? " stored" : " compressed") + " bytes");
        if (offset > source.size || packed > source.size - offset)
            refuseMount(byte, "entry " + shownEntry(name) +
                                  " lies beyond the end of the archive (the archive is cut short)");
        at += 46 + nameLength + extraLength + commentLength;
    }
}

// ---------------------------------------------------------------- mounted tree

std::vector<std::string> entriesOf(const std::string& folder) {
    std::vector<std::string> names;
    PHYSFS_enumerate(
        folder.c_str(),
        [](void* data, const char*, const char* name) {
            static_cast<std::vector<std::string>*>(data)->push_back(name);
            return PHYSFS_ENUM_OK;
        },
        &names);
    return names;
}

ArchiveEntry typeAt(const std::string& path) {
    PHYSFS_Stat info;
    if (!PHYSFS_stat(path.c_str(), &info)) return ArchiveEntry::Missing;
    if (info.filetype == PHYSFS_FILETYPE_REGULAR) return ArchiveEntry::File;
    if (info.filetype == PHYSFS_FILETYPE_DIRECTORY) return ArchiveEntry::Folder;
    return ArchiveEntry::Other;
}

// Walks every entry PhysFS shows (whatever the format): the count, the
// depth, links and declared sizes, each and all together (compressed data
// gives no more than its expansion, however it is split into entries).
void walkMounted(const std::string& folder, int depth, std::uint64_t& count, std::uint64_t& bytes) {
    if (depth > kArchiveMaxDepth)
        refuseMount(-1, "folder " + shownEntry(folder) + " lies more than " + std::to_string(kArchiveMaxDepth) +
                            " folders deep");
    for (const std::string& name : entriesOf(folder)) {
        if (++count > kArchiveMaxEntries)
            refuseMount(-1, "it holds more than " + std::to_string(kArchiveMaxEntries) + " entries");
        const std::string path = folder.empty() ? name : folder + "/" + name;
        PHYSFS_Stat info;
        if (!PHYSFS_stat(path.c_str(), &info)) continue;  // a name PhysFS cannot reach is never read
        if (info.filetype == PHYSFS_FILETYPE_SYMLINK)
            refuseMount(-1, "entry " + shownEntry(path) + " is a symbolic link");
        if (info.filetype == PHYSFS_FILETYPE_DIRECTORY) walkMounted(path, depth + 1, count, bytes);
        if (info.filesize <= 0) continue;
        const auto size = static_cast<std::uint64_t>(info.filesize);
        if (size > largestEntry())
            refuseMount(-1, "entry " + shownEntry(path) + " declares " + std::to_string(size) +
                                " bytes, more than an archive of " + std::to_string(archiveSize) + " bytes can hold");
        bytes += size;
        if (bytes > largestEntry())
            refuseMount(-1, "its entries declare more than " + std::to_string(largestEntry()) +
                                " bytes in all, more than an archive of " + std::to_string(archiveSize) +
                                " bytes can hold");
    }
}

// The presentation folder: the root when it holds "timeline.mx" (in any
// case), else the root's only entry when that is a folder.
std::string presentationPrefix() {
    const std::vector<std::string> top = entriesOf("");
    for (const std::string& name : top)
        if (strcasecmp(name.c_str(), "timeline.mx") == 0) return "";
    if (top.size() == 1 && typeAt(top[0]) == ArchiveEntry::Folder) return top[0] + "/";
    return "";
}

void ensurePhysfs() {
    if (physfsReady) return;
    if (!PHYSFS_init(nullptr)) {
        noteFaultPlace(shownName.c_str(), 0, -1, (std::string("PhysFS cannot start: ") + physfsError()).c_str());
        fatalError(__LINE__, kModule, "Bad archive !");
    }
    PHYSFS_permitSymbolicLinks(0);
    physfsReady = true;
}

// Reads the whole of the open `entry` into `bytes`; false, with `failure`
// saying why, when it declares more than the archive can hold or its data
// cannot be read.
bool readEntry(PHYSFS_File* entry, std::string& bytes, std::string& failure) {
    const PHYSFS_sint64 length = PHYSFS_fileLength(entry);
    if (length < 0 || static_cast<std::uint64_t>(length) > largestEntry()) {
        failure = "declares " + std::to_string(length) + " bytes, more than an archive of " +
                  std::to_string(archiveSize) + " bytes can hold";
        return false;
    }
    bytes.resize(static_cast<std::size_t>(length));
    const PHYSFS_sint64 got = length > 0 ? PHYSFS_readBytes(entry, bytes.data(), bytes.size()) : 0;
    if (got < 0) {
        failure = std::string("cannot be read (") + physfsError() + ")";
        return false;
    }
    // PhysFS ends damaged compressed data as if the entry ended there.
    if (got != length) {
        failure = "cannot be read (its data gives " + std::to_string(got) + " of its " + std::to_string(length) +
                  " bytes)";
        return false;
    }
    return true;
}

// Entries unpacked ahead of the load by a worker thread, each handed to the
// first open of it.
struct Ahead {
    std::thread worker;
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::map<std::string, std::string> unpacked;  // by path in the archive

    // A process that ends without unmounting (a fatal error) waits for the
    // entry in hand.
    ~Ahead() {
        stop = true;
        if (worker.joinable()) worker.join();
    }
};
Ahead ahead;

void unpackEntries(std::vector<std::string> paths) {
    std::uint64_t total = 0;
    for (const std::string& path : paths) {
        if (ahead.stop) return;
        std::shared_lock<std::shared_mutex> hold(mountLock);
        PHYSFS_File* entry = PHYSFS_openRead(path.c_str());
        if (!entry) continue;
        const PHYSFS_sint64 length = PHYSFS_fileLength(entry);
        if (length < 0 || total + static_cast<std::uint64_t>(length) > kArchiveAheadBytes) {
            PHYSFS_close(entry);
            return;
        }
        std::string bytes;
        std::string failure;
        // An entry that cannot be read is left to its open, which says so.
        const bool read = readEntry(entry, bytes, failure);
        PHYSFS_close(entry);
        if (!read) continue;
        total += bytes.size();
        std::lock_guard<std::mutex> keep(ahead.lock);
        ahead.unpacked.emplace(path, std::move(bytes));
    }
}

// Takes the entry at `path` when it was unpacked ahead.
bool takeUnpacked(const std::string& path, std::string& bytes) {
    std::lock_guard<std::mutex> keep(ahead.lock);
    auto found = ahead.unpacked.find(path);
    if (found == ahead.unpacked.end()) return false;
    bytes = std::move(found->second);
    ahead.unpacked.erase(found);
    return true;
}

// Stops the worker and drops what it unpacked; without the mount lock,
// which the worker takes for each entry.
void stopUnpacking() {
    ahead.stop = true;
    if (ahead.worker.joinable()) ahead.worker.join();
    std::lock_guard<std::mutex> keep(ahead.lock);
    ahead.unpacked.clear();
}

}  // namespace

bool isArchiveFile(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string archiveStateFolder(const std::string& path, std::string& why) {
    const char* state = std::getenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    std::string folder;
    if (state && state[0] == '/')
        folder = state;
    else if (home && home[0] == '/')
        folder = std::string(home) + "/.local/state";
    else {
        why = "neither XDG_STATE_HOME nor HOME names a folder";
        return {};
    }
    std::string name = std::filesystem::path(path).stem().string();
    if (name.empty() || name == "." || name == "..") name = "archive";
    folder += "/quorvane/" + name;
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            why = "the folder " + part + " cannot be made: " + std::strerror(errno);
            return {};
        }
        if (slash == std::string::npos) break;
    }
    struct stat info;
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        why = folder + " is not a folder";
        return {};
    }
    return folder;
}

void mountArchive(const std::string& path, const std::string& shown) {
    stopUnpacking();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0) {
        if (fd >= 0) ::close(fd);
        shownName = shown;
        refuse(-1, std::string("it cannot be opened: ") + openFailureReason(errno));
    }
    struct CloseOnExit {
        int fd;
        ~CloseOnExit() { ::close(fd); }
    } closing{fd};
    Source source;
    source.fd = fd;
    source.size = static_cast<std::uint64_t>(info.st_size);

    std::unique_lock<std::shared_mutex> hold(mountLock);
    unmountLocked();
    shownName = shown;
    archiveSize = source.size;
    ensurePhysfs();
    checkZipDirectory(source);
    if (!PHYSFS_mount(path.c_str(), nullptr, 0))
        refuse(-1, std::string("it cannot be read as a ZIP or 7z archive (") + physfsError() + ")");
    mountedPath = path;
    mounted = true;
    std::uint64_t count = 0;
    std::uint64_t bytes = 0;
    walkMounted("", 0, count, bytes);
    rootPrefix = presentationPrefix();
}

void unmountArchive() {
    stopUnpacking();
    std::unique_lock<std::shared_mutex> hold(mountLock);
    unmountLocked();
}

bool archiveMounted() { return mounted; }

const std::string& archiveShown() { return shownName; }

ArchiveEntry archiveEntryType(const std::string& name) {
    std::shared_lock<std::shared_mutex> hold(mountLock);
    if (!mounted) return ArchiveEntry::Missing;
    if (name.empty()) return ArchiveEntry::Folder;
    return typeAt(rootPrefix + name);
}

std::vector<std::string> archiveFolderEntries(const std::string& folder) {
    std::shared_lock<std::shared_mutex> hold(mountLock);
    if (!mounted) return {};
    std::string path = rootPrefix + folder;
    if (!path.empty() && path.back() == '/') path.pop_back();
    return entriesOf(path);
}

std::FILE* openArchiveFile(const std::string& name) {
    std::shared_lock<std::shared_mutex> hold(mountLock);
    if (!mounted) {
        errno = ENOENT;
        return nullptr;
    }
    const std::string path = rootPrefix + name;
    std::string bytes;
    if (!takeUnpacked(path, bytes)) {
        PHYSFS_File* entry = PHYSFS_openRead(path.c_str());
        if (!entry) {
            errno = ENOENT;
            return nullptr;
        }
        std::string failure;
        const bool read = readEntry(entry, bytes, failure);
        PHYSFS_close(entry);
        if (!read) refuse(-1, "entry " + shownEntry(name) + " " + failure);
    }
    // The bytes go into an anonymous file in memory, so that readers get a
    // stream with a descriptor and a size, as from a file on disk.
    const int fd = memfd_create("quorvane-entry", MFD_CLOEXEC);
    if (fd < 0) refuse(-1, "entry " + shownEntry(name) + " cannot be held in memory: " + std::strerror(errno));
    const char* rest = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, rest, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) break;
        rest += written;
        left -= static_cast<std::size_t>(written);
    }
    std::FILE* file = left == 0 && ::lseek(fd, 0, SEEK_SET) == 0 ? fdopen(fd, "rb") : nullptr;
    if (!file) {
        const int error = errno;
        ::close(fd);
        refuse(-1, "entry " + shownEntry(name) + " cannot be held in memory: " + std::strerror(error));
    }
    return file;
}

void unpackArchiveAhead() {
    std::vector<std::string> paths;
    {
        std::shared_lock<std::shared_mutex> hold(mountLock);
        if (!mounted) return;
        // The presentation folder's own files first (the timeline, layouts
        // and scripts the load reads first), then each folder's in turn.
        std::vector<std::string> folders = {rootPrefix.empty() ? "" : rootPrefix.substr(0, rootPrefix.size() - 1)};
        for (std::size_t i = 0; i < folders.size(); ++i)
            for (const std::string& name : entriesOf(folders[i])) {
                const std::string path = folders[i].empty() ? name : folders[i] + "/" + name;
                const ArchiveEntry type = typeAt(path);
                if (type == ArchiveEntry::File) paths.push_back(path);
                if (type == ArchiveEntry::Folder) folders.push_back(path);
            }
    }
    stopUnpacking();
    ahead.stop = false;
    ahead.worker = std::thread(unpackEntries, std::move(paths));
}
