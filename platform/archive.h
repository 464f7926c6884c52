// A presentation played from a ZIP or 7z archive, read in place through
// PhysFS: the archive is checked before anything in it is read (an
// untrusted download), and its presentation folder (the archive's root, or
// its one top-level folder) serves the data files instead of the disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Limits on an archive's contents; an archive beyond them is refused.
constexpr std::uint64_t kArchiveMaxEntries = 65536;
// Deflate gives at most about 1032 bytes from one compressed byte: an entry
// that declares more (beside a little slack for tiny entries) lies.
constexpr std::uint64_t kArchiveMaxExpansion = 1032;
constexpr std::uint64_t kArchiveExpansionSlack = 4096;
// Folders within folders deeper than this are refused.
constexpr int kArchiveMaxDepth = 64;
// The most bytes unpacked ahead of the load.
constexpr std::uint64_t kArchiveAheadBytes = std::uint64_t{256} << 20;

// True when `path` names a regular file (an archive to mount) rather than a
// folder.
bool isArchiveFile(const std::string& path);

// The folder where a run of the archive `path` writes its log:
// $XDG_STATE_HOME/quorvane/NAME (~/.local/state/quorvane/NAME when the
// variable is unset or no absolute path), NAME the archive's file name
// without its extension; missing folders are made. Empty, with `why`, when
// it cannot be made.
std::string archiveStateFolder(const std::string& path, std::string& why);

// Checks and mounts the archive file `path` (shown in messages as `shown`).
// An archive that cannot be read, or holds entries that climb out of it,
// absolute names, symbolic links, entries declaring far more bytes than
// their data can give, or more entries than the limit, is the fatal
// "Bad archive !" with the archive and the reason as the fault place.
void mountArchive(const std::string& path, const std::string& shown);
// Starts unpacking every file of the mounted presentation into memory on a
// worker thread, the presentation folder's own files first, up to
// kArchiveAheadBytes in all: the load then finds most entries it opens
// unpacked, while it decodes and uploads others. Each entry unpacked ahead
// is handed to the first open of it; unmounting stops the worker.
void unpackArchiveAhead();
// Unmounts the archive; the disk serves data files again.
void unmountArchive();
bool archiveMounted();
// The archive as shown in messages.
const std::string& archiveShown();

// Inside the mounted presentation folder; names are relative to it, parts
// separated by "/", without "." or "..".
enum class ArchiveEntry { Missing, File, Folder, Other };
ArchiveEntry archiveEntryType(const std::string& name);
// The names of the entries of `folder` ("" for the presentation folder).
std::vector<std::string> archiveFolderEntries(const std::string& folder);
// Opens the file entry `name` as a stream of its bytes held in memory
// (never on disk); null with errno ENOENT when there is none. An entry
// whose data cannot be read is the fatal "Bad archive !".
std::FILE* openArchiveFile(const std::string& name);
