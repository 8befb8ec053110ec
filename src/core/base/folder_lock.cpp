// The folder lock; the operating system's part is lockFolder in os.h.
#include "core/base/folder_lock.h"

#include "core/base/os.h"

namespace vorn {

FolderLock& FolderLock::operator=(FolderLock&& o) noexcept {
  if (this != &o) {
    release();
    handle_ = o.handle_;
    o.handle_ = -1;
  }
  return *this;
}

Result<FolderLock> FolderLock::acquire(const std::string& dir) {
  const std::string path = dir.empty() ? "." : dir;
  const std::intptr_t h = lockFolder(path);
  if (h == kLockBusy) return Error("another update is running in " + path);
  if (h < 0) return FolderLock();
  return FolderLock(h);
}

void FolderLock::release() {
  if (handle_ >= 0) unlockFolder(handle_);
  handle_ = -1;
}

}  // namespace vorn
