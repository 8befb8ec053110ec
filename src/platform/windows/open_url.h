// Opening a web address in the user's default browser.
#pragma once

#include <string>

#include "core/base/error.h"

namespace vorn {

Error openURLInBrowser(const std::string& url);

}  // namespace vorn
