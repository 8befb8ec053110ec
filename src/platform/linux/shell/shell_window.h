// The launcher's one window: frameless, see-through where the page's rounded
// corners leave it, centred, of a fixed size, dressed like the page until the
// page paints. UI thread only.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace vorn {

class ShellWindow {
 public:
  // Makes the window for app (not shown yet). onDestroyed runs once the
  // window is gone, whoever destroyed it.
  void create(GtkApplication* app, const std::string& title, int width, int height,
              std::function<void()> onDestroyed);
  GtkWindow* get() const { return window_; }

  // Brings the window forward. A pending activation token (from a later
  // start) goes with it, so the desktop lets the window take the focus.
  void present();
  // Brings a minimised window back. Wayland has no request for that, so there
  // the window is hidden and shown again, which maps it afresh.
  void unminimise();
  void minimise();
  void hide();
  void destroy();

  // Keeps the token of the start that asks for the window, for the next present().
  void setActivationToken(std::string token) { activationToken_ = std::move(token); }

 private:
  GtkWindow* window_ = nullptr;
  std::function<void()> onDestroyed_;
  std::string activationToken_;
};

// True when the window's display is a Wayland one.
bool onWayland(GtkWindow* window);

}  // namespace vorn
