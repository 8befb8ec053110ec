// The page needs oklch colours, cascade layers and backdrop filters, which
// WebKitGTK has from 2.40 on; older run-times would show a broken page.
#pragma once

#include "core/base/error.h"

namespace vorn {

inline constexpr unsigned kMinWebKitMajor = 2;
inline constexpr unsigned kMinWebKitMinor = 40;

// An error when the given WebKitGTK version is older than the page needs.
Error checkWebKitVersion(unsigned major, unsigned minor, unsigned micro);

// The same check for the WebKitGTK library loaded at run time.
Error checkWebKitRuntime();

// WebKitGTK hands rendered frames to the UI process as DMA-BUF buffers, which
// need a GPU render node; without one (virtual machines, Xvfb) the page stays
// blank. In that case this switches WebKit to shared-memory buffers, unless
// the user has chosen either way. Call before any other thread starts.
void chooseWebKitRenderer();

}  // namespace vorn
