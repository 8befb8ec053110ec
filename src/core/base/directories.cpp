// Creating the folders on the way to a path, one level at a time.
#include "core/base/directories.h"

#include <cerrno>

#include "core/base/os.h"

namespace vorn {

Error mkdirAll(const std::string& dir) {
  if (dir.empty()) return {};
  FileStatus st;
  if (statPath(dir, st) == 0) {
    if (st.isDir) return {};
    return pathError("mkdir", dir, ENOTDIR);
  }
  size_t cut = dir.find_last_not_of(kPathSeparator == '/' ? "/" : "/\\");
  cut = cut == std::string::npos ? std::string::npos : lastPathSeparator(dir, cut);
  if (cut != std::string::npos && cut > 0) {
    if (Error e = mkdirAll(dir.substr(0, cut))) return e;
  }
  if (makeDir(dir) != 0) {
    int err = errno;
    // Lost a race with someone else making it, or "a/." style leftovers.
    if (statPath(dir, st) == 0 && st.isDir) return {};
    return pathError("mkdir", dir, err);
  }
  return {};
}

}  // namespace vorn
