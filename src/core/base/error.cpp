// Error texts from the operating system's error numbers.
#include "core/base/error.h"

#include <cerrno>
#include <cstring>

#include "core/base/os.h"

namespace vorn {

std::string errnoText(int err) { return osErrorText(err); }

Error pathError(const std::string& op, const std::string& path, int err) {
  return Error(op + " " + path + ": " + errnoText(err),
               err == ENOENT ? ErrorKind::notExist : ErrorKind::generic);
}

}  // namespace vorn
