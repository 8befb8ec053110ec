// Starting a window move from the page's drag request and the press it kept.
#include "platform/linux/shell/window_drag.h"

#include "platform/linux/shell/signal.h"

namespace vorn {

void WindowDrag::watch(GtkWidget* view) {
  // Remember the primary press a drag would start from; forget it on release.
  connectSignal(
      view, "button-press-event",
      +[](GtkWidget*, GdkEventButton* e, WindowDrag* self) -> gboolean {
        if (e->type != GDK_BUTTON_PRESS || e->button != GDK_BUTTON_PRIMARY) {
          return FALSE;
        }
        self->lastPress_.reset(gdk_event_copy(reinterpret_cast<GdkEvent*>(e)));
        return FALSE;
      },
      this);
  connectSignal(
      view, "button-release-event",
      +[](GtkWidget*, GdkEventButton* e, WindowDrag* self) -> gboolean {
        if (e->button == GDK_BUTTON_PRIMARY) self->lastPress_.reset();
        return FALSE;
      },
      this);
}

void WindowDrag::begin(GtkWindow* window) {
  if (!window || !lastPress_) return;
  const GdkEventButton& press = lastPress_->button;
  gtk_window_begin_move_drag(window, static_cast<gint>(press.button),
                             static_cast<gint>(press.x_root), static_cast<gint>(press.y_root),
                             press.time);
  // The window manager owns the pointer now; its release will not reach us.
  lastPress_.reset();
}

}  // namespace vorn
