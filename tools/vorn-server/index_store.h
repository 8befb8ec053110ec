// The file index kept in the cache folder between runs: each file's
// metadata with its CRC-32 and compressibility, so that a restart hashes
// only the files that changed meanwhile.
#pragma once

#include <functional>
#include <string>
#include <unordered_map>

#include "core/base/error.h"
#include "vorn-server/file_index.h"

namespace vorn::server {

// Where the index of the folder realRoot is kept under cacheDir.
std::string indexStorePath(const std::string& cacheDir, const std::string& realRoot);

// The stored entries by name; empty when there is no usable index (missing,
// damaged, written for another folder). Entries come back settled, with
// dev 0 (device numbers may change between boots, so they are not compared).
std::unordered_map<std::string, IndexedFile> loadIndex(const std::string& path,
                                                      const std::string& realRoot,
                                                      const std::function<void(const std::string&)>& log);

// Writes the settled entries of list (fsync, then rename over the old one).
Error saveIndex(const std::string& path, const std::string& realRoot, const FileList& list);

}  // namespace vorn::server
