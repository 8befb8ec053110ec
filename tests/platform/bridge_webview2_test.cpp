// The page bridge's WebView2 transport, run in Node against a stand-in for
// window.chrome.webview (no WebView2 exists here): calls and their replies by
// id, errors, events, drag requests, a page replacing JSON.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/app/bridge.h"
#include "platform/common/bridge_script.h"
#include "support/portable.h"

namespace {

namespace fs = std::filesystem;

TEST(BridgeWebView2, CallsEventsAndDragsOverPostedTexts) {
  if (std::system("node --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no node";
  const fs::path dir = vorn::test::makeTempDir("vorn-bridge-wv2");
  const fs::path script = dir / "bridge.js";
  std::ofstream(script) << vorn::bridgeScript(vorn::bridgeOperations(),
                                              vorn::BridgeTransport::WebView2);
  const std::string cmd = "node '" VORN_BRIDGE_HARNESS "' '" + script.string() + "' 2>&1";
  FILE* out = popen(cmd.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string text;
  std::array<char, 4096> buf;
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), out)) text.append(buf.data(), n);
  int status = pclose(out);
  EXPECT_EQ(status, 0) << text;
  EXPECT_EQ(text, "ok\n");
  fs::remove_all(dir);
}

}  // namespace
