// Text helpers whose results never depend on the process locale: the
// launcher's texts and the protocol's key matching must read the same under
// every LANG (GTK sets the locale from the environment at start-up).
//
// Three rules compare names without regard to case, each for the inputs that
// ask for it: ASCII letters only (protocol words such as "yes" or "http"),
// JSON object keys (ASCII plus the two characters whose folding leads back
// into ASCII), and Unicode simple case folding (names in another program's
// INI file).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorn {

// ---- UTF-8 ----

// One code point decoded from UTF-8. An invalid or truncated sequence, an
// overlong form or a surrogate is a single invalid byte (cp holds the byte).
struct Utf8Rune {
  char32_t cp = 0;
  std::size_t len = 1;
  bool valid = false;
};
// The code point at s[i]; i must be inside s.
Utf8Rune decodeUtf8(std::string_view s, std::size_t i);

// Length of the valid UTF-8 sequence at the start of s, 0 when there is none.
std::size_t utf8Length(std::string_view s);

// ---- white space ----

// The Unicode White_Space property.
bool isWhiteSpace(char32_t c);

// s without leading and trailing characters that have the White_Space property.
std::string_view trimWhiteSpace(std::string_view s);

// ---- case ----

// 'A'..'Z' to 'a'..'z'; every other byte as it is.
inline char asciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string asciiLower(std::string_view s);

// Whether a equals b when only ASCII letters are folded.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

// Whether s begins with prefix when only ASCII letters are folded.
bool startsWithIgnoringAsciiCase(std::string_view s, std::string_view prefix);

// Whether a JSON object key names the field `want` (lower-case ASCII): letters
// match without regard to case, and the two characters whose case folding
// leads back into ASCII, long s (U+017F) and the Kelvin sign (U+212A), count
// as s and k.
bool jsonKeyIs(std::string_view key, std::string_view want);

// The simple case folding of one code point (itself when it has none).
char32_t simpleFold(char32_t c);

// Whether two UTF-8 texts are equal under Unicode simple case folding. Bytes
// that are not valid UTF-8 only equal themselves.
bool equalsBySimpleFolding(std::string_view a, std::string_view b);

// ---- numbers ----

// v with one digit after a "." (as printf's "%.1f" in the C locale).
std::string fixed1(double v);

}  // namespace vorn
