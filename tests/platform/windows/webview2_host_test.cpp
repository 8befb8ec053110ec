// The WebView2 host against a stand-in runtime DLL (tests/support/
// fake_webview2_runtime.cpp), found the way the real one is: registered in the
// registry, placed under an install root. The stand-in's objects are vtables
// filled by documented slot number, so this also checks our declarations from
// the other side. What it shows: the order of the start (bridge script before
// the first navigation), the view's settings, messages held until the page has
// loaded, page requests answered from the embedded files, the view kept on the
// page, and a runtime that fails on its way up reported once.
#include "platform/windows/webview2_host.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/windows/utf16.h"
#include "support/portable.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

const PageAsset kFiles[] = {
    {"index.html", "<!doctype html><p>page"},
    {"main.js", "run()"},
};
const PageAssets kAssets{kFiles, std::size(kFiles)};

struct Fake {
  HMODULE dll = nullptr;
  void (*reset)(HRESULT) = nullptr;
  void (*run)() = nullptr;
  const char* (*record)() = nullptr;
  void (*completed)() = nullptr;
  void (*message)(const wchar_t*) = nullptr;
  int (*navigationStarting)(const wchar_t*) = nullptr;
  int (*newWindow)(const wchar_t*) = nullptr;
  int (*request)(const wchar_t*, int, const char**) = nullptr;

  template <class F>
  void get(F& fn, const char* name) {
    fn = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
    ASSERT_TRUE(fn) << name;
  }
  std::string log() const { return record(); }
};

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = test::makeTempDir("vorn-wv2-host");
    ASSERT_FALSE(root.empty());
    const fs::path dir = fs::u8path(root) / "Microsoft" / "EdgeWebView" / "Application" /
                         "130.0.2849.5" / "EBWebView" / "x64";
    fs::create_directories(dir);
    dll = dir / "EmbeddedBrowserWebView.dll";
    fs::copy_file(fs::u8path(VORN_FAKE_RUNTIME), dll);
    keyPath = L"Software\\VornLauncherTest\\host-" + std::to_wstring(GetCurrentProcessId());
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, keyPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::wstring pv = L"130.0.2849.5";
    RegSetValueExW(key, L"pv", 0, REG_SZ, reinterpret_cast<const BYTE*>(pv.c_str()),
                   static_cast<DWORD>((pv.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);

    // The same module the host will load: the test reaches the runtime's side.
    fake.dll = LoadLibraryW(dll.wstring().c_str());
    ASSERT_TRUE(fake.dll);
    fake.get(fake.reset, "FakeReset");
    fake.get(fake.run, "FakeRun");
    fake.get(fake.record, "FakeRecord");
    fake.get(fake.completed, "FakeNavigationCompleted");
    fake.get(fake.message, "FakeMessage");
    fake.get(fake.navigationStarting, "FakeNavigationStarting");
    fake.get(fake.newWindow, "FakeNewWindow");
    fake.get(fake.request, "FakeRequest");

    parent = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
    ASSERT_TRUE(parent);
    options.assets = &kAssets;
    options.documentScript = "BRIDGE";
    options.userDataFolder = win::widen(root) + L"\\profile";
    options.runtime.clientKeys = {{HKEY_CURRENT_USER, keyPath}};
    options.runtime.installRoots = {win::widen(root)};
    options.onFailure = [this](const Error& e) { failures.push_back(e.text()); };
  }
  void TearDown() override {
    DestroyWindow(parent);
    // Only this process's key: cases run side by side, each in its own process.
    RegDeleteTreeW(HKEY_CURRENT_USER, keyPath.c_str());
    // The DLL stays loaded (the host keeps it for the process); its folder may stay too.
    std::error_code ec;
    fs::remove_all(fs::u8path(root), ec);
  }

  std::string root;
  fs::path dll;
  std::wstring keyPath;
  Fake fake;
  HWND parent = nullptr;
  WebView2HostOptions options;
  std::vector<std::string> failures;
};

