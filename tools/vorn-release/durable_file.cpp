// Durable writes: data synced before it takes a name.
#include "vorn-release/durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/base/unique_fd.h"
#include "core/base/write_all.h"

namespace vorn::release_tool {
namespace {

Error writeSynced(const std::string& path, std::string_view data, int mode) {
  ::unlink(path.c_str());  // a temporary file left by an earlier failed run
  // With O_EXCL the open fails if anything, even a link, has taken the name since the unlink.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
  if (fd.get() < 0) return pathError("create", path, errno);
  // The mode asked for, whatever the umask.
  if (::fchmod(fd.get(), mode) != 0) return pathError("chmod", path, errno);
  if (Error e = writeAll(fd.get(), data.data(), data.size(), path)) return e;
  if (::fsync(fd.get()) != 0) return pathError("fsync", path, errno);
  // Some file systems report a failed write only at close, so its result counts too.
  if (fd.close() != 0) return pathError("close", path, errno);
  return Error();
}

}  // namespace

// "a/b" gives "a", "/a" gives "/" and "a" gives ".", so the result can always be opened as a
// folder.
std::string folderOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

Error syncFolder(const std::string& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return pathError("open", dir, errno);
  if (::fsync(fd.get()) != 0) return pathError("fsync", dir, errno);
  return Error();
}

// Leaves the folder unsynced, so many files can share one syncFolder call; until then a crash may
// undo the rename.
Error replaceDurably(const std::string& path, std::string_view data, int mode) {
  // Beside the target, since rename and link cannot cross file systems.
  std::string tmp = path + ".tmp";
  if (Error e = writeSynced(tmp, data, mode)) return e;
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    // Saved first, because unlink may overwrite errno.
    int err = errno;
    ::unlink(tmp.c_str());
    return pathError("rename", path, err);
  }
  return Error();
}

Error createDurably(const std::string& path, std::string_view data, int mode) {
  std::string tmp = path + ".tmp";
  if (Error e = writeSynced(tmp, data, mode)) return e;
  // link fails with EEXIST where rename would silently replace the file.
  int r = ::link(tmp.c_str(), path.c_str());
  int err = errno;
  ::unlink(tmp.c_str());
  if (r != 0) {
    if (err == EEXIST) return Error(path + " already exists; it is not overwritten");
    return pathError("create", path, err);
  }
  // Unlike replaceDurably, success here means the new name is synced as well.
  return syncFolder(folderOf(path));
}

}  // namespace vorn::release_tool
