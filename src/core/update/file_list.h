// The file list's wire format, which the launcher and the update server
// share: the keys of a file's record, the grouped list as the server writes
// it and the launcher reads it, and the package request's body. No HTTP in
// here, so the server has it without the HTTP client.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/update/file_metadata.h"

namespace vorn {

// The keys of a file's record, in the file list and in the package request.
namespace fileKey {
inline constexpr const char* name = "name";
inline constexpr const char* size = "size";
inline constexpr const char* hash = "hash";
inline constexpr const char* repeat = "repeat";
}  // namespace fileKey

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
