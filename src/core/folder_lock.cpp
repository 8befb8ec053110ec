#include "core/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace vorn {

FolderLock& FolderLock::operator=(FolderLock&& o) noexcept {
  if (this != &o) {
    release();
    handle_ = o.handle_;
    o.handle_ = -1;
  }
  return *this;
}

void FolderLock::release() {
  // Closing the descriptor drops the lock; a crashed holder loses it the same way.
  if (handle_ >= 0) ::close(handle_);
  handle_ = -1;
}

Result<FolderLock> FolderLock::acquire(const std::string& dir) {
  const std::string path = dir.empty() ? "." : dir;
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return FolderLock();  // e.g. a folder we may write but not list
  FolderLock lock(fd);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return Error("another update is running in " + path);
    return FolderLock();  // no locks on this file system
  }
  return lock;
}

}  // namespace vorn
