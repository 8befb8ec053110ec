// Microsoft Edge WebView2's COM interfaces, as far as the launcher uses them,
// declared from Microsoft's public WebView2 reference.
//
// A COM interface is its vtable: every method sits in the slot its place in
// the interface's declaration gives it, whether we call it or not. Methods the
// launcher never calls are declared as placeholders (SLOT) so that the ones it
// does call land in the right slot; tests check the slots of the called ones.
// Interfaces that only ever come from the runtime are not given IIDs; the
// handler interfaces we implement ourselves answer QueryInterface with theirs.
#pragma once

#include <objidl.h>  // IStream
#include <unknwn.h>
#include <windows.h>

namespace vorn::wv2 {

// A vtable slot we never call. The signature does not matter to the layout.
#define VORN_WV2_SLOT(name) virtual HRESULT STDMETHODCALLTYPE name() = 0

// Filled in by the add_ methods to identify a registration. The remove_ methods that would take it
// back are placeholders here, so a handler stays registered for as long as its object lives.
struct EventRegistrationToken {
  INT64 value;
};

// Crosses the COM boundary by value, so the order and the one-byte fields are part of the binary
// interface. Alpha comes first: {255, 16, 32, 48} is opaque #102030.
struct COREWEBVIEW2_COLOR {
  BYTE A;
  BYTE R;
  BYTE G;
  BYTE B;
};

// The fixed int type keeps the argument at 32 bits, as the runtime expects it.
enum COREWEBVIEW2_WEB_RESOURCE_CONTEXT : int {
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL = 0,
};

// Declared ahead because the handlers below name these interfaces before their vtables are
// defined.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2WebMessageReceivedEventArgs;
struct ICoreWebView2WebResourceRequestedEventArgs;
struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2NewWindowRequestedEventArgs;

// ---- handlers (implemented by the launcher) ----

struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
  // Slot 3 here and in each handler below, right after IUnknown's QueryInterface, AddRef and
  // Release (0 to 2). Check errorCode before using environment. The pointer is only lent for the
  // call, so an implementation that keeps it must AddRef it.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode,
                                           ICoreWebView2Environment* environment) = 0;
};
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
  // Answers CreateCoreWebView2Controller. The controller is lent for the call as well; without an
  // AddRef of its own, the launcher would lose the view when Invoke returns.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode,
                                           ICoreWebView2Controller* controller) = 0;
};
struct ICoreWebView2WebMessageReceivedEventHandler : IUnknown {
  // Called when the page posts a message to the host; the text is fetched through args.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};
struct ICoreWebView2WebResourceRequestedEventHandler : IUnknown {
  // Called only for requests that match a filter set with AddWebResourceRequestedFilter;
  // registering the handler alone brings no calls.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2WebResourceRequestedEventArgs* args) = 0;
};
struct ICoreWebView2NavigationStartingEventHandler : IUnknown {
  // Runs before the navigation goes ahead, so this is the place to call put_Cancel.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2NavigationStartingEventArgs* args) = 0;
};
struct ICoreWebView2NewWindowRequestedEventHandler : IUnknown {
  // Unless args is marked as handled, the runtime opens a window of its own for the request.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2NewWindowRequestedEventArgs* args) = 0;
};
struct ICoreWebView2NavigationCompletedEventHandler : IUnknown {
  // The arguments are not read; IUnknown stands in for their interface.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, IUnknown* args) = 0;
};
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler : IUnknown {
  // The id names the script for a later removal, which the launcher cannot ask for because that
  // method is a placeholder.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, LPCWSTR id) = 0;
};

// {4E8A3389-C9D8-4BD2-B6B5-124FEE6CC14D} and so on, in the order above.
inline constexpr GUID kIIDEnvironmentCompletedHandler = {
    0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
// These values must match the runtime's digit for digit. A wrong one compiles, and shows up only
// when QueryInterface is asked for the interface and does not recognise it.
inline constexpr GUID kIIDControllerCompletedHandler = {
    0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
inline constexpr GUID kIIDWebMessageReceivedEventHandler = {
    0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
inline constexpr GUID kIIDWebResourceRequestedEventHandler = {
    0xab00b74c, 0x15f1, 0x4646, {0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71}};
inline constexpr GUID kIIDNavigationStartingEventHandler = {
    0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};
inline constexpr GUID kIIDNewWindowRequestedEventHandler = {
    0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};
inline constexpr GUID kIIDNavigationCompletedEventHandler = {
    0xd33a35bf, 0x1c49, 0x4f98, {0x93, 0xab, 0x00, 0x6e, 0x05, 0x33, 0xfe, 0x1c}};
inline constexpr GUID kIIDAddScriptCompletedHandler = {
    0xb99369f3, 0x9b11, 0x47b5, {0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17}};

// ---- objects (implemented by the runtime) ----

struct ICoreWebView2WebResourceResponse : IUnknown {
  // The launcher calls none of these: it gets a finished response from CreateWebResourceResponse
  // and passes the pointer on to put_Response.
  VORN_WV2_SLOT(get_Content);
  VORN_WV2_SLOT(put_Content);
  VORN_WV2_SLOT(get_Headers);
  VORN_WV2_SLOT(get_StatusCode);
  VORN_WV2_SLOT(put_StatusCode);
  VORN_WV2_SLOT(get_ReasonPhrase);
  VORN_WV2_SLOT(put_ReasonPhrase);
};

struct ICoreWebView2WebResourceRequest : IUnknown {
  // Here and in the other methods with an LPWSTR* result, the runtime allocates the string and the
  // caller frees it with CoTaskMemFree.
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  VORN_WV2_SLOT(put_Uri);
  // Slot 5: IUnknown takes 0 to 2, get_Uri 3 and put_Uri 4. Dropping the put_Uri placeholder would
  // make this call land there instead.
  virtual HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) = 0;
  VORN_WV2_SLOT(put_Method);
  VORN_WV2_SLOT(get_Content);
  VORN_WV2_SLOT(put_Content);
  VORN_WV2_SLOT(get_Headers);
};

struct ICoreWebView2WebResourceRequestedEventArgs : IUnknown {
  // The returned request carries a reference that the caller must Release.
  virtual HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) = 0;
  VORN_WV2_SLOT(get_Response);
  // Has to be called before the handler's Invoke returns, since GetDeferral, the way to answer
  // later, is only a placeholder.
  virtual HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) = 0;
  VORN_WV2_SLOT(GetDeferral);
  VORN_WV2_SLOT(get_ResourceContext);
};

struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
  VORN_WV2_SLOT(get_Source);
  VORN_WV2_SLOT(get_WebMessageAsJson);
  // Succeeds only when the page posted a string; for other values it returns an error, so check
  // the result before reading message.
  virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* message) = 0;
};

struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  VORN_WV2_SLOT(get_IsUserInitiated);
  VORN_WV2_SLOT(get_IsRedirected);
  VORN_WV2_SLOT(get_RequestHeaders);
  VORN_WV2_SLOT(get_Cancel);
  // Slot 8. TRUE stops the navigation, and only has an effect while the handler is running.
  virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
  VORN_WV2_SLOT(get_NavigationId);
};

struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  // In this interface the put_ methods come before their get_ partners, unlike in the settings
  // below. The order is the runtime's, so sorting them would send calls to the wrong slot.
  VORN_WV2_SLOT(put_NewWindow);
  VORN_WV2_SLOT(get_NewWindow);
  // Slot 6. TRUE tells the runtime that the launcher has dealt with the request, so no window is
  // opened.
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
  VORN_WV2_SLOT(get_Handled);
  VORN_WV2_SLOT(get_IsUserInitiated);
  VORN_WV2_SLOT(GetDeferral);
  VORN_WV2_SLOT(get_WindowFeatures);
};

// Getters and setters alternate from slot 3, so the called setters sit in the even slots 4 to 18.
// Changed settings apply from the next navigation, so they are best set before the first one.
struct ICoreWebView2Settings : IUnknown {
  VORN_WV2_SLOT(get_IsScriptEnabled);
  virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL enabled) = 0;
  VORN_WV2_SLOT(get_IsWebMessageEnabled);
  // Governs messages in both directions: with FALSE, neither the page's posts nor
  // PostWebMessageAsString get through.
  virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL enabled) = 0;
  VORN_WV2_SLOT(get_AreDefaultScriptDialogsEnabled);
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL enabled) = 0;
  VORN_WV2_SLOT(get_IsStatusBarEnabled);
  virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL enabled) = 0;
  VORN_WV2_SLOT(get_AreDevToolsEnabled);
  virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL enabled) = 0;
  VORN_WV2_SLOT(get_AreDefaultContextMenusEnabled);
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL enabled) = 0;
  VORN_WV2_SLOT(get_AreHostObjectsAllowed);
  // Concerns native objects exposed to page scripts, not the string messages, which have their own
  // setting above.
  virtual HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL allowed) = 0;
  VORN_WV2_SLOT(get_IsZoomControlEnabled);
  virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL enabled) = 0;
  // Never called, yet needed: these two fill slots 19 and 20, and the derived interfaces below
  // continue from 21.
  VORN_WV2_SLOT(get_IsBuiltInErrorPageEnabled);
  VORN_WV2_SLOT(put_IsBuiltInErrorPageEnabled);
};

