// The built-in news, banner and links, shown until the server's info arrives.
#pragma once

#include "core/info/launcher_info.h"

namespace vorn {

// A fresh copy of the built-in content; the original is never changed.
LauncherInfo defaultInfo();

}  // namespace vorn
