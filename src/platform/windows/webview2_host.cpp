// The WebView2 host: creating the environment, controller and view, serving
// the page, and carrying messages both ways.
#include "platform/windows/webview2_host.h"

#include <shlobj.h>
#include <shlwapi.h>

#include <atomic>
#include <vector>

#include "platform/windows/process_windows.h"
#include "platform/windows/utf16.h"

namespace vorn {

namespace {

using namespace wv2;

// Owns one reference of a COM object.
template <class T>
class Com {
 public:
  Com() = default;
  // The destructor releases p_, so a copy made without its own AddRef would release the same
  // reference twice.
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() { reset(); }
  // Takes over a reference the caller already owns and adds none. A pointer that is only lent,
  // such as a callback argument, needs an AddRef first, as onEnvironment and onController do.
  void reset(T* p = nullptr) {
    if (p_) p_->Release();
    p_ = p;
  }
  // For out-parameters: the callee stores a pointer that already carries a reference, so no AddRef
  // follows. The old pointer is released first, since the callee overwrites p_ without looking at
  // it.
  T** put() {
    reset();
    return &p_;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// A handler object for one WebView2 callback interface: reference counted,
// answering QueryInterface for IUnknown and its own interface, forwarding
// Invoke to a function. The runtime holds it as long as it needs it.
template <class I, const GUID& kIID, class... Args>
class Handler final : public I {
 public:
  explicit Handler(std::function<HRESULT(Args...)> fn) : fn_(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, __uuidof(IUnknown)) || IsEqualIID(riid, kIID)) {
      *out = static_cast<I*>(this);
      // The pointer handed out counts as a new reference, which the asker must release.
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because the object may be gone by the time it is returned.
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

 private:
  // Starts at 1 for the code that called new. Each creator below passes the handler on and then
  // calls Release once, so the object lives on only by the references the runtime took, and is
  // freed at once if it took none.
  std::atomic<ULONG> refs_{1};
  std::function<HRESULT(Args...)> fn_;
};

using EnvironmentHandler =
    Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
            kIIDEnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>;
using ControllerHandler =
    Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
            kIIDControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>;
using MessageHandler =
    Handler<ICoreWebView2WebMessageReceivedEventHandler, kIIDWebMessageReceivedEventHandler,
            ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>;
using ResourceHandler =
    Handler<ICoreWebView2WebResourceRequestedEventHandler, kIIDWebResourceRequestedEventHandler,
            ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*>;
using NavigationHandler =
    Handler<ICoreWebView2NavigationStartingEventHandler, kIIDNavigationStartingEventHandler,
            ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>;
using CompletedHandler = Handler<ICoreWebView2NavigationCompletedEventHandler,
                                 kIIDNavigationCompletedEventHandler, ICoreWebView2*, IUnknown*>;
using NewWindowHandler =
    Handler<ICoreWebView2NewWindowRequestedEventHandler, kIIDNewWindowRequestedEventHandler,
            ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*>;
using ScriptHandler = Handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                              kIIDAddScriptCompletedHandler, HRESULT, LPCWSTR>;

// A string the runtime allocated, as UTF-8; freed here.
std::string takeText(LPWSTR raw) {
  // A null pointer gives an empty string, and CoTaskMemFree accepts null, so callers need no check
  // of their own. The caller must not use raw afterwards.
  std::string out = raw ? win::narrow(raw) : std::string();
  CoTaskMemFree(raw);
  return out;
}

std::string hresultText(const char* what, HRESULT hr) {
  return std::string(what) + ": " + win32ErrorText(static_cast<unsigned long>(hr));
}

}  // namespace

// Held by the host through a shared_ptr, while the callbacks capture only a weak_ptr and lock it
// for the length of one call. A strong capture would form a cycle: the state owns the view, the
// view holds the handler, and the handler would hold the state.
struct WebView2Host::State : std::enable_shared_from_this<State> {
  WebView2HostOptions options;
  HWND parent = nullptr;
  std::function<void(std::string)> onMessage;
  // Kept after start-up because serve builds every response through it.
  Com<ICoreWebView2Environment> environment;
  Com<ICoreWebView2Controller> controller;
  Com<ICoreWebView2> view;
  // The last size asked for. resize(800, 600) before the controller exists only stores {0, 0, 800,
  // 600}, and onController applies it.
  RECT bounds{0, 0, 0, 0};
  std::string pendingURL;                    // asked for before the view existed
  std::vector<std::string> pendingMessages;  // asked for before the first page loaded
  bool scriptReady = false;                  // the bridge is in: navigation may start
  // Set by the first completed navigation and never cleared, so messages posted during later
  // navigations are sent directly, not queued.
  bool pageLoaded = false;
  bool failed = false;

