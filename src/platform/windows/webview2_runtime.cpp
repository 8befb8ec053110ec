// Locating the installed WebView2 runtime and creating its environment.
#include "platform/windows/webview2_runtime.h"

#include <shlobj.h>

#include <array>
#include <optional>

#include "platform/windows/process_windows.h"
#include "platform/windows/utf16.h"

namespace vorn {

const char* const kWebView2MissingText =
    "The Microsoft Edge WebView2 Runtime is not installed, so the launcher cannot show its "
    "window.\n\nInstall the Evergreen WebView2 Runtime from "
    "https://developer.microsoft.com/microsoft-edge/webview2/ and start the launcher again.";

namespace {

// The stable channel's client id in the updater's registry.
constexpr wchar_t kClientKey[] =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr wchar_t kClientKeyWow[] =
    L"SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-"
    L"00C3A9A7E4C5}";

#if defined(__x86_64__) || defined(_M_X64)
constexpr wchar_t kArch[] = L"x64";
#elif defined(__aarch64__) || defined(_M_ARM64)
constexpr wchar_t kArch[] = L"arm64";
#else
constexpr wchar_t kArch[] = L"x86";
#endif

std::wstring knownFolder(REFKNOWNFOLDERID id) {
  PWSTR raw = nullptr;
  std::wstring out;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &raw)) && raw) out = raw;
  CoTaskMemFree(raw);
  return out;
}

// A REG_SZ value, or "" when the key or value is missing or not a short text.
std::wstring registryText(HKEY root, const std::wstring& path, const wchar_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) !=
      ERROR_SUCCESS)
    return {};
  wchar_t buf[128] = {};
  DWORD type = 0;
  DWORD size = sizeof buf - sizeof(wchar_t);  // room for a terminator the value may lack
  LSTATUS rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_SZ) return {};
  std::wstring value(buf, size / sizeof(wchar_t));
  while (!value.empty() && value.back() == L'\0') value.pop_back();
  return value;
}

// A version is two to four dot-separated numbers; anything else (".." too)
// does not name a folder we should look into, nor does the uninstalled 0.0.0.0.
bool usableVersion(const std::wstring& v) {
  if (v.empty() || v == L"0.0.0.0" || v.size() > 40) return false;
  int parts = 1;
  std::size_t digits = 0;
  for (wchar_t c : v) {
    if (c == L'.') {
      if (digits == 0) return false;
      ++parts;
      digits = 0;
    } else if (c >= L'0' && c <= L'9') {
      ++digits;
    } else {
      return false;
    }
  }
  return digits > 0 && parts >= 2 && parts <= 4;
}

// A usable version as four numbers, missing parts 0, for ordering.
std::array<unsigned long, 4> versionParts(const std::wstring& v) {
  std::array<unsigned long, 4> parts{};
  std::size_t i = 0;
  for (wchar_t c : v) {
    if (c == L'.') {
      if (++i == parts.size()) break;
    } else if (parts[i] < 100000000) {
      parts[i] = parts[i] * 10 + static_cast<unsigned long>(c - L'0');
    }
  }
  return parts;
}

bool isFile(const std::wstring& path) {
  DWORD attrs = GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring exeFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

}  // namespace

WebView2RuntimeSearch defaultWebView2RuntimeSearch() {
  WebView2RuntimeSearch s;
  s.clientKeys = {{HKEY_LOCAL_MACHINE, kClientKeyWow},
                  {HKEY_LOCAL_MACHINE, kClientKey},
                  {HKEY_CURRENT_USER, kClientKey},
                  {HKEY_CURRENT_USER, kClientKeyWow}};
  for (REFKNOWNFOLDERID id :
       {FOLDERID_ProgramFilesX86, FOLDERID_ProgramFiles, FOLDERID_LocalAppData}) {
    std::wstring root = knownFolder(id);
    if (!root.empty()) s.installRoots.push_back(root);
  }
  return s;
}

const char* const kWebView2MinimumVersion = "109.0.1518.0";

