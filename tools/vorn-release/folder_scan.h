// A game folder listed as vorn-server lists it (same names, groups and
// order), with the SHA-256 of every file.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/base/error.h"
#include "core/release/manifest_compare.h"
#include "vorn-server/groups_file.h"

namespace vorn::release_tool {

// groupsFile empty: one group, every file repeat "yes". log receives the
// scan's notes (files left out and why).
Result<std::vector<release::ListedFile>> scanFolder(
    const std::string& root, const std::string& groupsFile,
    const std::function<void(const std::string&)>& log);

}  // namespace vorn::release_tool
