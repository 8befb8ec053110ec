// Quoting of outside text for error messages: double quotes, a backslash
// before " and \\, and escapes for control and invisible characters, so the
// text shows exactly what was received.
#pragma once

#include <string>
#include <string_view>

namespace vorn {

std::string quoteText(std::string_view text);

}  // namespace vorn