  // Creation can fail at several steps, some of them both in the call and in its callback. Only
  // the first failure reaches onFailure, and later ones are dropped.
  void fail(const std::string& text) {
    if (failed) return;
    failed = true;
    if (options.onFailure) options.onFailure(Error("web view: " + text));
  }

  // The first of two asynchronous steps: the environment arrives here and asks for the controller,
  // which arrives in onController. Errors travel through fail, so the runtime is answered S_OK
  // either way.
  HRESULT onEnvironment(HRESULT hr, ICoreWebView2Environment* env) {
    if (FAILED(hr) || !env) {
      fail(hresultText("the WebView2 runtime did not start", hr));
      return S_OK;
    }
    env->AddRef();
    environment.reset(env);
    std::weak_ptr<State> weak = weak_from_this();
    auto* handler = new ControllerHandler([weak](HRESULT hr2, ICoreWebView2Controller* c) {
      if (auto self = weak.lock()) return self->onController(hr2, c);
      return S_OK;
    });
    // This result only tells whether the request was accepted. The controller itself, or the
    // reason there is none, comes to the handler.
    hr = environment->CreateCoreWebView2Controller(parent, handler);
    handler->Release();
    if (FAILED(hr)) fail(hresultText("cannot create the view", hr));
    return S_OK;
  }

  HRESULT onController(HRESULT hr, ICoreWebView2Controller* c) {
    if (FAILED(hr) || !c) {
      fail(hresultText("cannot create the view", hr));
      return S_OK;
    }
    c->AddRef();
    controller.reset(c);
    // The controller returns the view with its reference already counted, so put() is enough here,
    // unlike the lent pointer c above.
    hr = controller->get_CoreWebView2(view.put());
    if (FAILED(hr) || !view) {
      fail(hresultText("the view has no web view", hr));
      return S_OK;
    }
    // Handlers and settings go in before the view is sized and shown, and nothing has been
    // navigated yet, so the first page already meets all of them.
    configure();
    controller->put_Bounds(bounds);
    controller->put_IsVisible(TRUE);
    return S_OK;
  }

  // The view set up for the page: its settings, then the handlers of its
  // events, and last the bridge, after which the first navigation may start.
  void configure() {
    applySettings();
    listenForMessages();
    serveResources();
    keepToPage();
    noticePageLoads();
    installBridge();
  }

  // Every setting is best effort: a refused one is not reported and the view is still used.
  void applySettings() {
    Com<ICoreWebView2Settings> settings;
    if (SUCCEEDED(view->get_Settings(settings.put())) && settings) {
      settings->put_IsScriptEnabled(TRUE);
      settings->put_IsWebMessageEnabled(TRUE);
      settings->put_AreDevToolsEnabled(FALSE);
      settings->put_AreDefaultContextMenusEnabled(FALSE);
      settings->put_IsStatusBarEnabled(FALSE);
      settings->put_IsZoomControlEnabled(FALSE);
      settings->put_AreHostObjectsAllowed(FALSE);
      // No reload, find or print from the keyboard: the page is the whole program.
      Com<ICoreWebView2Settings3> settings3;
      // Settings3 is a later addition to the settings interface. A runtime without it fails the
      // query, and the accelerator keys then keep their default.
      if (SUCCEEDED(
              settings->QueryInterface(kIIDSettings3, reinterpret_cast<void**>(settings3.put())))) {
        settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
      }
    }
    // See-through where the page draws nothing, like the Linux window.
    Com<ICoreWebView2Controller2> controller2;
    if (SUCCEEDED(controller->QueryInterface(kIIDController2,
                                             reinterpret_cast<void**>(controller2.put())))) {
      controller2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{0, 0, 0, 0});
    }
  }

  void listenForMessages() {
    std::weak_ptr<State> weak = weak_from_this();
    // The add_ call requires a token to write to. It is dropped because no handler is ever
    // unregistered here; they stay as long as the view does.
    EventRegistrationToken token{};
    auto* message =
        new MessageHandler([weak](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
          auto self = weak.lock();
          // Starts null so that the else branch can free it whether or not the call filled it in.
          // On the other branch takeText frees it, so the string is freed exactly once on either
          // path.
          LPWSTR raw = nullptr;
          // Only texts are messages of the bridge; anything else is dropped.
          if (self && args && SUCCEEDED(args->TryGetWebMessageAsString(&raw)) && raw) {
            std::string text = takeText(raw);
            if (self->onMessage) self->onMessage(std::move(text));
          } else {
            CoTaskMemFree(raw);
          }
          return S_OK;
        });
    view->add_WebMessageReceived(message, &token);
    message->Release();
  }

