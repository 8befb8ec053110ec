// Creating folders on the way to a file.
#pragma once

#include <string>

#include "core/base/error.h"

namespace vorn {

// Creates dir and every missing folder above it (0755). An existing folder is
// fine; an existing non-folder in the way is an error.
Error mkdirAll(const std::string& dir);

}  // namespace vorn
