// Writing a whole buffer to a descriptor, whatever the kernel takes per call.
#pragma once

#include <cstddef>
#include <string>

#include "core/base/error.h"

namespace vorn {

// Writes all n bytes, retrying short writes and interruptions; a failure is
// reported as a "write" error naming path.
Error writeAll(int fd, const void* data, size_t n, const std::string& path);

}  // namespace vorn
