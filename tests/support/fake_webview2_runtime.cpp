// A stand-in for the WebView2 runtime's client DLL (EmbeddedBrowserWebView.dll)
// for tests under Wine, where no runtime exists. Its objects are raw vtables
// filled by slot number from Microsoft's reference, independently of the
// launcher's declarations, so a slot the launcher gets wrong shows up as a
// call that lands on the wrong entry. It records what the host asks of it, and
// the test drives the runtime's side through the Fake* exports: completions
// run when the test says so, events fire on demand.
#include <objidl.h>
#include <windows.h>

#include <deque>
#include <functional>
#include <string>

namespace {

std::string narrow(const wchar_t* w) {
  if (!w) return "(null)";
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}

LPWSTR taskCopy(const std::wstring& s) {
  auto* p = static_cast<wchar_t*>(CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t)));
  std::wmemcpy(p, s.c_str(), s.size() + 1);
  return p;
}

std::string record;                             // one line per call
std::deque<std::function<void()>> completions;  // the runtime's pending callbacks
HRESULT environmentResult = S_OK;

void note(const std::string& line) { record += line + "\n"; }

// ---- a COM object as a bare vtable ----

constexpr int kSlots = 64;
struct Obj {
  explicit Obj(void** table, std::wstring t = {}, BOOL f = FALSE)
      : vtbl(table), text(std::move(t)), flag(f) {}
  void** vtbl;
  std::wstring text;     // per object: a URI, a message
  BOOL flag;             // per object: cancelled, handled, a POST
  Obj* other = nullptr;  // the request an event's arguments carry
};

