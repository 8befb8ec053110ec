/*
 * Reads the version of the loaded WebKitGTK library and passes it to a plain numeric comparison,
 * which returns an empty Error or one naming the required and the found version.
 */
#include "platform/linux/webkit_check.h"

#include <webkit2/webkit2.h>

#include <string>

namespace vorn {

Error checkWebKitVersion(unsigned major, unsigned minor, unsigned micro) {
  // Micro only appears in the message.
  if (major > kMinWebKitMajor || (major == kMinWebKitMajor && minor >= kMinWebKitMinor)) {
    return Error();
  }
  return Error("web view: WebKitGTK " + std::to_string(kMinWebKitMajor) + "." +
               std::to_string(kMinWebKitMinor) + " or newer is required, found " +
               std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(micro));
}

Error checkWebKitRuntime() {
  return checkWebKitVersion(webkit_get_major_version(), webkit_get_minor_version(),
                            webkit_get_micro_version());
}

}  // namespace vorn
