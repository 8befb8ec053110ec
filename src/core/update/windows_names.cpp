// The names Windows stores differently from how they are spelled.
#include "core/update/windows_names.h"

#include <string>
#include <unordered_map>

#include "core/base/quote.h"
#include "core/base/text.h"
#include "core/update/safe_join.h"

namespace vorn {

namespace {

// The device names Windows opens in place of a file, in any directory and
// with any extension. The digits include the superscripts ¹ ² ³, which
// Windows takes as digits here.
constexpr std::string_view kDeviceNames[] = {"con", "prn", "aux", "nul", "conin$", "conout$"};
// These are devices only with a digit behind them, so a plain "com" or "lpt.txt" passes.
constexpr std::string_view kNumberedDevices[] = {"com", "lpt"};
// Strings rather than characters, because each superscript digit takes two bytes in UTF-8.
constexpr std::string_view kDeviceDigits[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9",
                                              "\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};
// Characters no Windows file name may hold (besides control characters).
constexpr std::string_view kForbidden = ":<>\"|?*";

bool isDeviceName(std::string_view elem) {
  // What comes before the first '.' names the device; Windows ignores spaces
  // before the extension ("nul .txt").
  std::string_view stem = elem.substr(0, elem.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  for (auto d : kDeviceNames) {
    if (equalsIgnoringAsciiCase(stem, d)) return true;
  }
  for (auto d : kNumberedDevices) {
    // At least one byte must follow the three-letter prefix, which also keeps substr(3) below in
    // range.
    if (stem.size() < 4 || !startsWithIgnoringAsciiCase(stem, d)) continue;
    for (auto digit : kDeviceDigits) {
      // The whole rest of the stem has to equal one digit: "COM1.log" has the stem "COM1" and
      // matches, while "com10" leaves "10" and stays an ordinary name.
      if (stem.substr(3) == digit) return true;
    }
  }
  return false;
}

bool elementRefused(std::string_view elem) {
  // This has to come first: back() needs a non-empty element, and the trailing-dot test would
  // refuse "." and "..".
  if (elem.empty() || elem == "." || elem == "..") return false;  // cleaned away
  if (elem.back() == '.' || elem.back() == ' ') return true;
  for (char c : elem) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and every
    // non-ASCII name would be refused as a control character.
    if (static_cast<unsigned char>(c) < 0x20 || kForbidden.find(c) != std::string_view::npos)
      return true;
  }
  return isDeviceName(elem);
}

// Writes one to four bytes by the size of the code point; U+00E9 gives 0xC0 | 3 and 0x80 | 0x29,
// so C3 A9.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

bool windowsRefusesPath(std::string_view path) {
  for (size_t i = 0; i < path.size();) {
    Utf8Rune r = decodeUtf8(path, i);
    if (!r.valid) return true;
    i += r.len;
  }
  while (!path.empty()) {
    // Both separators split on every system: "data\nul.txt" yields "data", then "nul.txt", which
    // is refused for its stem "nul".
    size_t cut = path.find_first_of("/\\");
    if (elementRefused(path.substr(0, cut))) return true;
    path = cut == std::string_view::npos ? std::string_view() : path.substr(cut + 1);
  }
  return false;
}

// Serves only as a comparison key. Bytes that don't decode are copied unfolded.
std::string caseFoldedName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    Utf8Rune r = decodeUtf8(name, i);
    if (r.valid) {
      appendUtf8(out, simpleFold(r.cp));
    } else {
      out += name[i];
    }
    i += r.len;
  }
  return out;
}

Error findCaseCollision(const FileList& list) {
  struct Seen {
    std::string cleaned;
    // Points into the caller's list, which outlives the map.
    const std::string* name;
  };
  std::unordered_map<std::string, Seen> byKey;
  for (const FileGroup& group : list) {
    for (const FileMetadata& f : group) {
      Result<std::string> cleaned = safeJoin("", f.Name);
      if (!cleaned) continue;
      // try_emplace keeps the first entry of a key, and comparing with that one is enough, since a
      // differing path returns at once. "Data/a.txt" then "data/a.txt" share a key but differ when
      // cleaned, so they collide.
      auto [it, added] = byKey.try_emplace(caseFoldedName(*cleaned), Seen{*cleaned, &f.Name});
      if (!added && it->second.cleaned != *cleaned)
        return Error("check: names differ only in letter case: " + quoteText(*it->second.name) +
                     " and " + quoteText(f.Name));
    }
  }
  return Error();
}

Error caseCollisionOnThisSystem([[maybe_unused]] const FileList& list) {
#ifdef _WIN32
  return findCaseCollision(list);
#else
  return Error();
#endif
}

}  // namespace vorn
