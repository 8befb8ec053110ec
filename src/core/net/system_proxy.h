// The system's proxy for the HTTP client when the environment names none:
// Windows' Internet settings (the ones the browser uses); none elsewhere.
#pragma once

#include <string>
#include <string_view>

namespace vorn {

struct SystemProxy {
  std::string proxy;    // libcurl's proxy text ("http://host:port"); empty: none
  std::string noProxy;  // libcurl's NOPROXY list from the bypass list; may be empty
};

// The system's proxy for a request of the scheme (read once per process).
SystemProxy systemProxy(bool https);

// Windows' proxy settings as libcurl takes them. proxy is "host:port" for
// every scheme, or "http=host:port;https=host:port;..." per scheme (the
// scheme's own entry, else none); bypass is ";"-separated: "*.example.com",
// "10.*", "<local>" (plain host names, which libcurl cannot express: left
// out).
SystemProxy proxyFromWindowsSettings(std::string_view proxy, std::string_view bypass, bool https);

}  // namespace vorn