HRESULT STDMETHODCALLTYPE unexpected(Obj*) {
  note("unexpected slot called");
  return E_NOTIMPL;
}
HRESULT STDMETHODCALLTYPE queryInterface(Obj* self, REFIID riid, void** out) {
  if (IsEqualIID(riid, IID_IUnknown)) {
    *out = self;
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;  // no later interface versions here
}
ULONG STDMETHODCALLTYPE addRef(Obj*) { return 2; }
ULONG STDMETHODCALLTYPE release(Obj*) { return 1; }  // objects live as long as the DLL

struct Table {
  void* slots[kSlots];
  Table() {
    for (auto& s : slots) s = reinterpret_cast<void*>(&unexpected);
    slots[0] = reinterpret_cast<void*>(&queryInterface);
    slots[1] = reinterpret_cast<void*>(&addRef);
    slots[2] = reinterpret_cast<void*>(&release);
  }
  template <class F>
  void set(int slot, F f) {
    slots[slot] = reinterpret_cast<void*>(f);
  }
};

// Calls slot 3 (Invoke) of a handler the host gave us.
template <class... A>
HRESULT invoke(IUnknown* handler, A... args) {
  using Fn = HRESULT(STDMETHODCALLTYPE*)(IUnknown*, A...);
  return reinterpret_cast<Fn>((*reinterpret_cast<void***>(handler))[3])(handler, args...);
}

Table environmentTable, controllerTable, viewTable, settingsTable, messageArgsTable,
    resourceArgsTable, requestTable, responseTable, navigationArgsTable, newWindowArgsTable;
Obj environment{environmentTable.slots}, controller{controllerTable.slots}, view{viewTable.slots},
    settings{settingsTable.slots};

// Event handlers the host registered, kept with a reference of our own.
IUnknown* onMessage = nullptr;
IUnknown* onResource = nullptr;
IUnknown* onNavigation = nullptr;
IUnknown* onCompleted = nullptr;
IUnknown* onNewWindow = nullptr;

HRESULT keep(IUnknown** slot, IUnknown* handler, const char* name) {
  handler->AddRef();
  *slot = handler;
  note(std::string("handler ") + name);
  return S_OK;
}

// The last response the host made, as the test reads it.
int responseStatus = 0;
std::string responseText;  // "reason|headers|body"
Obj response{responseTable.slots};

void buildTables() {
  // ICoreWebView2Environment
  environmentTable.set(
      3, +[](Obj*, HWND parent, IUnknown* handler) -> HRESULT {
        note(parent ? "controller for a window" : "controller without a window");
        handler->AddRef();
        completions.push_back([handler] {
          invoke(handler, S_OK, &controller);
          handler->Release();
        });
        return S_OK;
      });
  environmentTable.set(
      4,
      +[](Obj*, IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
          Obj** out) -> HRESULT {
        std::string body;
        char buf[4096];
        ULONG got = 0;
        LARGE_INTEGER zero{};
        content->Seek(zero, STREAM_SEEK_SET, nullptr);
        while (SUCCEEDED(content->Read(buf, sizeof buf, &got)) && got > 0) body.append(buf, got);
        responseStatus = status;
        responseText = narrow(reason) + "|" + narrow(headers) + "|" + body;
        *out = &response;
        return S_OK;
      });
  // ICoreWebView2Controller
  controllerTable.set(
      4, +[](Obj*, BOOL visible) -> HRESULT {
        note("visible " + std::to_string(visible));
        return S_OK;
      });
  controllerTable.set(
      6, +[](Obj*, RECT r) -> HRESULT {
        note("bounds " + std::to_string(r.left) + " " + std::to_string(r.top) + " " +
             std::to_string(r.right) + " " + std::to_string(r.bottom));
        return S_OK;
      });
  controllerTable.set(
      24, +[](Obj*) -> HRESULT {
        note("close");
        return S_OK;
      });
  controllerTable.set(
      25, +[](Obj*, Obj** out) -> HRESULT {
        *out = &view;
        return S_OK;
      });
  // ICoreWebView2
  viewTable.set(
      3, +[](Obj*, Obj** out) -> HRESULT {
        *out = &settings;
        return S_OK;
      });
  viewTable.set(
      5, +[](Obj*, LPCWSTR uri) -> HRESULT {
        note("navigate " + narrow(uri));
        return S_OK;
      });
  viewTable.set(
      7, +[](Obj*, IUnknown* h, INT64*) { return keep(&onNavigation, h, "navigation"); });
  viewTable.set(
      15, +[](Obj*, IUnknown* h, INT64*) { return keep(&onCompleted, h, "completed"); });
  viewTable.set(
      27, +[](Obj*, LPCWSTR script, IUnknown* handler) -> HRESULT {
        note("script " + narrow(script));
        handler->AddRef();
        completions.push_back([handler] {
          invoke(handler, S_OK, static_cast<LPCWSTR>(L"script-1"));
          handler->Release();
        });
        return S_OK;
      });
  viewTable.set(
      33, +[](Obj*, LPCWSTR text) -> HRESULT {
        note("post " + narrow(text));
        return S_OK;
      });
  viewTable.set(
      34, +[](Obj*, IUnknown* h, INT64*) { return keep(&onMessage, h, "message"); });
  viewTable.set(
      44, +[](Obj*, IUnknown* h, INT64*) { return keep(&onNewWindow, h, "new window"); });
  viewTable.set(
      55, +[](Obj*, IUnknown* h, INT64*) { return keep(&onResource, h, "resource"); });
  viewTable.set(
      57, +[](Obj*, LPCWSTR filter, int context) -> HRESULT {
        note("filter " + narrow(filter) + " " + std::to_string(context));
        return S_OK;
      });
  // ICoreWebView2Settings: the switches the host sets, by slot.
  settingsTable.set(
      4, +[](Obj*, BOOL v) { return note("script enabled " + std::to_string(v)), S_OK; });
  settingsTable.set(
      6, +[](Obj*, BOOL v) { return note("messages enabled " + std::to_string(v)), S_OK; });
  settingsTable.set(
      10, +[](Obj*, BOOL v) { return note("status bar " + std::to_string(v)), S_OK; });
  settingsTable.set(
      12, +[](Obj*, BOOL v) { return note("dev tools " + std::to_string(v)), S_OK; });
  settingsTable.set(
      14, +[](Obj*, BOOL v) { return note("context menus " + std::to_string(v)), S_OK; });
  settingsTable.set(
      16, +[](Obj*, BOOL v) { return note("host objects " + std::to_string(v)), S_OK; });
  settingsTable.set(
      18, +[](Obj*, BOOL v) { return note("zoom control " + std::to_string(v)), S_OK; });
  // Event arguments.
  messageArgsTable.set(
      5, +[](Obj* self, LPWSTR* out) -> HRESULT {
        *out = taskCopy(self->text);
        return S_OK;
      });
  resourceArgsTable.set(
      3, +[](Obj* self, Obj** out) -> HRESULT {
        *out = self->other;
        return S_OK;
      });
  resourceArgsTable.set(
      5, +[](Obj*, Obj* r) -> HRESULT {
        note(r == &response ? "response set" : "foreign response set");
        return S_OK;
      });
  requestTable.set(
      3, +[](Obj* self, LPWSTR* out) -> HRESULT {
        *out = taskCopy(self->text);
        return S_OK;
      });
  requestTable.set(
      5, +[](Obj* self, LPWSTR* out) -> HRESULT {
        *out = taskCopy(self->flag ? L"POST" : L"GET");
        return S_OK;
      });
  navigationArgsTable.set(
      3, +[](Obj* self, LPWSTR* out) -> HRESULT {
        *out = taskCopy(self->text);
        return S_OK;
      });
  navigationArgsTable.set(
      8, +[](Obj* self, BOOL cancel) -> HRESULT {
        self->flag = cancel;
        return S_OK;
      });
  newWindowArgsTable.set(
      6, +[](Obj* self, BOOL handled) -> HRESULT {
        self->flag = handled;
        return S_OK;
      });
}

}  // namespace

