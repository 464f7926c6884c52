// Data file names: presentations are authored on Windows, where names ignore
// case and may use backslashes. Every data file the program opens goes
// through this resolver.
#include "platform/datapath.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "diag/misc.h"
#include "platform/archive.h"

namespace {

constexpr const char* kModule = "datapath";

// The data files come from the mounted archive when there is one, else from
// the disk.
bool exists(const std::string& path) {
    if (archiveMounted()) return archiveEntryType(path) != ArchiveEntry::Missing;
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// Name of the entry of `folder` that equals `name` ignoring case, or empty.
std::string matchInFolder(const std::string& folder, const std::string& name) {
    std::string found;
    if (archiveMounted()) {
        for (const std::string& entry : archiveFolderEntries(folder == "." ? "" : folder))
            if (strcasecmp(entry.c_str(), name.c_str()) == 0) {
                found = entry;
                if (found == name) break;
            }
        return found;
    }
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return {};
    while (dirent* entry = readdir(dir)) {
        if (strcasecmp(entry->d_name, name.c_str()) == 0) {
            found = entry->d_name;
            if (found == name) break;  // an exact match wins over other spellings
        }
    }
    closedir(dir);
    return found;
}

// Inside an archive a data name has no place above the presentation folder
// or from the root: `slashed` with its "." and ".." parts worked out into
// `inside`, or false when it leaves the folder.
bool withinArchive(const std::string& slashed, std::string& inside) {
    if (!slashed.empty() && slashed[0] == '/') return false;
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= slashed.size()) {
        std::size_t end = slashed.find('/', start);
        if (end == std::string::npos) end = slashed.size();
        const std::string part = slashed.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (parts.empty()) return false;
            parts.pop_back();
        } else {
            parts.push_back(part);
        }
    }
    inside.clear();
    for (const std::string& part : parts) inside += (inside.empty() ? "" : "/") + part;
    return true;
}

}  // namespace

std::string resolveDataPath(const char* path) {
    std::string written = path ? path : "";
    if (written.empty()) return written;

    std::string slashed = written;
    for (char& c : slashed)
        if (c == '\\') c = '/';
    if (archiveMounted()) {
        std::string inside;
        if (!withinArchive(slashed, inside)) return slashed;  // found nowhere
        if (slashed == written && exists(inside)) return inside;
        slashed = inside;
    } else if (exists(written)) {
        return written;
    }

    std::string resolved;
    bool allMatched = true;
    size_t start = 0;
    if (!slashed.empty() && slashed[0] == '/') {
        resolved = "/";
        start = 1;
    }
    while (start <= slashed.size()) {
        size_t end = slashed.find('/', start);
        if (end == std::string::npos) end = slashed.size();
        std::string component = slashed.substr(start, end - start);
        start = end + 1;
        if (component.empty()) continue;
        std::string folder = resolved.empty() ? "." : resolved;
        std::string candidate = resolved.empty() || resolved == "/" ? resolved + component : resolved + "/" + component;
        if (allMatched && !exists(candidate) && component != "." && component != "..") {
            std::string match = matchInFolder(folder, component);
            if (!match.empty())
                candidate = resolved.empty() || resolved == "/" ? resolved + match : resolved + "/" + match;
            else
                allMatched = false;
        }
        resolved = candidate;
    }
    if (allMatched && resolved != written && exists(resolved))
        logMessage("\n DEBUG: Data file %s found as %s ", written.c_str(), resolved.c_str());
    return resolved;
}

namespace {
DataFileRecorder recorder = nullptr;

void noteResolvedPath(const std::string& path) {
    if (recorder) recorder(path);
}

[[noreturn]] void notRegularFile(const std::string& path) {
    char message[300];
    std::snprintf(message, sizeof message, "%.250s is not a regular file !", path.c_str());
    fatalError(__LINE__, kModule, message);
}
}  // namespace

FILE* openDataFile(const char* path, const char* mode) {
    const std::string resolved = resolveDataPath(path);
    // A decoding worker leaves the note to the main thread, which hands it to
    // the recorder set when the load reaches this file.
    if (DiagCapture* capture = threadCapture())
        capture->addCall(noteResolvedPath, resolved);
    else if (recorder)
        recorder(resolved);
    if (archiveMounted()) {
        const ArchiveEntry type = archiveEntryType(resolved);
        if (type == ArchiveEntry::File) return openArchiveFile(resolved);
        if (type == ArchiveEntry::Missing) {
            errno = ENOENT;
            return nullptr;
        }
        notRegularFile(resolved);
    }
    // Opened without waiting (a named pipe's open would wait for a writer),
    // and read only when it is a regular file: a pipe, device or folder in
    // its place would hang the reader or feed it something that is no file.
    const int fd = ::open(resolved.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        notRegularFile(resolved);
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* file = fdopen(fd, mode);
    if (!file) ::close(fd);
    return file;
}

void setDataFileRecorder(DataFileRecorder newRecorder) { recorder = newRecorder; }

void noteDataFile(const char* path) {
    if (recorder) recorder(resolveDataPath(path));
}

bool dataFileExists(const char* path) {
    if (archiveMounted()) return archiveEntryType(resolveDataPath(path)) == ArchiveEntry::File;
    struct stat info;
    return stat(resolveDataPath(path).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::vector<std::string> dataFolderFiles(const char* folder) {
    const std::string resolved = resolveDataPath(folder);
    std::vector<std::string> names;
    if (archiveMounted()) {
        for (const std::string& name : archiveFolderEntries(resolved))
            if (archiveEntryType(resolved + "/" + name) == ArchiveEntry::File) names.push_back(name);
        return names;
    }
    DIR* dir = opendir(resolved.c_str());
    if (!dir) return names;
    while (const dirent* entry = readdir(dir)) {
        struct stat info;
        const std::string path = resolved + "/" + entry->d_name;
        if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) names.push_back(entry->d_name);
    }
    closedir(dir);
    return names;
}
