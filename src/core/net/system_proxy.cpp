// The system's proxy settings in libcurl's terms.
#include "core/net/system_proxy.h"

#include <mutex>
#include <optional>
#include <vector>

#include "core/base/os.h"
#include "core/base/text.h"

namespace vorn {

namespace {

// The pieces are views into s, so the text behind it must outlive them. Blank pieces are dropped:
// "a;; b" gives "a" and "b".
std::vector<std::string_view> splitAny(std::string_view s, std::string_view seps) {
  std::vector<std::string_view> out;
  while (!s.empty()) {
    size_t cut = s.find_first_of(seps);
    std::string_view part = trimWhiteSpace(s.substr(0, cut));
    if (!part.empty()) out.push_back(part);
    // Leaves before the prefix is removed: npos + 1 wraps to zero, so nothing would be cut off and
    // the loop would never end.
    if (cut == std::string_view::npos) break;
    s.remove_prefix(cut + 1);
  }
  return out;
}

// "10.*" or "192.168.*" as a network in CIDR form; nullopt for anything else.
std::optional<std::string> wildcardNetwork(std::string_view entry) {
  std::vector<std::string_view> parts = splitAny(entry, ".");
  if (parts.size() < 2 || parts.size() > 4 || parts.back() != "*") return std::nullopt;
  std::string net;
  for (size_t i = 0; i + 1 < parts.size(); i++) {
    if (parts[i].empty() || parts[i].size() > 3 ||
        parts[i].find_first_not_of("0123456789") != std::string_view::npos)
      return std::nullopt;
    net += std::string(parts[i]) + ".";
  }
  for (size_t i = parts.size() - 1; i < 4; i++) net += i == 3 ? "0" : "0.";
  return net + "/" + std::to_string(8 * (parts.size() - 1));
}

}  // namespace

SystemProxy proxyFromWindowsSettings(std::string_view proxy, std::string_view bypass, bool https) {
  SystemProxy out;
  std::string_view chosen;
  for (std::string_view entry : splitAny(proxy, "; ")) {
    size_t eq = entry.find('=');
    if (eq == std::string_view::npos) {
      // One proxy for every scheme.
      if (chosen.empty()) chosen = entry;
      continue;
    }
    // The scheme's own entry wins wherever it stands: it replaces a bare one found earlier and
    // ends the search before a later one. Entries for other schemes are passed over.
    if (equalsIgnoringAsciiCase(entry.substr(0, eq), https ? "https" : "http")) {
      chosen = entry.substr(eq + 1);
      break;
    }
  }
  // Without a proxy the bypass list has no use, so both fields stay empty.
  if (chosen.empty()) return out;
  out.proxy = chosen.find("://") == std::string_view::npos ? "http://" + std::string(chosen)
                                                           : std::string(chosen);
  for (std::string_view entry : splitAny(bypass, ";, ")) {
    if (entry == "<local>") continue;
    std::string item;
    if (auto net = wildcardNetwork(entry)) {
      item = *net;
    } else {
      // "*.example.com" and ".example.com" both mean the domain and below,
      // which is how libcurl reads "example.com".
      while (!entry.empty() && (entry.front() == '*' || entry.front() == '.'))
        entry.remove_prefix(1);
      // Drops what was only stars and dots, and names with a star further in, such as
      // "web*.example.com".
      if (entry.empty() || entry.find('*') != std::string_view::npos) continue;
      item = std::string(entry);
    }
    out.noProxy += (out.noProxy.empty() ? "" : ",") + item;
  }
  return out;
}

SystemProxy systemProxy(bool https) {
  static std::once_flag once;
  static std::optional<SystemProxySettings> settings;
  std::call_once(once, [] { settings = systemProxySettings(); });
  if (!settings) return {};
  return proxyFromWindowsSettings(settings->proxy, settings->bypass, https);
}

}  // namespace vorn
