// Error texts from the operating system's error numbers.
#include "core/base/error.h"

#include <cerrno>
#include <cstring>

namespace vorn {

std::string errnoText(int err) {
  char buf[256];
#ifdef _WIN32
  if (strerror_s(buf, sizeof buf, err) != 0) return "error " + std::to_string(err);
  return buf;
#else
  // GNU strerror_r may return a static string instead of filling buf.
  const char* s = strerror_r(err, buf, sizeof buf);
  return s;
#endif
}

Error pathError(const std::string& op, const std::string& path, int err) {
  return Error(op + " " + path + ": " + errnoText(err),
               err == ENOENT ? ErrorKind::notExist : ErrorKind::generic);
}

}  // namespace vorn
