// Windows' proxy settings read into libcurl's terms.
#include "core/net/system_proxy.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(SystemProxy, WindowsSettingsTable) {
  struct Case {
    const char *proxy, *bypass;
    bool https;
    const char *wantProxy, *wantNoProxy;
  } cases[] = {
      {"", "", false, "", ""},
      {"proxy.corp:8080", "", false, "http://proxy.corp:8080", ""},
      {"proxy.corp:8080", "", true, "http://proxy.corp:8080", ""},
      // Per scheme: the scheme's own entry, else no proxy.
      {"http=p1:80;https=p2:443;ftp=p3:21", "", false, "http://p1:80", ""},
      {"http=p1:80;https=p2:443", "", true, "http://p2:443", ""},
      {"HTTPS=p2:443", "", false, "", ""},
      {"socks=s:1080", "", true, "", ""},
      {"https://secure.corp:3128", "", true, "https://secure.corp:3128", ""},
      // Bypass: domains, networks; "<local>" and inner wildcards cannot be said.
      {"p:1", "*.corp.example;<local>;10.*;192.168.*; .lan ;a*b;*", false, "http://p:1",
       "corp.example,10.0.0.0/8,192.168.0.0/16,lan"},
      {"p:1", "172.16.5.*,host", false, "http://p:1", "172.16.5.0/24,host"},
  };
  for (const auto& c : cases) {
    SystemProxy p = proxyFromWindowsSettings(c.proxy, c.bypass, c.https);
    EXPECT_EQ(p.proxy, c.wantProxy) << c.proxy << " https=" << c.https;
    EXPECT_EQ(p.noProxy, p.proxy.empty() ? "" : c.wantNoProxy) << c.bypass;
  }
  // Linux has no system setting: the environment alone decides.
#ifndef _WIN32
  EXPECT_EQ(systemProxy(true).proxy, "");
#endif
}

}  // namespace
}  // namespace vorn