// Later additions, asked for with QueryInterface: the user agent (2), then
// the browser's own shortcut keys such as reload, find and print (3).
struct ICoreWebView2Settings2 : ICoreWebView2Settings {
  // Slots 21 and 22, declared so that the next interface starts at 23.
  VORN_WV2_SLOT(get_UserAgent);
  VORN_WV2_SLOT(put_UserAgent);
};
struct ICoreWebView2Settings3 : ICoreWebView2Settings2 {
  VORN_WV2_SLOT(get_AreBrowserAcceleratorKeysEnabled);
  // Slot 24. Call it only through a pointer obtained with kIIDSettings3; casting a plain settings
  // pointer would, on a runtime without this interface, call past the end of its vtable.
  virtual HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL enabled) = 0;
};
// {FDB5AB74-AF33-4854-84F0-0A631DEB5EBA}
inline constexpr GUID kIIDSettings3 = {
    0xfdb5ab74, 0xaf33, 0x4854, {0x84, 0xf0, 0x0a, 0x63, 0x1d, 0xeb, 0x5e, 0xba}};

// The called methods are spread from slot 3 to slot 57, so a single missing or doubled placeholder
// shifts every call after it. The compiler cannot notice, as the signatures still fit.
struct ICoreWebView2 : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;
  VORN_WV2_SLOT(get_Source);
  // Returns once the navigation has been started, not when the page has loaded. Handlers, filters
  // and start scripts should be in place before it, or the first page misses them.
  virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
  VORN_WV2_SLOT(NavigateToString);
  // Slot 7. The runtime holds its own reference to the handler, so the caller may release its one
  // after registering.
  virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(
      ICoreWebView2NavigationStartingEventHandler* handler, EventRegistrationToken* token) = 0;
  VORN_WV2_SLOT(remove_NavigationStarting);
  VORN_WV2_SLOT(add_ContentLoading);
  VORN_WV2_SLOT(remove_ContentLoading);
  VORN_WV2_SLOT(add_SourceChanged);
  VORN_WV2_SLOT(remove_SourceChanged);
  VORN_WV2_SLOT(add_HistoryChanged);
  VORN_WV2_SLOT(remove_HistoryChanged);
  // Slot 15. Its handler is also called for navigations that failed, so a call does not by itself
  // mean the page is shown.
  virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(
      ICoreWebView2NavigationCompletedEventHandler* handler, EventRegistrationToken* token) = 0;
  VORN_WV2_SLOT(remove_NavigationCompleted);
  VORN_WV2_SLOT(add_FrameNavigationStarting);
  VORN_WV2_SLOT(remove_FrameNavigationStarting);
  VORN_WV2_SLOT(add_FrameNavigationCompleted);
  VORN_WV2_SLOT(remove_FrameNavigationCompleted);
  VORN_WV2_SLOT(add_ScriptDialogOpening);
  VORN_WV2_SLOT(remove_ScriptDialogOpening);
  VORN_WV2_SLOT(add_PermissionRequested);
  VORN_WV2_SLOT(remove_PermissionRequested);
  VORN_WV2_SLOT(add_ProcessFailed);
  VORN_WV2_SLOT(remove_ProcessFailed);
  // Slot 27. The script runs in documents created from then on, before their own scripts; a page
  // already loaded is not affected.
  virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR javaScript,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) = 0;
  VORN_WV2_SLOT(RemoveScriptToExecuteOnDocumentCreated);
  VORN_WV2_SLOT(ExecuteScript);
  VORN_WV2_SLOT(CapturePreview);
  VORN_WV2_SLOT(Reload);
  VORN_WV2_SLOT(PostWebMessageAsJson);
  // Slot 33, directly after PostWebMessageAsJson, which takes the same kind of argument. Being one
  // slot off would have the text parsed as JSON instead of delivered as a plain string.
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR message) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(
      ICoreWebView2WebMessageReceivedEventHandler* handler, EventRegistrationToken* token) = 0;
  VORN_WV2_SLOT(remove_WebMessageReceived);
  VORN_WV2_SLOT(CallDevToolsProtocolMethod);
  VORN_WV2_SLOT(get_BrowserProcessId);
  VORN_WV2_SLOT(get_CanGoBack);
  VORN_WV2_SLOT(get_CanGoForward);
  VORN_WV2_SLOT(GoBack);
  VORN_WV2_SLOT(GoForward);
  VORN_WV2_SLOT(GetDevToolsProtocolEventReceiver);
  VORN_WV2_SLOT(Stop);
  // Slot 44, for windows the page asks for, such as through window.open.
  virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(
      ICoreWebView2NewWindowRequestedEventHandler* handler, EventRegistrationToken* token) = 0;
  VORN_WV2_SLOT(remove_NewWindowRequested);
  VORN_WV2_SLOT(add_DocumentTitleChanged);
  VORN_WV2_SLOT(remove_DocumentTitleChanged);
  VORN_WV2_SLOT(get_DocumentTitle);
  VORN_WV2_SLOT(AddHostObjectToScript);
  VORN_WV2_SLOT(RemoveHostObjectFromScript);
  VORN_WV2_SLOT(OpenDevToolsWindow);
  VORN_WV2_SLOT(add_ContainsFullScreenElementChanged);
  VORN_WV2_SLOT(remove_ContainsFullScreenElementChanged);
  VORN_WV2_SLOT(get_ContainsFullScreenElement);
  // Slot 55. Needs the filter call below to have any effect.
  virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
      ICoreWebView2WebResourceRequestedEventHandler* handler, EventRegistrationToken* token) = 0;
  VORN_WV2_SLOT(remove_WebResourceRequested);
  // Slot 57. The uri may contain wildcards, and the context narrows the match by kind of resource;
  // ALL leaves the uri as the only condition.
  virtual HRESULT STDMETHODCALLTYPE
  AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT resourceContext) = 0;
  VORN_WV2_SLOT(RemoveWebResourceRequestedFilter);
  VORN_WV2_SLOT(add_WindowCloseRequested);
  VORN_WV2_SLOT(remove_WindowCloseRequested);
};

