// The WebView2 host without a WebView2 runtime (none exists under Wine): the
// vtable slots our declarations give the methods we call, finding the runtime
// through the updater's registry entries and the install folders, and a start
// without a usable runtime ending in the text for the user, not in a crash.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/windows/utf16.h"
#include "platform/windows/webview2_api.h"
#include "platform/windows/webview2_host.h"
#include "platform/windows/webview2_runtime.h"
#include "support/portable.h"

namespace vorn {
namespace {

using namespace wv2;
namespace fs = std::filesystem;

// The vtable slot of a virtual member function, IUnknown's three included.
// GCC (Itanium C++ ABI, also on MinGW) stores a pointer to a virtual member
// as 1 + the byte offset of its vtable entry.
template <class C, class F>
std::ptrdiff_t slotOf(F C::*member) {
  struct Repr {
    std::uintptr_t ptr;
    std::ptrdiff_t adj;
  } r;
  static_assert(sizeof(member) == sizeof(Repr));
  std::memcpy(&r, &member, sizeof r);
  return static_cast<std::ptrdiff_t>((r.ptr - 1) / sizeof(void*));
}

// Slots as Microsoft's reference orders each interface; 0-2 are IUnknown's.
TEST(WebView2Declarations, CalledMethodsSitInTheirDocumentedSlots) {
  struct Case {
    const char* name;
    std::ptrdiff_t got, want;
  } cases[] = {
      {"Environment.CreateCoreWebView2Controller",
       slotOf(&ICoreWebView2Environment::CreateCoreWebView2Controller), 3},
      {"Environment.CreateWebResourceResponse",
       slotOf(&ICoreWebView2Environment::CreateWebResourceResponse), 4},
      {"Controller.put_IsVisible", slotOf(&ICoreWebView2Controller::put_IsVisible), 4},
      {"Controller.put_Bounds", slotOf(&ICoreWebView2Controller::put_Bounds), 6},
      {"Controller.Close", slotOf(&ICoreWebView2Controller::Close), 24},
      {"Controller.get_CoreWebView2", slotOf(&ICoreWebView2Controller::get_CoreWebView2), 25},
      {"Controller2.put_DefaultBackgroundColor",
       slotOf(&ICoreWebView2Controller2::put_DefaultBackgroundColor), 27},
      {"WebView.get_Settings", slotOf(&ICoreWebView2::get_Settings), 3},
      {"WebView.Navigate", slotOf(&ICoreWebView2::Navigate), 5},
      {"WebView.add_NavigationStarting", slotOf(&ICoreWebView2::add_NavigationStarting), 7},
      {"WebView.add_NavigationCompleted", slotOf(&ICoreWebView2::add_NavigationCompleted), 15},
      {"WebView.AddScriptToExecuteOnDocumentCreated",
       slotOf(&ICoreWebView2::AddScriptToExecuteOnDocumentCreated), 27},
      {"WebView.PostWebMessageAsString", slotOf(&ICoreWebView2::PostWebMessageAsString), 33},
      {"WebView.add_WebMessageReceived", slotOf(&ICoreWebView2::add_WebMessageReceived), 34},
      {"WebView.add_NewWindowRequested", slotOf(&ICoreWebView2::add_NewWindowRequested), 44},
      {"WebView.add_WebResourceRequested", slotOf(&ICoreWebView2::add_WebResourceRequested), 55},
      {"WebView.AddWebResourceRequestedFilter",
       slotOf(&ICoreWebView2::AddWebResourceRequestedFilter), 57},
      {"WebView.remove_WindowCloseRequested", slotOf(&ICoreWebView2::remove_WindowCloseRequested),
       60},
      {"Settings.put_IsScriptEnabled", slotOf(&ICoreWebView2Settings::put_IsScriptEnabled), 4},
      {"Settings.put_IsWebMessageEnabled", slotOf(&ICoreWebView2Settings::put_IsWebMessageEnabled),
       6},
      {"Settings.put_IsStatusBarEnabled", slotOf(&ICoreWebView2Settings::put_IsStatusBarEnabled),
       10},
      {"Settings.put_AreDevToolsEnabled", slotOf(&ICoreWebView2Settings::put_AreDevToolsEnabled),
       12},
      {"Settings.put_AreDefaultContextMenusEnabled",
       slotOf(&ICoreWebView2Settings::put_AreDefaultContextMenusEnabled), 14},
      {"Settings.put_AreHostObjectsAllowed",
       slotOf(&ICoreWebView2Settings::put_AreHostObjectsAllowed), 16},
      {"Settings.put_IsZoomControlEnabled",
       slotOf(&ICoreWebView2Settings::put_IsZoomControlEnabled), 18},
      {"Settings3.put_AreBrowserAcceleratorKeysEnabled",
       slotOf(&ICoreWebView2Settings3::put_AreBrowserAcceleratorKeysEnabled), 24},
      {"WebMessageReceivedArgs.TryGetWebMessageAsString",
       slotOf(&ICoreWebView2WebMessageReceivedEventArgs::TryGetWebMessageAsString), 5},
      {"WebResourceRequestedArgs.get_Request",
       slotOf(&ICoreWebView2WebResourceRequestedEventArgs::get_Request), 3},
      {"WebResourceRequestedArgs.put_Response",
       slotOf(&ICoreWebView2WebResourceRequestedEventArgs::put_Response), 5},
      {"WebResourceRequest.get_Uri", slotOf(&ICoreWebView2WebResourceRequest::get_Uri), 3},
      {"WebResourceRequest.get_Method", slotOf(&ICoreWebView2WebResourceRequest::get_Method), 5},
      {"NavigationStartingArgs.get_Uri", slotOf(&ICoreWebView2NavigationStartingEventArgs::get_Uri),
       3},
      {"NavigationStartingArgs.put_Cancel",
       slotOf(&ICoreWebView2NavigationStartingEventArgs::put_Cancel), 8},
      {"NewWindowRequestedArgs.put_Handled",
       slotOf(&ICoreWebView2NewWindowRequestedEventArgs::put_Handled), 6},
      {"EnvironmentCompletedHandler.Invoke",
       slotOf(&ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler::Invoke), 3},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// A registry key of our own under HKCU standing in for the updater's, and a
// folder standing in for Program Files; both removed afterwards.
class RuntimeSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    keyPath = L"Software\\VornLauncherTest\\webview2-" + std::to_wstring(GetCurrentProcessId());
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, keyPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    root = test::makeTempDir("vorn-webview2");
    ASSERT_FALSE(root.empty());
    search.clientKeys = {{HKEY_CURRENT_USER, keyPath}};
    search.installRoots = {L"C:\\no\\such\\folder", win::widen(root)};
  }
  void TearDown() override {
    RegCloseKey(key);
    // Only this process's key: cases run side by side, each in its own process.
    RegDeleteTreeW(HKEY_CURRENT_USER, keyPath.c_str());
    std::error_code ec;
    fs::remove_all(fs::u8path(root), ec);
  }
  void setVersion(const std::wstring& v) {
    ASSERT_EQ(RegSetValueExW(key, L"pv", 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                             static_cast<DWORD>((v.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  }
  // The client DLL of version under our install root, as an empty file.
  fs::path placeClient(const std::string& version) {
    fs::path dir = fs::u8path(root) / "Microsoft" / "EdgeWebView" / "Application" / version /
                   "EBWebView" / "x64";
    fs::create_directories(dir);
    fs::path dll = dir / "EmbeddedBrowserWebView.dll";
    std::ofstream(dll).put('\0');
    return dll;
  }

  std::wstring keyPath;
  HKEY key = nullptr;
  std::string root;
  WebView2RuntimeSearch search;
};

TEST_F(RuntimeSearchTest, FindsTheRegisteredVersionsClientInAnInstallRoot) {
  fs::path dll = placeClient("120.0.2210.91");
  setVersion(L"120.0.2210.91");
  Result<WebView2Runtime> found = findWebView2Runtime(search);
  ASSERT_TRUE(found) << found.error().text();
  EXPECT_EQ(found->version, "120.0.2210.91");
  EXPECT_TRUE(fs::equivalent(fs::path(found->clientDll), dll));
}

TEST_F(RuntimeSearchTest, TheNewestRuntimeWinsAndAnOldOneIsPassedOver) {
  // A second registration (per user beside per machine, say) under our key.
  const std::wstring userPath = keyPath + L"\\user";
  HKEY user = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, userPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &user, nullptr),
            ERROR_SUCCESS);
  search.clientKeys = {{HKEY_CURRENT_USER, keyPath}, {HKEY_CURRENT_USER, userPath}};
  auto setUser = [&](const std::wstring& v) {
    if (v.empty()) {
      RegDeleteValueW(user, L"pv");
      return;
    }
    RegSetValueExW(user, L"pv", 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                   static_cast<DWORD>((v.size() + 1) * sizeof(wchar_t)));
  };
  for (const char* v : {"120.0.2210.91", "131.0.2903.70", "130.0.100.0", "130.0.99.0",
                        "108.0.1462.54"})
    placeClient(v);
  struct Case {
    const wchar_t *first, *second;
    const char* want;  // nullptr: no runtime
  } cases[] = {
      {L"120.0.2210.91", L"131.0.2903.70", "131.0.2903.70"},
      {L"131.0.2903.70", L"120.0.2210.91", "131.0.2903.70"},
      {L"130.0.99.0", L"130.0.100.0", "130.0.100.0"},  // numbers, not text
      {L"108.0.1462.54", L"120.0.2210.91", "120.0.2210.91"},
      {L"108.0.1462.54", L"", nullptr},
  };
  for (const Case& c : cases) {
    setVersion(c.first);
    setUser(c.second);
    Result<WebView2Runtime> found = findWebView2Runtime(search);
    if (c.want) {
      ASSERT_TRUE(found) << found.error().text();
      EXPECT_EQ(found->version, c.want);
    } else {
      ASSERT_FALSE(found);
      EXPECT_NE(found.error().text().find("108.0.1462.54 is older than " +
                                          std::string(kWebView2MinimumVersion)),
                std::string::npos)
          << found.error().text();
    }
  }
  RegCloseKey(user);
}

TEST_F(RuntimeSearchTest, NoUsableRegistrationMeansNoRuntime) {
  placeClient("0.0.0.0");
  placeClient("..");
  struct Case {
    const wchar_t* pv;  // nullptr: no value at all
    bool mentionsMissingFiles;
  } cases[] = {
      {nullptr, false},      {L"", false},
      {L"0.0.0.0", false},  // what an uninstall leaves behind
      {L"..", false},       // not a version: never a path to follow
      {L"..\\..\\x", false}, {L"1..2", false},
      {L"120", false},       {L"121.0.1.2", true},  // registered, but its files are gone
  };
  for (const Case& c : cases) {
    RegDeleteValueW(key, L"pv");
    if (c.pv) setVersion(c.pv);
    Result<WebView2Runtime> found = findWebView2Runtime(search);
    ASSERT_FALSE(found) << (c.pv ? win::narrow(c.pv) : "none");
    const std::string text = found.error().text();
    EXPECT_EQ(text.rfind(kWebView2MissingText, 0), 0u) << text;
    EXPECT_EQ(text.find("121.0.1.2 is registered but its files are missing") != std::string::npos,
              c.mentionsMissingFiles)
        << text;
  }
}

// Counts what the runtime would do with our handler: nothing, when it never starts.
struct CountingHandler : ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler {
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE Invoke(HRESULT, ICoreWebView2Environment*) override {
    ++invoked;
    return S_OK;
  }
  ULONG refs = 1;
  int invoked = 0;
};

TEST_F(RuntimeSearchTest, AStartWithoutAUsableRuntimeSaysSoAndCallsNothing) {
  CountingHandler handler;
  // Nothing registered.
  Error none = startWebView2Environment(search, L"", &handler);
  ASSERT_TRUE(none);
  EXPECT_EQ(none.text().rfind(kWebView2MissingText, 0), 0u) << none.text();
  // Registered, with a client DLL that is no DLL at all.
  placeClient("122.0.0.1");
  setVersion(L"122.0.0.1");
  Error broken = startWebView2Environment(search, L"", &handler);
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken.text().rfind(kWebView2MissingText, 0), 0u) << broken.text();
  EXPECT_NE(broken.text().find("cannot load"), std::string::npos) << broken.text();
  EXPECT_NE(broken.text().find("EmbeddedBrowserWebView.dll"), std::string::npos) << broken.text();
  EXPECT_EQ(handler.invoked, 0);
  EXPECT_EQ(handler.refs, 1u);  // not kept, not released
}

TEST_F(RuntimeSearchTest, TheHostReportsAMissingRuntimeFromCreate) {
  HWND parent = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  ASSERT_TRUE(parent);
  bool failedLater = false;
  WebView2HostOptions options;
  options.runtime = search;
  options.userDataFolder = win::widen(root) + L"\\profile";
  options.onFailure = [&](const Error&) { failedLater = true; };
  {
    WebView2Host host(options);
    Error e = host.create(parent, [](std::string) {});
    ASSERT_TRUE(e);
    EXPECT_EQ(e.text().rfind(kWebView2MissingText, 0), 0u) << e.text();
    // What the shell does next must not reach a view that never came.
    host.resize(960, 540);
    host.navigate("https://launcher.vorn.invalid/index.html");
    host.postToPage(R"({"kind":"event"})");
  }
  EXPECT_FALSE(failedLater);
  EXPECT_TRUE(fs::is_directory(fs::u8path(root) / "profile"));
  DestroyWindow(parent);
}

// Under Wine (and on a Windows without WebView2) the machine's own places
// hold no runtime; with one installed this only shows what was found.
TEST(WebView2Runtime, TheMachinesSearchEndsCleanly) {
  Result<WebView2Runtime> found = findWebView2Runtime(defaultWebView2RuntimeSearch());
  if (found) {
    GTEST_SKIP() << "a WebView2 runtime is installed: " << found->version;
  }
  EXPECT_EQ(found.error().text().rfind(kWebView2MissingText, 0), 0u);
}

}  // namespace
}  // namespace vorn
