// UTF-8 inside the program, UTF-16 at every Windows call.
#pragma once

#include <string>
#include <string_view>

namespace vorn::win {

// Invalid UTF-8 becomes U+FFFD; an unpaired surrogate likewise on the way back.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

}  // namespace vorn::win
