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
  size_t release = 0;          // index into the lists given: where the items come from
  bool noRelease = false;      // every name is listed, but no kept release holds them all as asked
};

// Reads the "name" of each entry, and its "size" and "hash" when present
// (keys matched without regard to case), and looks them up in lists (the
// current release first, then earlier ones still kept): the first list that
// holds every entry with exactly that size and hash gives all the items, so
// a package never mixes releases. Nothing outside the lists is ever opened.
// A name repeated in the body is packed once, at its first place. Errors are
// meant for a 400 answer; noRelease for a 409.
Result<ZipRequest> parseZipRequest(std::string_view body,
                                   const std::vector<const FileList*>& lists);
Result<ZipRequest> parseZipRequest(std::string_view body, const FileList& list);

}  // namespace vorn::server
