// Reading whole files with a bound, and replacing files through a temporary
// one under a per-path lock.
#include "core/base/fs.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "core/base/config.h"
#include "core/base/os.h"
#include "core/base/unique_fd.h"
#include "core/base/write_all.h"

namespace vorn {

namespace detail {
int (*replaceRename)(const char* from, const char* to) = renameReplace;
}  // namespace detail

Result<std::string> readWholeFile(const std::string& path, std::size_t limit) {
#ifdef _WIN32
  UniqueFd fd(openFile(path, O_RDONLY));
#else
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  UniqueFd fd(openFile(path, O_RDONLY | O_NONBLOCK));
#endif
  // A file where a folder of the path should be: the file does not exist.
  if (fd.get() < 0 && errno == ENOTDIR) return pathError("open", path, ENOENT);
  if (fd.get() < 0) return pathError("open", path, errno);
#ifndef _WIN32
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return pathError("stat", path, errno);
  if (S_ISDIR(st.st_mode)) return pathError("read", path, EISDIR);
  if (!S_ISREG(st.st_mode)) return pathError("read", path, EINVAL);
  if (static_cast<unsigned long long>(st.st_size) > limit) return pathError("read", path, EFBIG);
#endif
  // Read straight into the string, sized from the file's size where it is
  // known (a large manifest is read before every update); the file may
  // still grow or shrink while it is read.
  std::string data;
#ifndef _WIN32
  data.resize(static_cast<std::size_t>(st.st_size) + 1);
#endif
  std::size_t used = 0;
  for (;;) {
    if (used == data.size()) data.resize(std::max<std::size_t>(65536, data.size() * 2));
    std::size_t room = std::min<std::size_t>(data.size() - used, std::size_t{1} << 30);
    auto n = readFd(fd.get(), data.data() + used, room);
    if (n < 0) {
      if (errno == EINTR) continue;
      return pathError("read", path, errno);
    }
    if (n == 0) {
      data.resize(used);
      return data;
    }
    if (static_cast<std::size_t>(n) > limit - used) return pathError("read", path, EFBIG);
    used += static_cast<std::size_t>(n);
  }
}

namespace {

std::shared_ptr<std::mutex> lockOf(const std::string& path) {
  static std::mutex mu;
  static std::map<std::string, std::shared_ptr<std::mutex>> locks;
  std::string key = absoluteCleanPath(path, currentDirectory());
  if (key.empty()) key = path;
  std::lock_guard<std::mutex> lock(mu);
  auto& m = locks[key];
  if (!m) m = std::make_shared<std::mutex>();
  return m;
}

}  // namespace

FileWriteLock::FileWriteLock(const std::string& path) : mu_(lockOf(path)), hold_(*mu_) {}

Error replaceFile(const std::string& path, std::string_view data) {
  std::string tmp = path + ".tmp";
  UniqueFd fd(openFile(tmp, O_WRONLY | O_CREAT | O_TRUNC, 0644));
  if (fd.get() < 0) return pathError("open", tmp, errno);
  if (Error e = writeAll(fd.get(), data.data(), data.size(), tmp)) return e;
  // On the disk before the rename: a power cut must leave the old file or the
  // new one, never an empty one.
  if (syncFileData(fd.get()) != 0) return pathError("fsync", tmp, errno);
  if (fd.close() != 0) return pathError("close", tmp, errno);
  if (detail::replaceRename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    return Error("rename " + tmp + " " + path + ": " + errnoText(err));
  }
  const size_t cut = lastPathSeparator(path);
  const std::string folder = cut == std::string::npos ? "."
                             : cut == 0               ? path.substr(0, 1)
                                                      : path.substr(0, cut);
  if (syncFolder(folder) != 0) return pathError("fsync", folder, errno);
  return {};
}

}  // namespace vorn
