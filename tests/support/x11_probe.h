// Reads what a test needs to know about the windows on an X display.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vorn::testing {

struct ProbedWindow {
  Window id = 0;
  std::string netName;  // _NET_WM_NAME
  std::string wmName;   // WM_NAME
  bool viewable = false;
};

// Accepts a property of whatever type, so UTF8_STRING and STRING titles both work; the result is
// empty when the property is absent or its items are not 8 bits wide.
inline std::string probeText(Display* d, Window w, Atom prop) {
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  std::string out;
  // The length 4096 counts 32-bit units, so at most 16384 bytes of text are read.
  if (XGetWindowProperty(d, w, prop, 0, 4096, False, AnyPropertyType, &type, &format, &n, &after,
                         &data) == Success &&
      data) {
    if (format == 8) out.assign(reinterpret_cast<char*>(data), n);
    XFree(data);
  }
  return out;
}

// The top-level windows (children of the root) whose _NET_WM_PID is pid.
inline std::vector<ProbedWindow> windowsOf(Display* d, uint32_t pid) {
  std::vector<ProbedWindow> out;
  Window root, parent, *kids = nullptr;
  unsigned n = 0;
  // Children come in stacking order, bottom first, and the result keeps that order.
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &kids, &n)) return out;
  Atom pidAtom = XInternAtom(d, "_NET_WM_PID", False);
  Atom netName = XInternAtom(d, "_NET_WM_NAME", False);
  for (unsigned i = 0; i < n; ++i) {
    Atom type;
    int format;
    unsigned long cnt, after;
    unsigned char* data = nullptr;
    bool match = false;
    if (XGetWindowProperty(d, kids[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &cnt,
                           &after, &data) == Success &&
        data) {
      // Xlib hands over format 32 items as C longs, 8 bytes each on 64-bit Linux, hence the read
      // as unsigned long before narrowing; cnt is 0 when the property is not a CARDINAL.
      match = cnt == 1 && static_cast<uint32_t>(*reinterpret_cast<unsigned long*>(data)) == pid;
      XFree(data);
    }
    if (!match) continue;
    XWindowAttributes a;
    ProbedWindow w;
    w.id = kids[i];
    // An unmapped window is still listed, with viewable false.
    w.viewable = XGetWindowAttributes(d, kids[i], &a) && a.map_state == IsViewable;
    w.netName = probeText(d, kids[i], netName);
    w.wmName = probeText(d, kids[i], XA_WM_NAME);
    out.push_back(w);
  }
  if (kids) XFree(kids);
  return out;
}

}  // namespace vorn::testing
