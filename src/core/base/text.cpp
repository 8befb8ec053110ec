// Locale-free text helpers: ASCII lower-casing, key matching, UTF-8 lengths
// and number formatting.
#include "core/base/text.h"

#include <charconv>

namespace vorn {

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = asciiLower(c);
  return out;
}

bool jsonKeyIs(std::string_view key, std::string_view want) {
  std::size_t k = 0;
  for (char w : want) {
    if (k >= key.size()) return false;
    unsigned char c = static_cast<unsigned char>(key[k]);
    if (w == 's' && c == 0xC5 && key.substr(k, 2) == "\xC5\xBF") {
      k += 2;
    } else if (w == 'k' && c == 0xE2 && key.substr(k, 3) == "\xE2\x84\xAA") {
      k += 3;
    } else if (asciiLower(static_cast<char>(c)) == w) {
      k += 1;
    } else {
      return false;
    }
  }
  return k == key.size();
}

std::size_t utf8Length(std::string_view s) {
  auto b = [&](std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0; };
  auto cont = [&](std::size_t i) { return (b(i) & 0xC0) == 0x80; };
  unsigned char c = b(0);
  if (s.empty()) return 0;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    unsigned char lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    return b(1) >= lo && b(1) <= hi && cont(2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    unsigned char lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    return b(1) >= lo && b(1) <= hi && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

std::string fixed1(double v) {
  char buf[400];  // room for the largest double written out in full
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1);
  if (r.ec != std::errc()) return "0.0";
  return std::string(buf, r.ptr);
}

}  // namespace vorn