  void serveResources() {
    std::weak_ptr<State> weak = weak_from_this();
    EventRegistrationToken token{};
    auto* resource = new ResourceHandler(
        [weak](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
          if (auto self = weak.lock()) self->serve(args);
          return S_OK;
        });
    view->add_WebResourceRequested(resource, &token);
    resource->Release();
    // The event is raised only for addresses matching a registered filter, so without this serve
    // would never be called. The origin ends with "/", so adding "*" covers every path below it.
    const std::wstring filter = win::widen(options.origin) + L"*";
    view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  }

  void keepToPage() {
    std::weak_ptr<State> weak = weak_from_this();
    EventRegistrationToken token{};
    // The view shows the page only: navigations elsewhere are cancelled and
    // new windows never open (the page opens web links through the launcher).
    auto* navigation = new NavigationHandler(
        [weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
          auto self = weak.lock();
          LPWSTR raw = nullptr;
          if (!self || !args || FAILED(args->get_Uri(&raw))) return S_OK;
          if (!belongsToPage(self->options.origin, takeText(raw))) args->put_Cancel(TRUE);
          return S_OK;
        });
    view->add_NavigationStarting(navigation, &token);
    navigation->Release();
    auto* newWindow =
        new NewWindowHandler([](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
          // Marking the request handled without supplying a window is what stops the runtime from
          // opening one. This needs nothing from the state, so the lambda captures nothing.
          if (args) args->put_Handled(TRUE);
          return S_OK;
        });
    view->add_NewWindowRequested(newWindow, &token);
    newWindow->Release();
  }

  void noticePageLoads() {
    std::weak_ptr<State> weak = weak_from_this();
    EventRegistrationToken token{};
    auto* completed = new CompletedHandler([weak](ICoreWebView2*, IUnknown*) {
      if (auto self = weak.lock()) self->onPageLoaded();
      return S_OK;
    });
    view->add_NavigationCompleted(completed, &token);
    completed->Release();
  }

  void installBridge() {
    std::weak_ptr<State> weak = weak_from_this();
    // The bridge must be in place before the first document: navigate once
    // the runtime has taken the script.
    const std::wstring script = win::widen(options.documentScript);
    auto* added = new ScriptHandler([weak](HRESULT hr, LPCWSTR) {
      auto self = weak.lock();
      if (!self) return S_OK;
      if (FAILED(hr)) {
        self->fail(hresultText("the page's bridge was refused", hr));
        return S_OK;
      }
      // Must be set before navigateNow, which does nothing while it is false.
      self->scriptReady = true;
      self->navigateNow();
      return S_OK;
    });
    // The script is registered asynchronously. A refusal can show up here at once or later in the
    // handler, and both end in fail.
    HRESULT hr = view->AddScriptToExecuteOnDocumentCreated(script.c_str(), added);
    added->Release();
    if (FAILED(hr)) fail(hresultText("the page's bridge was refused", hr));
  }

  // Called from both sides, by navigate and by the bridge's completion, and whichever comes last
  // starts the navigation. With a URL given early, the first call returns on scriptReady and the
  // completion goes there; once the bridge is in, navigate takes effect immediately.
  void navigateNow() {
    if (!view || !scriptReady || pendingURL.empty()) return;
    view->Navigate(win::widen(pendingURL).c_str());
    // Emptied so that another call without a new URL does not load the page again.
    pendingURL.clear();
  }

  // Runs after every completed navigation, but only the first one releases the queue.
  void onPageLoaded() {
    if (pageLoaded) return;
    pageLoaded = true;
    std::vector<std::string> waiting;
    // The queue is moved out before sending, so the loop walks a vector that nothing else can
    // reach. pageLoaded is already true, so a message posted meanwhile is not queued behind it.
    waiting.swap(pendingMessages);
    for (const auto& text : waiting) view->PostWebMessageAsString(win::widen(text).c_str());
  }

