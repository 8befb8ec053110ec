// Resolving a reference (absolute or relative) against the URL of the
// document that names it, as a browser would.
#pragma once

#include <string>

#include "core/base/error.h"

namespace vorn {

// The absolute URL that reference names when read in the document at base.
Result<std::string> resolveUrl(const std::string& base, const std::string& reference);

}  // namespace vorn
