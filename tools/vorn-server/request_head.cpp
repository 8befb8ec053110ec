#include "vorn-server/request_head.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <string_view>

namespace vorn::server {
namespace {

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

bool isIpAddress(const std::string& s) {
  unsigned char buf[16];
  return inet_pton(AF_INET, s.c_str(), buf) == 1 || inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

}  // namespace

BodyFraming readFraming(const std::vector<std::pair<std::string, std::string>>& headers) {
  BodyFraming f;
  bool chunked = false;
  for (auto& [k, v] : headers) {
    if (equalsNoCase(k, "Content-Length")) {
      // "5, 5" repeats one value; any two different values conflict.
      size_t from = 0;
      while (from <= v.size()) {
        size_t to = std::min(v.find(',', from), v.size());
        std::string one = trim(std::string_view(v).substr(from, to - from));
        if (f.hasLength && one != f.length) f.conflict = true;
        f.length = one;
        f.hasLength = true;
        from = to + 1;
      }
    } else if (equalsNoCase(k, "Transfer-Encoding")) {
      chunked = true;
    }
  }
  if (f.hasLength && chunked) f.conflict = true;
  return f;
}

std::string forwardedClient(const std::string& peer, const char* forwardedFor,
                            const std::function<bool(const std::string&)>& trustedProxy) {
  // The proxy appends the address it saw to X-Forwarded-For; the last entry
  // that is not one of our proxies is the client.
  if (!forwardedFor) return peer + " (proxy, no client address)";
  std::string list = forwardedFor;
  size_t end = list.size();
  while (true) {
    size_t comma = end == 0 ? std::string::npos : list.rfind(',', end - 1);
    size_t from = comma == std::string::npos ? 0 : comma + 1;
    std::string one = trim(std::string_view(list).substr(from, end - from));
    if (!isIpAddress(one)) return peer + " (proxy, bad forwarded address)";
    if (!trustedProxy(one) || comma == std::string::npos) return one + " via " + peer;
    end = comma;
  }
}

}  // namespace vorn::server