  // Answers one request from the compiled-in assets. Each early return leaves the request without
  // a response, and the runtime then handles it as if no handler were there.
  void serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
    if (!args || !environment || !options.assets) return;
    Com<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.put())) || !request) return;
    LPWSTR rawURL = nullptr;
    LPWSTR rawMethod = nullptr;
    if (FAILED(request->get_Uri(&rawURL))) return;
    const std::string url = takeText(rawURL);
    // A method that cannot be read is treated as GET.
    const std::string method =
        SUCCEEDED(request->get_Method(&rawMethod)) ? takeText(rawMethod) : "GET";
    std::optional<PageResponse> answer =
        pageResponseFor(*options.assets, options.origin, method, url);
    if (!answer) return;  // not the page's: the runtime goes on as usual
    // The stream holds its own copy; the runtime reads it after we return.
    IStream* stream = SHCreateMemStream(reinterpret_cast<const BYTE*>(answer->body.data()),
                                        static_cast<UINT>(answer->body.size()));
    if (!stream) return;
    Com<ICoreWebView2WebResourceResponse> response;
    HRESULT hr = environment->CreateWebResourceResponse(
        stream, answer->status, win::widen(answer->reason).c_str(),
        win::widen(answer->headers).c_str(), response.put());
    // The response keeps its own reference to the stream, so ours is dropped here whether or not
    // the response was made.
    stream->Release();
    if (SUCCEEDED(hr) && response) args->put_Response(response.get());
  }
};

WebView2Host::WebView2Host(WebView2HostOptions options) : state_(std::make_shared<State>()) {
  state_->options = std::move(options);
}

WebView2Host::~WebView2Host() {
  // Closing the controller ends the browser's side; the handlers it still
  // holds find the state gone and do nothing.
  if (state_->controller) state_->controller->Close();
}

// Success means only that start-up has begun. Failures up to that point are returned, while those
// found later in the callbacks go to onFailure.
Error WebView2Host::create(HWND parent, std::function<void(std::string)> onMessage) {
  // The parent and the message callback are stored before anything starts, because onEnvironment
  // and the message handler read them from the state.
  state_->parent = parent;
  state_->onMessage = std::move(onMessage);
  // WebView2 lives in a single-threaded apartment: the UI thread's.
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // RPC_E_CHANGED_MODE means the thread already has COM in another mode, and creation goes on. A
  // repeated initialisation in the same mode returns S_FALSE, which FAILED does not count as an
  // error.
  if (FAILED(hr) && hr != RPC_E_CHANGED_MODE) return Error(hresultText("web view: COM", hr));
  if (!state_->options.userDataFolder.empty()) {
    // Creates missing parent folders too. It returns a Win32 error code, not an HRESULT, hence the
    // comparison with ERROR_ values; a folder that already exists is the normal case from the
    // second run on.
    int rc = SHCreateDirectoryExW(nullptr, state_->options.userDataFolder.c_str(), nullptr);
    if (rc != ERROR_SUCCESS && rc != ERROR_ALREADY_EXISTS && rc != ERROR_FILE_EXISTS) {
      return Error("web view: cannot create " + win::narrow(state_->options.userDataFolder) + ": " +
                   win32ErrorText(static_cast<unsigned long>(rc)));
    }
  }
  std::weak_ptr<State> weak = state_;
  auto* handler = new EnvironmentHandler([weak](HRESULT hr2, ICoreWebView2Environment* env) {
    if (auto self = weak.lock()) return self->onEnvironment(hr2, env);
    return S_OK;
  });
  Error e =
      startWebView2Environment(state_->options.runtime, state_->options.userDataFolder, handler);
  // Released only after the call returns, since startWebView2Environment may offer the same
  // handler twice: to the installed runtime, then to the loader.
  handler->Release();
  return e;
}

void WebView2Host::navigate(const std::string& url) {
  // There is one slot, not a queue: a second URL given before the bridge is ready replaces the
  // first.
  state_->pendingURL = url;
  // Until the bridge script is in, its completion navigates.
  state_->navigateNow();
}

void WebView2Host::postToPage(const std::string& json) {
  if (!state_->view || !state_->pageLoaded) {
    // Unlike URLs, waiting messages are all kept, and onPageLoaded sends them in the order they
    // were posted.
    state_->pendingMessages.push_back(json);
    return;
  }
  state_->view->PostWebMessageAsString(win::widen(json).c_str());
}

void WebView2Host::resize(int width, int height) {
  // Stored even when there is no controller yet, so that a size given early is not lost.
  state_->bounds = RECT{0, 0, width, height};
  if (state_->controller) state_->controller->put_Bounds(state_->bounds);
}

}  // namespace vorn
