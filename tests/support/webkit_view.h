// The launcher's web view as the WebKitGTK tests reach it from the UI thread:
// found among the shell's windows, and closed, which ends the shell.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace vorn::testing {

// The web view of the shell's window, or null while it does not exist yet.
inline WebKitWebView* findWebView() {
  GList* windows = gtk_window_list_toplevels();
  WebKitWebView* view = nullptr;
  for (GList* w = windows; w && !view; w = w->next) {
    if (!GTK_IS_BIN(w->data)) continue;
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(w->data));
    if (child && WEBKIT_IS_WEB_VIEW(child)) view = WEBKIT_WEB_VIEW(child);
  }
  g_list_free(windows);
  return view;
}

// Closes the window holding view; the shell's main loop then ends.
inline void closeWindowOf(WebKitWebView* view) {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  if (GTK_IS_WINDOW(top)) gtk_window_close(GTK_WINDOW(top));
}

}  // namespace vorn::testing
