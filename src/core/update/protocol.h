// The update server's requests: the version check and fetching the grouped
// file list. The list's format itself is in file_list.h.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"
#include "core/net/http_client.h"
#include "core/update/file_list.h"
#include "core/update/file_metadata.h"

namespace vorn {

inline constexpr const char* kLauncherVersion = "1";

// GET base/version/<machineId>/<version>. Any 2xx answer is success, whatever
// its body; other codes give "version check: HTTP %d".
Error checkVersion(const ContextPtr& ctx, HttpClient& client, const std::string& serverURL,
                   const std::string& machineId);

// A /check body larger than this is refused: ten times the largest real
// list (500,000 files in about 30 MB) still fits far below it.
inline constexpr size_t kMaxFileListBytes = size_t{256} << 20;

// GET base/check and read the grouped file list. A body larger than
// maxBytes fails with "check: the file list is larger than 256 MiB" (the
// figure in MiB; maxBytes is only lowered by tests).
Result<FileList> fetchFileList(const ContextPtr& ctx, HttpClient& client,
                               const std::string& serverURL,
                               size_t maxBytes = kMaxFileListBytes);

}  // namespace vorn
