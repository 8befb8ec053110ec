// Moving the frameless window by the page: the view's primary press is kept
// until the page asks for a drag (its --app-region marker), and the window
// manager then moves the window from that press.
#pragma once

#include <gtk/gtk.h>

#include "platform/linux/shell/glib_handle.h"

namespace vorn {

class WindowDrag {
 public:
  // Watches view's presses and releases; the object must outlive the view.
  void watch(GtkWidget* view);
  // Starts moving window from the press the drag began with, if it is still held.
  void begin(GtkWindow* window);
  // Forgets the press (the window is going away).
  void reset() { lastPress_.reset(); }

 private:
  GdkEventPtr lastPress_;  // the primary press a drag would start from
};

}  // namespace vorn
