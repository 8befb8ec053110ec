// The one rule that places a name from the server under the game directory.
#pragma once

#include <string>
#include <string_view>

#include "core/base/error.h"

namespace vorn {

// base + the cleaned name, or "unsafe file path: %q" when the name is empty,
// absolute, carries a volume or device prefix, or climbs out of base. Both
// "\" and "/" separate elements, whatever the system, so that names written
// for Windows are judged the same way everywhere. On Windows a name that
// windowsRefusesPath (windows_names.h) refuses is unsafe too.
Result<std::string> safeJoin(const std::string& base, const std::string& name);

}  // namespace vorn
