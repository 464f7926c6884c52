// 3DS file loading: checks a .3ds file chunk by chunk before lib3ds reads it
// from memory, so that damaged files are rejected instead of crashing lib3ds.
#pragma once

struct Lib3dsFile;

// Largest .3ds file accepted, in bytes.
constexpr long kMax3dsFileSize = 64L << 20;

// Reads `path` (through openDataFile) and loads it with load3dsBuffer.
// Returns null for a missing, unreadable, empty or too large file, logging
// one "\n DEBUG: " line.
Lib3dsFile* load3dsFile(const char* path);

// Loads the .3ds data `data`[0..size) into lib3ds records. The data are
// checked first against everything lib3ds 1.3 trusts: the chunk tree, the
// lengths of the chunks it reads, array and key counts, names, face and
// material-group indices, node ids and parent links. Data lib3ds could not
// read safely are rejected: the result is null and one
// "\n DEBUG: 3ds loader: " line naming the reason, the chunk id and its offset
// (and `name`, the file name for the log) is logged.
//
// The result is owned by the caller and released with lib3ds_file_free.
// Guarantees beyond lib3ds: every face of every mesh uses points below the
// mesh's point count; a mesh has no texture coordinates or one per point;
// node parent links form trees at most kMax3dsNodeDepth deep; a light's
// `attenuation` is 1 when its chunk has DL_ATTENUATE and 0 otherwise (lib3ds
// reads four bytes after that empty chunk instead).
Lib3dsFile* load3dsBuffer(const unsigned char* data, long size, const char* name);

// Deepest keyframer node hierarchy accepted (a root node has depth 1).
constexpr int kMax3dsNodeDepth = 256;
