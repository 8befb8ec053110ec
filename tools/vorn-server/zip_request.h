// The body of a package request: the launcher's JSON list of entries, each
// of which must name a file of the current list.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "vorn-server/file_index.h"

namespace vorn::server {

struct ZipRequest {
  std::vector<ZipItem> items;  // in the order requested
  uint64_t totalSize = 0;      // sum of the listed sizes of the requested files
};

// Reads only the "name" of each entry (key matched without regard to case)
// and looks it up in list; nothing outside the list is ever opened. A name
// repeated in the body is packed once, at its first place. Errors are meant
// for a 400 answer.
Result<ZipRequest> parseZipRequest(std::string_view body, const FileList& list);

}  // namespace vorn::server
