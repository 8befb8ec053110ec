// Small text helpers whose results never depend on the process locale: the
// launcher's texts and the protocol's key matching must read the same under
// every LANG (GTK sets the locale from the environment at start-up).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorn {

// 'A'..'Z' to 'a'..'z'; every other byte as it is.
inline char asciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string asciiLower(std::string_view s);

// Whether a JSON object key names the field `want` (lower-case ASCII): letters
// match without regard to case, and the two characters whose case folding
// leads back into ASCII, long s (U+017F) and the Kelvin sign (U+212A), count
// as s and k.
bool jsonKeyIs(std::string_view key, std::string_view want);

// Length of the valid UTF-8 sequence at the start of s, 0 when there is none.
std::size_t utf8Length(std::string_view s);

// v with one digit after a "." (as printf's "%.1f" in the C locale).
std::string fixed1(double v);

}  // namespace vorn
