/*
 * Creates a directory and its missing ancestors by recursing on the parent before making the
 * directory itself; an empty path or an existing directory counts as success.
 */
#include "core/directories.h"

#include <sys/stat.h>

#include <cerrno>

namespace vorn {

Error mkdirAll(const std::string& dir) {
  if (dir.empty()) return {};
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return pathError("mkdir", dir, ENOTDIR);
  }
  // Trailing slashes are passed over before the parent is cut off: "/a/b//" recurses on "/a".
  size_t cut = dir.find_last_not_of('/');
  cut = cut == std::string::npos ? std::string::npos : dir.find_last_of('/', cut);
  if (cut != std::string::npos && cut > 0) {
    if (Error e = mkdirAll(dir.substr(0, cut))) return e;
  }
  if (::mkdir(dir.c_str(), 0755) != 0) {
    int err = errno;
    // Lost a race with someone else making it, or "a/." style leftovers.
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return pathError("mkdir", dir, err);
  }
  return {};
}

}  // namespace vorn
