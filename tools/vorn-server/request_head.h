// What the head of a request tells before its body is read: how long the
// body is, whether that is unambiguous, and which client sent it when it
// came through proxies we trust.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vorn::server {

struct BodyFraming {
  bool hasLength = false;  // a Content-Length was given
  std::string length;      // its value, trimmed
  bool conflict = false;   // two different lengths, or a length with Transfer-Encoding
  // Transfer-Encoding names a coding this server does not know (gzip,
  // compress...): answered 501, as nothing could decode the body.
  bool unknownCoding = false;
  // Transfer-Encoding is present but is not exactly "chunked": the body's end
  // cannot be found, so the request is answered 400 and the connection closed.
  bool unframed = false;
};

// Framing must be unambiguous: one Content-Length value, and not together
// with Transfer-Encoding, or a proxy in front might read another request.
BodyFraming readFraming(const std::vector<std::pair<std::string, std::string>>& headers);

// The path of a request target: an absolute-form target
// ("http://host/download/check", which proxies send and servers must accept)
// loses its scheme and authority; any other target is returned as it is.
std::string originPath(const std::string& target);

// The client behind peer, a proxy of ours, from its X-Forwarded-For value
// (null when absent): the last entry that is not one of our proxies.
std::string forwardedClient(const std::string& peer, const char* forwardedFor,
                            const std::function<bool(const std::string&)>& trustedProxy);

}  // namespace vorn::server
