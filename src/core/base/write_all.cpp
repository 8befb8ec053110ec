// Writing a whole buffer to a descriptor, retrying short and interrupted
// writes.
#include "core/base/write_all.h"

#include <cerrno>

#include "core/base/os.h"

namespace vorn {

Error writeAll(int fd, const void* data, size_t n, const std::string& path) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    auto w = writeFd(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return pathError("write", path, errno);
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return {};
}

}  // namespace vorn
