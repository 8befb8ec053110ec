// UTF-8 inside the program, UTF-16 at every Windows call.
#pragma once

#include <string>
#include <string_view>

namespace vorn::win {

// Invalid UTF-8 becomes U+FFFD; an unpaired surrogate likewise on the way back.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// A path for the Win32 file calls. A path of 248 characters or more (past
// what MAX_PATH leaves a folder) is made absolute in the "\\?\" form
// ("\\?\UNC\" for a share), which passes the limit whatever the system's
// long-path setting; a shorter one is only widened.
std::wstring widePath(std::string_view utf8);

}  // namespace vorn::win