struct ICoreWebView2Controller : IUnknown {
  VORN_WV2_SLOT(get_IsVisible);
  virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) = 0;
  VORN_WV2_SLOT(get_Bounds);
  // Slot 6, with the RECT passed by value. The rectangle is relative to the parent window, and the
  // view does not follow the parent's size by itself, so this is called again after each resize.
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
  VORN_WV2_SLOT(get_ZoomFactor);
  VORN_WV2_SLOT(put_ZoomFactor);
  VORN_WV2_SLOT(add_ZoomFactorChanged);
  VORN_WV2_SLOT(remove_ZoomFactorChanged);
  VORN_WV2_SLOT(SetBoundsAndZoomFactor);
  VORN_WV2_SLOT(MoveFocus);
  VORN_WV2_SLOT(add_MoveFocusRequested);
  VORN_WV2_SLOT(remove_MoveFocusRequested);
  VORN_WV2_SLOT(add_GotFocus);
  VORN_WV2_SLOT(remove_GotFocus);
  VORN_WV2_SLOT(add_LostFocus);
  VORN_WV2_SLOT(remove_LostFocus);
  VORN_WV2_SLOT(add_AcceleratorKeyPressed);
  VORN_WV2_SLOT(remove_AcceleratorKeyPressed);
  VORN_WV2_SLOT(get_ParentWindow);
  VORN_WV2_SLOT(put_ParentWindow);
  VORN_WV2_SLOT(NotifyParentWindowPositionChanged);
  // Slot 24. Shuts the view down; merely releasing the pointers leaves that to the last reference.
  // Web view calls after it fail.
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
  // Slot 25. The way from the controller to the page's interface; the pointer comes with a
  // reference to Release.
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webView) = 0;
};

