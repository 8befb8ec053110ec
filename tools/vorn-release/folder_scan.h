// A game folder listed as vorn-server lists it (same names, groups and
// order), with the SHA-256 of every file.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base/error.h"
#include "core/release/manifest_compare.h"
#include "vorn-server/groups_file.h"
#include "vorn-release/chunk_store.h"

namespace vorn::release_tool {

// groupsFile empty: one group, every file repeat "yes". log receives the
// scan's notes (files left out and why). With a store, files of
// release::kChunkedFileMin bytes or more are also cut into chunks in the
// same read and stored; indexes then receives, per listed file, its index's
// SHA-256 (nothing for a small file).
Result<std::vector<release::ListedFile>> scanFolder(
    const std::string& root, const std::string& groupsFile,
    const std::function<void(const std::string&)>& log, ChunkStore* store = nullptr,
    std::vector<std::optional<release::Sha256Digest>>* indexes = nullptr);

}  // namespace vorn::release_tool
