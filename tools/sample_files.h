// Sample files: folder creation and whole-file writing for the
// sample-presentation generator, with a record of every file written.
#pragma once

#include <string>
#include <vector>

// Writes files below one presentation folder, creating the folders a path
// needs. The first failure is kept; later writes are skipped.
class SampleFolder {
public:
    explicit SampleFolder(std::string root);

    // Writes `bytes` to `relativePath` ("DATA/FLOOR.BMP") below the root.
    void write(const std::string& relativePath, const std::string& bytes);

    // Records a failure found by the caller; the first one is kept.
    void fail(const std::string& reason);

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    // Relative paths of the files written, in writing order.
    const std::vector<std::string>& written() const { return written_; }

private:
    bool makeFolders(const std::string& path);

    std::string root_;
    std::string error_;
    std::vector<std::string> written_;
};
