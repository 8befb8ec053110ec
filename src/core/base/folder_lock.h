// An exclusive advisory lock on a folder, so that two update runs (two
// vorn-update processes, or vorn-update beside the launcher) never write one
// game folder at the same time. The operating system's part is lockFolder
// (os.h).
#pragma once

#include <cstdint>
#include <string>

#include "core/base/error.h"

namespace vorn {

class FolderLock {
 public:
  FolderLock() = default;
  FolderLock(FolderLock&& o) noexcept : handle_(o.handle_) { o.handle_ = -1; }
  FolderLock& operator=(FolderLock&& o) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock() { release(); }

  // Takes the lock on the existing folder dir without waiting. Fails only
  // when another holder has it. A folder or file system that cannot carry a
  // lock gives a FolderLock that holds nothing: the lock guards against a
  // second run, it must never stop the only one.
  static Result<FolderLock> acquire(const std::string& dir);

  bool held() const { return handle_ >= 0; }
  void release();

 private:
  explicit FolderLock(std::intptr_t handle) : handle_(handle) {}
  // lockFolder's handle; -1 for none.
  std::intptr_t handle_ = -1;
};

}  // namespace vorn
