// Data file names: presentations are authored on Windows, where names ignore
// case and may use backslashes. Every data file the program opens goes
// through this resolver.
#include "platform/datapath.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "diag/misc.h"

namespace {

constexpr const char* kModule = "datapath";

bool exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// Name of the entry of `folder` that equals `name` ignoring case, or empty.
std::string matchInFolder(const std::string& folder, const std::string& name) {
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return {};
    std::string found;
    while (dirent* entry = readdir(dir)) {
        if (strcasecmp(entry->d_name, name.c_str()) == 0) {
            found = entry->d_name;
            if (found == name) break;  // an exact match wins over other spellings
        }
    }
    closedir(dir);
    return found;
}

}  // namespace

std::string resolveDataPath(const char* path) {
    std::string written = path ? path : "";
    if (written.empty() || exists(written)) return written;

    std::string slashed = written;
    for (char& c : slashed)
        if (c == '\\') c = '/';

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
}  // namespace

FILE* openDataFile(const char* path, const char* mode) {
    const std::string resolved = resolveDataPath(path);
    // A decoding worker leaves the note to the main thread, which hands it to
    // the recorder set when the load reaches this file.
    if (DiagCapture* capture = threadCapture())
        capture->addCall(noteResolvedPath, resolved);
    else if (recorder)
        recorder(resolved);
    // Opened without waiting (a named pipe's open would wait for a writer),
    // and read only when it is a regular file: a pipe, device or folder in
    // its place would hang the reader or feed it something that is no file.
    const int fd = ::open(resolved.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        char message[300];
        std::snprintf(message, sizeof message, "%.250s is not a regular file !", resolved.c_str());
        fatalError(__LINE__, kModule, message);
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
    struct stat info;
    return stat(resolveDataPath(path).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}
