// The WebKitGTK run-time check and the choice of its renderer.
#include "platform/linux/shell/webkit_check.h"

#include <glob.h>
#include <webkit2/webkit2.h>

#include <string>

namespace vorn {

Error checkWebKitVersion(unsigned major, unsigned minor, unsigned micro) {
  // The minor number counts only when the majors are equal, so 2.39.9 fails while 2.40.0 and 3.0.0
  // pass.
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

void chooseWebKitRenderer() {
  constexpr const char* kVar = "WEBKIT_DISABLE_DMABUF_RENDERER";
  // A variable that is set at all, even to an empty value, ends the choice here.
  if (g_getenv(kVar)) return;
  glob_t nodes{};
  // Any non-zero result, a read error as well as no match, counts as having no render node.
  const bool haveRenderNode = glob("/dev/dri/renderD*", 0, nullptr, &nodes) == 0;
  globfree(&nodes);
  // WebKit must find this in the environment when it starts, so call it before creating a web
  // view.
  if (!haveRenderNode) g_setenv(kVar, "1", FALSE);
}

}  // namespace vorn
