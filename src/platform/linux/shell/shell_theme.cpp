// The window's canvas and the CSS that dresses WebKit's popups like the page.
#include "platform/linux/shell/shell_theme.h"

#include <cmath>

#include "platform/linux/shell/signal.h"

namespace vorn {

namespace {

// Paints the canvas shape under the web view. The page's canvas covers exactly
// this area once it has painted; outside the corners the window stays clear.
gboolean drawCanvas(GtkWidget* widget, cairo_t* cr, gpointer) {
  const double w = gtk_widget_get_allocated_width(widget);
  const double h = gtk_widget_get_allocated_height(widget);
  const double r = kCanvasRadius;
  cairo_save(cr);
  cairo_new_sub_path(cr);
  cairo_arc(cr, w - r, r, r, -M_PI / 2, 0);
  cairo_arc(cr, w - r, h - r, r, 0, M_PI / 2);
  cairo_arc(cr, r, h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, r, r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgb(cr, kCanvasRed, kCanvasGreen, kCanvasBlue);
  cairo_fill(cr);
  cairo_restore(cr);
  return FALSE;  // the web view draws on top
}

}  // namespace

const char* shellThemeCss() {
  // WebKit shows a select's list in a popup window holding a tree view (a
  // menu in older versions) and the page's tooltips as GTK tooltips. The
  // launcher has no GTK widgets of its own beyond the window and the web
  // view, so these broad selectors reach only those popups.
  return R"css(
window.popup, window.popup.background, frame, frame > border,
scrolledwindow, viewport,
menu, .menu, .context-menu, menu menuitem, .menu menuitem,
tooltip, tooltip.background, tooltip * {
  background-color: #041030;
  background-image: none;
  color: #dbeafe;
  text-shadow: none;
  -gtk-icon-shadow: none;
}
window.popup frame > border, menu, .menu, tooltip, tooltip.background {
  border: 1px solid rgba(124, 182, 255, 0.6);
}
treeview, treeview.view, treeview.view:not(:selected) {
  background-color: #041030;
  color: #dbeafe;
}
treeview.view:hover, treeview.view:selected, treeview.view:selected:focus,
menu menuitem:hover, .menu menuitem:hover, menu menuitem:hover label {
  background-color: #0a2a6b;
  color: #ffffff;
}
scrollbar, scrollbar trough {
  background-color: #041030;
}
scrollbar slider {
  background-color: rgba(124, 182, 255, 0.6);
}
)css";
}

void applyShellTheme(GtkWindow* window) {
  if (!window) return;
  GtkWidget* widget = GTK_WIDGET(window);
  connectSignal(widget, "draw", drawCanvas);

  GdkScreen* screen = gtk_widget_get_screen(widget);
  if (!screen || g_object_get_data(G_OBJECT(screen), "vorn-shell-theme")) return;
  GtkCssProvider* provider = gtk_css_provider_new();
  // A style sheet that fails to parse leaves the system's look: no error to
  // report at run time, and the page still works.
  gtk_css_provider_load_from_data(provider, shellThemeCss(), -1, nullptr);
  gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The screen keeps the provider for the rest of the process.
  g_object_set_data_full(G_OBJECT(screen), "vorn-shell-theme", provider, g_object_unref);
}

}  // namespace vorn
