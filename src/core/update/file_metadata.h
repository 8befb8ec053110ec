// One entry of the server's file list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorn {

struct FileMetadata {
  std::string Name;    // relative path, "/" or "\" separated
  int64_t Size = 0;    // sent back in the package request
  uint32_t Hash = 0;   // CRC-32 of the content
  std::string Repeat;  // "yes" (any case): verify the content on every run
  bool operator==(const FileMetadata&) const = default;
};

using FileGroup = std::vector<FileMetadata>;
using FileList = std::vector<FileGroup>;

}  // namespace vorn
