// The operating-system calls shared by every platform, built on the
// per-platform ones.
#include <cerrno>

#include "core/base/os.h"

namespace vorn {

std::optional<std::string> readFileBytes(const std::string& path) {
  int fd = openFile(path, O_RDONLY);
  if (fd < 0) return std::nullopt;
  std::string data;
  char buf[65536];
  for (;;) {
    auto n = readFd(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      closeFd(fd);
      errno = err;
      return std::nullopt;
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  closeFd(fd);
  return data;
}

}  // namespace vorn
