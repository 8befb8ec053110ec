// The update server's wire side: the version check, the grouped file list
// and the package request's body.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"
#include "core/update/file_metadata.h"
#include "core/net/http_client.h"

namespace vorn {

inline constexpr const char* kLauncherVersion = "1";

// GET base/version/<machineId>/<version>. Any 2xx answer is success, whatever
// its body; other codes give "version check: HTTP %d".
Error checkVersion(const ContextPtr& ctx, HttpClient& client, const std::string& serverURL,
                   const std::string& machineId);

// GET base/check and read the grouped file list.
Result<FileList> fetchFileList(const ContextPtr& ctx, HttpClient& client,
                               const std::string& serverURL);

// The file list from a response body: a leading byte order mark and white
// space around it are ignored; blank, "[]" and "null" are an empty list;
// anything that is not a valid list gives "check: bad JSON: <reason>".
Result<FileList> parseFileList(std::string_view body);

// The package request's body: a JSON array of the records, keys in the order
// name, size, hash, repeat, no white space, "<", ">" and "&" escaped.
std::string packageRequestBody(const std::vector<FileMetadata>& files);

}  // namespace vorn
