#include "core/safe_join.h"

#include <cstdio>
#include <vector>

namespace vorn {

namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "C:" and the like: a drive letter and a colon.
bool hasDrivePrefix(std::string_view p) {
  return p.size() >= 2 && isAsciiLetter(p[0]) && p[1] == ':';
}

// Length of a valid UTF-8 sequence starting at s[i], or 0; its code point in cp.
size_t utf8Length(std::string_view s, size_t i, uint32_t& cp) {
  auto b = static_cast<unsigned char>(s[i]);
  size_t n;
  cp = b;
  if (b < 0x80) return 1;
  if ((b & 0xE0) == 0xC0) {
    n = 2;
    cp = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    n = 3;
    cp = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    n = 4;
    cp = b & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; k++) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not valid UTF-8.
  static const uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < minimum[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

std::string quotePath(std::string_view name) {
  std::string out = "\"";
  for (size_t i = 0; i < name.size();) {
    char c = name[i];
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) {
      uint32_t cp;
      size_t n = utf8Length(name, i, cp);
      if (n > 0 && cp < 0xA0) {  // C1 control characters
        char esc[8];
        std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned>(cp));
        out += esc;
        i += n;
        continue;
      }
      if (n > 0) {
        out.append(name.substr(i, n));
        i += n;
        continue;
      }
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (u < 0x20 || u == 0x7F || u >= 0x80) {
          char hex[5];
          std::snprintf(hex, sizeof hex, "\\x%02x", u);
          out += hex;
        } else {
          out += c;
        }
    }
    i++;
  }
  out += '"';
  return out;
}

Result<std::string> safeJoin(const std::string& base, const std::string& name) {
  auto unsafe = [&] { return Error("unsafe file path: " + quotePath(name)); };

  // A NUL byte would silently cut the path short at the system call, so the
  // file checked or written would not be the one named.
  if (name.find('\0') != std::string::npos) return unsafe();

  std::string p = name;
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  // Absolute paths, "\x", UNC (\\host\share) and device (\\.\, \\?\, \??\)
  // prefixes all begin with a separator; drive prefixes with "X:".
  if (!p.empty() && p[0] == '/') return unsafe();
  if (hasDrivePrefix(p)) return unsafe();

  std::vector<std::string_view> elems;
  std::string_view rest = p;
  while (!rest.empty()) {
    size_t cut = rest.find('/');
    std::string_view e = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    if (e.empty() || e == ".") continue;
    if (e == ".." && !elems.empty() && elems.back() != "..") {
      elems.pop_back();
      continue;
    }
    elems.push_back(e);
  }
  if (elems.empty() || elems.front() == "..") return unsafe();

  std::string cleaned;
  for (auto e : elems) {
    if (!cleaned.empty()) cleaned += '/';
    cleaned.append(e);
  }
  // "a/../C:x" cleans to a drive-relative path.
  if (hasDrivePrefix(cleaned)) return unsafe();

  if (base.empty()) return cleaned;
  if (base.back() == '/') return base + cleaned;
  return base + "/" + cleaned;
}

}  // namespace vorn
