// Sample files: folder creation and whole-file writing for the
// sample-presentation generator, with a record of every file written.
#include "tools/sample_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <utility>

// Keeps one error string as the state of the whole run: the constructor creates the root, and each
// write creates its parent folders, writes the bytes in binary mode and logs the relative path
// only after a successful close. Once the error is set, write returns at once, so a caller can
// issue all its writes and check ok() at the end.
SampleFolder::SampleFolder(std::string root) : root_(std::move(root)) {
    if (!makeFolders(root_)) error_ = "cannot create folder " + root_;
}

// Cuts the path at each slash and at its end, so "a/b" makes "a" and then "a/b". Starting at 1
// keeps a leading slash from giving an empty name.
bool SampleFolder::makeFolders(const std::string& path) {
    for (size_t slash = 1; slash <= path.size(); ++slash) {
        if (slash < path.size() && path[slash] != '/') continue;
        std::string part = path.substr(0, slash);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

void SampleFolder::fail(const std::string& reason) {
    if (ok()) error_ = reason;
}

void SampleFolder::write(const std::string& relativePath, const std::string& bytes) {
    if (!ok()) return;
    std::string path = root_ + "/" + relativePath;
    size_t slash = path.rfind('/');
    if (!makeFolders(path.substr(0, slash))) {
        error_ = "cannot create the folder of " + path;
        return;
    }
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        error_ = "cannot open " + path + " for writing";
        return;
    }
    bool complete = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Buffered bytes may reach the disk only on closing, so a failed close also counts as an
    // incomplete write.
    if (std::fclose(file) != 0) complete = false;
    if (!complete) {
        error_ = "cannot write " + path;
        return;
    }
    written_.push_back(relativePath);
}
