// The update server's wire side: the version check, the grouped file list
// and the package request's body.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"
#include "core/net/http_client.h"
#include "core/update/file_metadata.h"

namespace vorn {

inline constexpr const char* kLauncherVersion = "1";

// The keys of a file's record, in the file list and in the package request.
namespace fileKey {
inline constexpr const char* name = "name";
inline constexpr const char* size = "size";
inline constexpr const char* hash = "hash";
inline constexpr const char* repeat = "repeat";
}  // namespace fileKey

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

// The file list from a response body: a leading byte order mark and white
// space around it are ignored; blank, "[]" and "null" are an empty list;
// anything that is not a valid list gives "check: bad JSON: <reason>".
Result<FileList> parseFileList(std::string_view body);

// The file list as the server sends it: an array of groups, each an array of
// records with the keys in the order name, size, hash, repeat, no white space
// and no escapes beyond what JSON needs; bytes that are not UTF-8 become
// U+FFFD.
std::string fileListBody(const FileList& list);

// The package request's body: a JSON array of the records, keys in the order
// name, size, hash, repeat, no white space, "<", ">" and "&" escaped.
std::string packageRequestBody(const std::vector<FileMetadata>& files);

}  // namespace vorn
