// Placing a name from the server under the game directory, refusing any name
// that would leave it.
#include "core/update/safe_join.h"

#include <cstdio>
#include <vector>

#include "core/base/quote.h"
#include "core/update/windows_names.h"

namespace vorn {

namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "C:" and the like: a drive letter and a colon.
bool hasDrivePrefix(std::string_view p) {
  return p.size() >= 2 && isAsciiLetter(p[0]) && p[1] == ':';
}

}  // namespace

Result<std::string> safeJoin(const std::string& base, const std::string& name) {
  auto unsafe = [&] { return Error("unsafe file path: " + quoteText(name)); };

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
#ifdef _WIN32
  // Device names, streams, trimmed or non-UTF-8 names: Windows would reach
  // something other than the file named. Linux stores them as they are.
  if (windowsRefusesPath(cleaned)) return unsafe();
#endif

  if (base.empty()) return cleaned;
  if (base.back() == '/') return base + cleaned;
  return base + "/" + cleaned;
}

}  // namespace vorn