Result<WebView2Runtime> findWebView2Runtime(const WebView2RuntimeSearch& where) {
  // Versions recorded whose files are missing, and versions too old, for the error.
  std::string seen, old;
  const auto minimum = versionParts(win::widen(kWebView2MinimumVersion));
  std::optional<WebView2Runtime> best;
  std::array<unsigned long, 4> bestParts{};
  for (const auto& key : where.clientKeys) {
    std::wstring version = registryText(key.root, key.path, L"pv");
    if (!usableVersion(version)) continue;
    const auto parts = versionParts(version);
    if (parts < minimum) {
      old += (old.empty() ? "" : ", ") + win::narrow(version);
      continue;
    }
    if (best && parts <= bestParts) continue;
    bool found = false;
    for (const auto& root : where.installRoots) {
      std::wstring dll = root + L"\\Microsoft\\EdgeWebView\\Application\\" + version +
                         L"\\EBWebView\\" + kArch + L"\\EmbeddedBrowserWebView.dll";
      if (isFile(dll)) {
        // Per machine and per user may both hold a runtime: the newest wins.
        best = WebView2Runtime{win::narrow(version), dll};
        bestParts = parts;
        found = true;
        break;
      }
    }
    if (!found) seen += (seen.empty() ? "" : ", ") + win::narrow(version);
  }
  if (best) return *best;
  std::string text = kWebView2MissingText;
  if (!seen.empty()) text += "\n\n(Version " + seen + " is registered but its files are missing.)";
  if (!old.empty())
    text += "\n\n(Version " + old + " is older than " + kWebView2MinimumVersion +
            ", the oldest this launcher works with: update the WebView2 Runtime.)";
  return Error(text);
}

Error startWebView2Environment(
    const WebView2RuntimeSearch& where, const std::wstring& userDataFolder,
    wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  std::string why;
  Result<WebView2Runtime> runtime = findWebView2Runtime(where);
  if (runtime) {
    // Loaded for the rest of the process: the environment's objects live in
    // it. Its own DLLs come from its folder and System32, never the current
    // folder or PATH.
    HMODULE dll = LoadLibraryExW(runtime->clientDll.c_str(), nullptr,
                                 LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!dll) {
      why =
          "cannot load " + win::narrow(runtime->clientDll) + ": " + win32ErrorText(GetLastError());
    } else if (auto create =
                   reinterpret_cast<wv2::CreateEnvironmentInternalFn>(reinterpret_cast<void*>(
                       GetProcAddress(dll, "CreateWebViewEnvironmentWithOptionsInternal")))) {
      HRESULT hr = create(true, 0, userDataFolder.c_str(), nullptr, handler);
      if (SUCCEEDED(hr)) return {};
      why = "runtime " + runtime->version +
            " refused to start: " + win32ErrorText(static_cast<unsigned long>(hr));
    } else {
      why = "runtime " + runtime->version + " has no entry point we know";
    }
  } else {
    why = runtime.error().text();
  }
  // Microsoft's loader, where one was shipped beside the program; only from
  // there: a WebView2Loader.dll in the current folder or on PATH could be
  // anybody's.
  const std::wstring beside = exeFolder() + L"WebView2Loader.dll";
  HMODULE loader = exeFolder().empty() ? nullptr
                                       : LoadLibraryExW(beside.c_str(), nullptr,
                                                        LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR |
                                                            LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (loader) {
    if (auto create = reinterpret_cast<wv2::CreateEnvironmentWithOptionsFn>(reinterpret_cast<void*>(
            GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")))) {
      HRESULT hr = create(nullptr, userDataFolder.c_str(), nullptr, handler);
      if (SUCCEEDED(hr)) return {};
      why += "; WebView2Loader.dll: " + win32ErrorText(static_cast<unsigned long>(hr));
    }
  }
  if (!runtime) return runtime.error();
  return Error(std::string(kWebView2MissingText) + "\n\n(" + why + ")");
}

}  // namespace vorn
