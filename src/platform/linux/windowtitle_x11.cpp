// The title keeper's pass on X11: finding the game's windows through
// _NET_WM_PID and setting their titles, with X errors of vanished windows
// ignored.
#include "platform/linux/windowtitle_x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <climits>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

namespace vorn {

namespace {

// ---- X errors ----
// Windows vanish between listing and reading them; the errors that follow are
// expected and ignored on the keepers' connections. The handler is global in
// Xlib, so errors of any other connection (the toolkit's) go on to the handler
// that was installed before.

std::mutex gErrMu;
std::vector<Display*> gOwnDisplays;
XErrorHandler gPrevHandler = nullptr;
bool gHandlerInstalled = false;

int onXError(Display* d, XErrorEvent* e) {
  XErrorHandler prev;
  {
    std::lock_guard l(gErrMu);
    if (std::find(gOwnDisplays.begin(), gOwnDisplays.end(), d) != gOwnDisplays.end()) return 0;
    prev = gPrevHandler;
  }
  return prev ? prev(d, e) : 0;
}

void registerDisplay(Display* d) {
  std::lock_guard l(gErrMu);
  gOwnDisplays.push_back(d);
  if (!gHandlerInstalled) {
    gPrevHandler = XSetErrorHandler(onXError);
    gHandlerInstalled = true;
  }
}

void unregisterDisplay(Display* d) {
  std::lock_guard l(gErrMu);
  gOwnDisplays.erase(std::remove(gOwnDisplays.begin(), gOwnDisplays.end(), d), gOwnDisplays.end());
}

struct XFreeDeleter {
  void operator()(void* p) const {
    if (p) XFree(p);
  }
};
template <class T>
using XPtr = std::unique_ptr<T, XFreeDeleter>;

// A property's raw value; empty optional-like result when it is absent.
struct Prop {
  bool present = false;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  XPtr<unsigned char> data;
};

Prop getProp(Display* d, Window w, Atom name, Atom type, long maxLongs) {
  Prop p;
  Atom actualType = None;
  int actualFormat = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  int rc = XGetWindowProperty(d, w, name, 0, maxLongs, False, type, &actualType, &actualFormat, &n,
                              &after, &data);
  p.data.reset(data);
  if (rc != Success || actualType == None) return p;
  p.present = true;
  p.type = actualType;
  p.format = actualFormat;
  p.count = n;
  return p;
}

std::vector<Window> children(Display* d, Window w) {
  Window root = 0, parent = 0, *kids = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return {};
  XPtr<Window> own(kids);
  return kids ? std::vector<Window>(kids, kids + n) : std::vector<Window>{};
}

std::string latin1ToUtf8(const unsigned char* s, unsigned long n) {
  std::string out;
  for (unsigned long i = 0; i < n; ++i) {
    unsigned char c = s[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

constexpr long kTitleLongs = 16384;  // 64 KiB of title is plenty

}  // namespace

struct X11TitleKeeper::Conn {
  Display* d = nullptr;
  Atom netWmPid = None, netWmName = None, utf8String = None, wmState = None;

  bool hasWmState(Window w) { return getProp(d, w, wmState, AnyPropertyType, 0).present; }

  // The client window for a top-level: the window itself when it is managed
  // or unmanaged, else the managed window below a window manager's frame.
  Window clientOf(Window top) {
    if (hasWmState(top)) return top;
    std::deque<std::pair<Window, int>> queue;
    for (Window c : children(d, top)) queue.emplace_back(c, 1);
    while (!queue.empty()) {
      auto [w, depth] = queue.front();
      queue.pop_front();
      if (hasWmState(w)) return w;
      if (depth < 3) {
        for (Window c : children(d, w)) queue.emplace_back(c, depth + 1);
      }
    }
    return top;
  }

  bool ownedBy(Window w, uint32_t pid) {
    Prop p = getProp(d, w, netWmPid, XA_CARDINAL, 1);
    if (!p.present || p.format != 32 || p.count < 1 || !p.data) return false;
    // Format-32 data comes as longs on the client side.
    auto owner = static_cast<uint32_t>(*reinterpret_cast<unsigned long*>(p.data.get()));
    return owner == pid;
  }

  bool viewable(Window w) {
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(d, w, &attrs)) return false;
    return attrs.map_state == IsViewable;
  }

  // A window manager unmaps a minimised window and marks it IconicState in
  // WM_STATE; it is still one of the game's shown windows.
  bool iconic(Window w) {
    constexpr unsigned long kIconicState = 3;
    Prop p = getProp(d, w, wmState, wmState, 2);
    if (!p.present || p.format != 32 || p.count < 1 || !p.data) return false;
    return *reinterpret_cast<unsigned long*>(p.data.get()) == kIconicState;
  }

  std::string title(Window w) {
    Prop p = getProp(d, w, netWmName, utf8String, kTitleLongs);
    if (p.present && p.type == utf8String && p.format == 8 && p.data) {
      return std::string(reinterpret_cast<char*>(p.data.get()), p.count);
    }
    p = getProp(d, w, XA_WM_NAME, AnyPropertyType, kTitleLongs);
    if (!p.present || p.format != 8 || !p.data) return {};
    if (p.type == XA_STRING) return latin1ToUtf8(p.data.get(), p.count);
    return std::string(reinterpret_cast<char*>(p.data.get()), p.count);
  }

  void setTitle(Window w, const std::string& t) {
    auto bytes = reinterpret_cast<const unsigned char*>(t.data());
    int n = static_cast<int>(t.size());
    XChangeProperty(d, w, netWmName, utf8String, 8, PropModeReplace, bytes, n);
    bool ascii = std::all_of(t.begin(), t.end(), [](char c) { return (c & 0x80) == 0; });
    XChangeProperty(d, w, XA_WM_NAME, ascii ? XA_STRING : utf8String, 8, PropModeReplace, bytes, n);
  }
};

X11TitleKeeper::X11TitleKeeper(std::string displayName) : displayName_(std::move(displayName)) {}

X11TitleKeeper::~X11TitleKeeper() {
  if (conn_) {
    Display* d = conn_->d;
    XCloseDisplay(d);
    unregisterDisplay(d);
    delete conn_;
  }
}

void X11TitleKeeper::setGameWindowTitle(uint32_t pid, const std::string& title) {
  std::lock_guard lock(m_);
  if (!tried_) {
    tried_ = true;
    // No X server (a Wayland session without X11, no DISPLAY): passes do nothing.
    Display* d = XOpenDisplay(displayName_.empty() ? nullptr : displayName_.c_str());
    if (!d) return;
    registerDisplay(d);
    conn_ = new Conn;
    conn_->d = d;
    conn_->netWmPid = XInternAtom(d, "_NET_WM_PID", False);
    conn_->netWmName = XInternAtom(d, "_NET_WM_NAME", False);
    conn_->utf8String = XInternAtom(d, "UTF8_STRING", False);
    conn_->wmState = XInternAtom(d, "WM_STATE", False);
  }
  if (!conn_) return;
  Conn& c = *conn_;
  for (Window top : children(c.d, DefaultRootWindow(c.d))) {
    Window w = c.clientOf(top);
    if (!c.ownedBy(w, pid) || !(c.viewable(w) || c.iconic(w))) continue;
    if (c.title(w) != title) c.setTitle(w, title);
  }
  // Sends the changes and collects the errors of this pass before the next.
  XSync(c.d, False);
}

}  // namespace vorn
