// The launcher's frameless window: showing, hiding, minimising and bringing
// it back on X11 and Wayland.
#include "platform/linux/shell/shell_window.h"

#include <gdk/gdkwayland.h>

#include <utility>

#include "platform/linux/shell/shell_theme.h"
#include "platform/linux/shell/signal.h"

namespace vorn {

bool onWayland(GtkWindow* window) {
  return window && GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window)));
}

void ShellWindow::create(GtkApplication* app, const std::string& title, int width, int height,
                         std::function<void()> onDestroyed) {
  if (window_) return;
  onDestroyed_ = std::move(onDestroyed);
  GtkWidget* win = gtk_application_window_new(app);
  window_ = GTK_WINDOW(win);
  gtk_window_set_title(window_, title.c_str());
  gtk_window_set_decorated(window_, FALSE);
  gtk_window_set_resizable(window_, FALSE);
  gtk_window_set_default_size(window_, width, height);
  gtk_window_set_position(window_, GTK_WIN_POS_CENTER);

  // A see-through face: RGBA visual and a window that paints nothing itself.
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(win))) {
    gtk_widget_set_visual(win, rgba);
  }
  gtk_widget_set_app_paintable(win, TRUE);
  connectSignal(
      win, "draw", +[](GtkWidget*, cairo_t* cr, void*) -> gboolean {
        cairo_set_source_rgba(cr, 0, 0, 0, 0);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
        return FALSE;
      });
  connectSignal(
      win, "destroy",
      +[](GtkWidget*, ShellWindow* self) {
        self->window_ = nullptr;
        if (self->onDestroyed_) self->onDestroyed_();
      },
      this);
  applyShellTheme(window_);  // canvas colour before the first paint; themed popups
}

void ShellWindow::present() {
  if (!window_) return;
  if (!activationToken_.empty() && onWayland(window_)) {
    // GTK activates the window with the display's startup id when it has one,
    // and spends it; otherwise it asks for a token of its own, which the
    // compositor may refuse to a window the user did not just touch.
    gdk_wayland_display_set_startup_notification_id(gtk_widget_get_display(GTK_WIDGET(window_)),
                                                    activationToken_.c_str());
  }
  activationToken_.clear();
  gtk_window_present(window_);
}

void ShellWindow::unminimise() {
  if (!window_) return;
  if (onWayland(window_)) {
    if (gtk_widget_get_visible(GTK_WIDGET(window_))) {
      gtk_widget_hide(GTK_WIDGET(window_));
      gtk_widget_show(GTK_WIDGET(window_));
    }
    return;
  }
  gtk_window_deiconify(window_);
}

void ShellWindow::minimise() {
  if (window_) gtk_window_iconify(window_);
}

void ShellWindow::hide() {
  if (window_) gtk_widget_hide(GTK_WIDGET(window_));
}

void ShellWindow::destroy() {
  if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
}

}  // namespace vorn
