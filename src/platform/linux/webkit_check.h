// The page needs oklch colours, cascade layers and backdrop filters, which
// WebKitGTK has from 2.40 on; older run-times would show a broken page.
#pragma once

#include "core/error.h"

namespace vorn {

inline constexpr unsigned kMinWebKitMajor = 2;
inline constexpr unsigned kMinWebKitMinor = 40;

// An error when the given WebKitGTK version is older than the page needs.
Error checkWebKitVersion(unsigned major, unsigned minor, unsigned micro);

// The same check for the WebKitGTK library loaded at run time.
Error checkWebKitRuntime();

}  // namespace vorn
