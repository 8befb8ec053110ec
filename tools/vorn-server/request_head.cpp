// Reading a request's head: body length and framing, and the client's
// address behind a trusted proxy.
#include "vorn-server/request_head.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <string_view>

#include "core/base/text.h"

namespace vorn::server {
namespace {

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
  int codingHeaders = 0;
  for (auto& [k, v] : headers) {
    if (equalsIgnoringAsciiCase(k, "Content-Length")) {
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
    } else if (equalsIgnoringAsciiCase(k, "Transfer-Encoding")) {
      chunked = true;
      codingHeaders++;
      // The engine reads a body as chunked only when the whole value is
      // "chunked"; anything else it would read until the client closes.
      if (!equalsIgnoringAsciiCase(trim(v), "chunked")) f.unframed = true;
      size_t from = 0;
      while (from <= v.size()) {
        size_t to = std::min(v.find(',', from), v.size());
        std::string one = trim(std::string_view(v).substr(from, to - from));
        std::string_view name = std::string_view(one).substr(0, one.find(';'));
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
        if (!equalsIgnoringAsciiCase(name, "chunked") && !equalsIgnoringAsciiCase(name, "identity"))
          f.unknownCoding = true;
        from = to + 1;
      }
    }
  }
  if (codingHeaders > 1) f.unframed = true;
  if (f.hasLength && chunked) f.conflict = true;
  return f;
}

std::string originPath(const std::string& target) {
  std::string_view t = target;
  size_t schemeEnd = t.find("://");
  if (schemeEnd == std::string_view::npos || schemeEnd == 0) return target;
  std::string_view scheme = t.substr(0, schemeEnd);
  if (!equalsIgnoringAsciiCase(scheme, "http") && !equalsIgnoringAsciiCase(scheme, "https"))
    return target;
  size_t path = t.find('/', schemeEnd + 3);
  return path == std::string_view::npos ? std::string("/") : std::string(t.substr(path));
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
