// Files written so that they are whole on disk before anyone sees them.
#pragma once

#include <string>
#include <string_view>

#include "core/base/error.h"

namespace vorn::release_tool {

// Writes path through "<path>.tmp" (fsync, then rename over path).
Error replaceDurably(const std::string& path, std::string_view data, int mode);
// Writes a new file that must not exist yet: through a temporary file that
// is synced and then linked to path, so an existing file is never touched.
Error createDurably(const std::string& path, std::string_view data, int mode);
// Syncs a folder so that renames and links in it survive a crash.
Error syncFolder(const std::string& dir);
// The folder of a path ("." when it has none).
std::string folderOf(const std::string& path);

}  // namespace vorn::release_tool