extern "C" {

// The runtime's own entry point, as the launcher calls it.
__declspec(dllexport) HRESULT STDAPICALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(bool checkRunningInstance, int runtimeType,
                                                LPCWSTR userDataFolder, IUnknown* options,
                                                IUnknown* handler) {
  note("environment " + std::to_string(checkRunningInstance) + " " + std::to_string(runtimeType) +
       " " + (options ? "options" : "no options") + " " + narrow(userDataFolder));
  handler->AddRef();
  const HRESULT result = environmentResult;
  completions.push_back([handler, result] {
    invoke(handler, result, result == S_OK ? &environment : nullptr);
    handler->Release();
  });
  return S_OK;
}

__declspec(dllexport) void FakeReset(HRESULT environment) {
  static bool built = false;
  if (!built) buildTables();
  built = true;
  record.clear();
  completions.clear();
  environmentResult = environment;
}

// Runs the runtime's pending completions, and those they queue in turn.
__declspec(dllexport) void FakeRun() {
  while (!completions.empty()) {
    auto next = std::move(completions.front());
    completions.pop_front();
    next();
  }
}

__declspec(dllexport) const char* FakeRecord() { return record.c_str(); }

__declspec(dllexport) void FakeNavigationCompleted() { invoke(onCompleted, &view, nullptr); }

__declspec(dllexport) void FakeMessage(const wchar_t* text) {
  Obj args{messageArgsTable.slots, text};
  invoke(onMessage, &view, &args);
}

// 1 when the host cancelled the navigation.
__declspec(dllexport) int FakeNavigationStarting(const wchar_t* uri) {
  Obj args{navigationArgsTable.slots, uri};
  invoke(onNavigation, &view, &args);
  return args.flag;
}

// 1 when the host marked the new window handled (none opens).
__declspec(dllexport) int FakeNewWindow(const wchar_t* uri) {
  Obj args{newWindowArgsTable.slots, uri};
  invoke(onNewWindow, &view, &args);
  return args.flag;
}

// The host's answer to a request: status (0 for none) and "reason|headers|body".
__declspec(dllexport) int FakeRequest(const wchar_t* uri, int post, const char** text) {
  responseStatus = 0;
  responseText.clear();
  Obj request{requestTable.slots, uri, post};
  Obj args{resourceArgsTable.slots};
  args.other = &request;
  invoke(onResource, &view, &args);
  *text = responseText.c_str();
  return responseStatus;
}

}  // extern "C"
