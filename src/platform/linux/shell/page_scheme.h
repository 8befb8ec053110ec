// The page's own address space: vorn://app/<path> answered from the files
// compiled into the program.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "platform/common/page_assets.h"

namespace vorn {

inline constexpr const char* kPageScheme = "vorn";
inline constexpr const char* kPageHost = "app";

// "vorn://app/", the prefix of every address the page may show.
std::string pageOrigin();

// The address of the start page.
std::string pageStartUri();

// Serves the scheme from assets in context: secure and CORS-enabled, so the
// page's fetch() and modules work as on an HTTPS origin. assets must outlive
// the context; null serves nothing.
void registerPageScheme(WebKitWebContext* context, const PageAssets* assets);

}  // namespace vorn