// Adds the page's backdrop colour; asked for with QueryInterface, as runtimes
// older than its introduction lack it.
struct ICoreWebView2Controller2 : ICoreWebView2Controller {
  VORN_WV2_SLOT(get_DefaultBackgroundColor);
  // Slot 27: the base interface ends at 25 and the getter takes 26. Only valid on a pointer
  // obtained with kIIDController2.
  virtual HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) = 0;
};
// {C979903E-D4CA-4228-92EB-47EE3FA96EAB}
inline constexpr GUID kIIDController2 = {
    0xc979903e, 0xd4ca, 0x4228, {0x92, 0xeb, 0x47, 0xee, 0x3f, 0xa9, 0x6e, 0xab}};

struct ICoreWebView2Environment : IUnknown {
  // Returns before the controller exists; the outcome arrives through the handler. The call and
  // its callback belong to one thread, which must pump messages or the handler is never called.
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parentWindow, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
  // Slot 4. Builds the answer for a WebResourceRequested handler. The runtime reads the body from
  // content, so the stream must be positioned at the start of the data; the caller releases the
  // response after passing it on.
  virtual HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int statusCode, LPCWSTR reasonPhrase, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** response) = 0;
  VORN_WV2_SLOT(get_BrowserVersionString);
  VORN_WV2_SLOT(add_NewBrowserVersionAvailable);
  VORN_WV2_SLOT(remove_NewBrowserVersionAvailable);
};

#undef VORN_WV2_SLOT

// The runtime's documented entry point (WebView2Loader.dll).
using CreateEnvironmentWithOptionsFn = HRESULT(STDAPICALLTYPE*)(
    LPCWSTR browserExecutableFolder, LPCWSTR userDataFolder, IUnknown* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

// The installed runtime's own entry point (EmbeddedBrowserWebView.dll), which
// the loader above calls once it has found the runtime: whether to join a
// browser process already running for the user data folder, the kind of
// runtime (0: installed), then the same folder, options and handler.
using CreateEnvironmentInternalFn =
    HRESULT(STDAPICALLTYPE*)(bool checkRunningInstance, int runtimeType, LPCWSTR userDataFolder,
                             IUnknown* environmentOptions,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

}  // namespace vorn::wv2
