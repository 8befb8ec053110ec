// Whole files: reading one with a bound on its size, and replacing one through
// a temporary file so that a reader never sees it half written.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace vorn {

// The whole content of path, at most limit bytes. A file where a folder of the
// path should be counts as a missing file (kind notExist, like ENOENT). Only
// regular files are read, so a FIFO put in the file's place cannot hang the
// caller: a folder fails as "read <path>: Is a directory", anything else that
// is no regular file with EINVAL, a larger file with EFBIG.
Result<std::string> readWholeFile(const std::string& path, std::size_t limit);

// Keeps the writers of one file in this process apart, for as long as it
// lives: replaceFile goes through a fixed "<path>.tmp", so two writes of one
// file must not overlap, and a read-change-write must not lose another's
// change. Paths that name the same file through another spelling share the lock.
class FileWriteLock {
 public:
  explicit FileWriteLock(const std::string& path);

 private:
  std::shared_ptr<std::mutex> mu_;
  std::lock_guard<std::mutex> hold_;
};

// Writes data to "<path>.tmp" (mode 0644 where modes apply), syncs it to the
// disk, renames it over path and syncs the folder. On failure before the
// rename path keeps its old content; a failed rename leaves the ".tmp" file.
// Callers hold FileWriteLock(path).
Error replaceFile(const std::string& path, std::string_view data);

namespace detail {
// The rename replaceFile uses (POSIX contract: 0 or -1 with errno). Tests
// swap it to make the replacement fail; it is never changed otherwise.
extern int (*replaceRename)(const char* from, const char* to);
}  // namespace detail

}  // namespace vorn
