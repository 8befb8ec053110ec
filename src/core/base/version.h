// The program's version as shown by "--version".
#pragma once

#include <string>

namespace vorn {

// The release number, followed by " (git <commit>)" for a build from a git checkout.
std::string versionText();

}  // namespace vorn
