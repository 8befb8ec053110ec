// Decides which entries of a file group the game directory lacks or holds in
// a wrong version.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"
#include "core/update/file_metadata.h"
#include "core/update/status.h"

namespace vorn {

// The group's entries that must be fetched, in group order. Entries are
// examined on up to eight workers; "checking" statuses carry a file counter.
// Fails with the error of the earliest failing entry, or with the context's
// error once it is cancelled.
Result<std::vector<FileMetadata>> findChangedFiles(const ContextPtr& ctx,
                                                   const std::string& gameDir,
                                                   const FileGroup& group, const std::string& label,
                                                   const EmitFunc& emit);

// CRC-32 of the file's content, read through the caller's buffer.
Result<uint32_t> fileCRC32(const std::string& path, std::vector<unsigned char>& buffer);

// Workers for change detection: the logical processors this process may
// use, at most 8, at least 1.
unsigned changeDetectionWorkers();

}  // namespace vorn