TEST_F(HostTest, StartsTheViewOnThePageWithTheBridgeInPlaceFirst) {
  fake.reset(S_OK);
  std::vector<std::string> received;
  WebView2Host host(options);
  ASSERT_FALSE(host.create(parent, [&](std::string text) { received.push_back(text); }));
  host.resize(960, 540);
  host.navigate("https://launcher.vorn.invalid/index.html");
  host.postToPage(R"({"kind":"event","name":"early"})");
  EXPECT_EQ(fake.log(), "environment 1 0 no options " + win::narrow(options.userDataFolder) + "\n");

  fake.run();  // the runtime comes up: environment, controller, script
  const std::string start = fake.log();
  const std::string expected =
      "controller for a window\n"
      "script enabled 1\nmessages enabled 1\ndev tools 0\ncontext menus 0\nstatus bar 0\n"
      "zoom control 0\nhost objects 0\n"
      "handler message\nhandler resource\nfilter https://launcher.vorn.invalid/* 0\n"
      "handler navigation\nhandler new window\nhandler completed\nscript BRIDGE\n"
      "bounds 0 0 960 540\nvisible 1\n"
      "navigate https://launcher.vorn.invalid/index.html\n";
  EXPECT_NE(start.find(expected), std::string::npos) << start;
  EXPECT_EQ(start.find("unexpected"), std::string::npos) << start;
  EXPECT_EQ(start.find("post"), std::string::npos) << "a message before the page loaded";

  // The page has loaded: what waited goes out, in order, and later ones at once.
  fake.completed();
  host.postToPage(R"({"kind":"event","name":"later"})");
  const std::string after = fake.log().substr(start.size());
  EXPECT_EQ(after,
            "post {\"kind\":\"event\",\"name\":\"early\"}\n"
            "post {\"kind\":\"event\",\"name\":\"later\"}\n");

  // The page's messages reach the shell as texts, Thai included.
  fake.message(L"{\"kind\":\"call\",\"op\":\"\u0e23\u0e49\u0e32\u0e19\"}");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], "{\"kind\":\"call\",\"op\":\"ร้าน\"}");

  // The view stays on the page; no window opens.
  EXPECT_EQ(fake.navigationStarting(L"https://example.com/"), 1);
  EXPECT_EQ(fake.navigationStarting(L"file:///C:/Windows/win.ini"), 1);
  EXPECT_EQ(fake.navigationStarting(L"https://launcher.vorn.invalid/index.html#top"), 0);
  EXPECT_EQ(fake.newWindow(L"https://example.com/"), 1);
  EXPECT_TRUE(failures.empty());
}

TEST_F(HostTest, AnswersPageRequestsFromTheEmbeddedFiles) {
  fake.reset(S_OK);
  WebView2Host host(options);
  ASSERT_FALSE(host.create(parent, [](std::string) {}));
  fake.run();
  struct Case {
    const wchar_t* url;
    int post;
    int status;
    std::string text;
  } cases[] = {
      {L"https://launcher.vorn.invalid/", 0, 200,
       "OK|Content-Type: text/html; charset=utf-8\r\nContent-Length: 22\r\n"
       "Cache-Control: no-store|<!doctype html><p>page"},
      {L"https://launcher.vorn.invalid/main.js?x=1", 0, 200,
       "OK|Content-Type: text/javascript; charset=utf-8\r\nContent-Length: 5\r\n"
       "Cache-Control: no-store|run()"},
      {L"https://launcher.vorn.invalid/nothing.png", 0, 404,
       "Not Found|Content-Type: text/plain; charset=utf-8|Not Found"},
      {L"https://launcher.vorn.invalid/main.js", 1, 405,
       "Method Not Allowed|Content-Type: text/plain; charset=utf-8|Method Not Allowed"},
      {L"https://example.com/main.js", 0, 0, ""},  // not the page's: left to the runtime
  };
  for (const Case& c : cases) {
    const char* text = nullptr;
    EXPECT_EQ(fake.request(c.url, c.post, &text), c.status) << win::narrow(c.url);
    EXPECT_EQ(std::string(text), c.text) << win::narrow(c.url);
  }
  EXPECT_EQ(fake.log().find("foreign response"), std::string::npos);
}

TEST_F(HostTest, ARuntimeThatFailsOnItsWayUpIsReportedOnce) {
  fake.reset(E_ACCESSDENIED);
  WebView2Host host(options);
  ASSERT_FALSE(host.create(parent, [](std::string) {}));
  host.navigate("https://launcher.vorn.invalid/index.html");
  host.postToPage("{}");
  fake.run();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("the WebView2 runtime did not start"), std::string::npos)
      << failures[0];
  EXPECT_EQ(fake.log().find("navigate"), std::string::npos) << fake.log();
}

}  // namespace
}  // namespace vorn
