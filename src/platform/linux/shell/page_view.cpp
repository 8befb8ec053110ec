// The WebKitGTK view of the page and the rules that keep it to the page.
#include "platform/linux/shell/page_view.h"

#include <gdk/gdkkeysyms.h>

#include <string>

#include "platform/linux/shell/glib_handle.h"
#include "platform/linux/shell/page_scheme.h"
#include "platform/linux/shell/shell_theme.h"
#include "platform/linux/shell/signal.h"

namespace vorn {

bool isBrowserShortcut(guint key, GdkModifierType state) {
  const bool ctrl = state & GDK_CONTROL_MASK;
  const bool alt = state & GDK_MOD1_MASK;
  switch (key) {
    case GDK_KEY_F5:
    case GDK_KEY_F7:
    case GDK_KEY_F11:
    case GDK_KEY_F12:
    case GDK_KEY_Back:
    case GDK_KEY_Forward:
    case GDK_KEY_Refresh:
    case GDK_KEY_ZoomIn:
    case GDK_KEY_ZoomOut:
    case GDK_KEY_Print:
      return true;
    case GDK_KEY_Left:
    case GDK_KEY_Right:
    case GDK_KEY_Home:
      return alt;
    default:
      break;
  }
  if (!ctrl) return false;
  switch (gdk_keyval_to_lower(key)) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_minus:
    case GDK_KEY_0:
    case GDK_KEY_KP_Add:
    case GDK_KEY_KP_Subtract:
    case GDK_KEY_KP_0:
    case GDK_KEY_r:
    case GDK_KEY_p:
    case GDK_KEY_s:
    case GDK_KEY_o:
    case GDK_KEY_u:
    case GDK_KEY_f:
    case GDK_KEY_g:
    case GDK_KEY_n:
    case GDK_KEY_t:
    case GDK_KEY_l:
    case GDK_KEY_d:
    case GDK_KEY_h:
    case GDK_KEY_i:
    case GDK_KEY_j:
    case GDK_KEY_k:
      return true;
    case GDK_KEY_c:
      return state & GDK_SHIFT_MASK;  // Ctrl+Shift+C inspects; Ctrl+C copies
    default:
      return false;
  }
}

void blockBrowserShortcuts(GtkWindow* window) {
  connectSignal(
      window, "key-press-event", +[](GtkWidget*, GdkEventKey* e, void*) -> gboolean {
        return isBrowserShortcut(e->keyval, static_cast<GdkModifierType>(e->state));
      });
}

namespace {

// The view shows the embedded page only: links elsewhere and new windows go
// nowhere (the page opens web links through the launcher's browser call).
gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                      void*) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri &&
      std::string(uri).rfind(pageOrigin(), 0) == 0) {
    return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Clear where a compositor can show the desktop through the window. Without
// one, clear pixels reach the screen as black, and the view paints its
// background over the window's canvas before the page's first frame: there it
// takes the canvas colour instead.
void matchBackgroundToScreen(WebKitWebView* view) {
  GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(view));
  const bool composited = screen && gdk_screen_is_composited(screen);
  GdkRGBA background{0, 0, 0, 0};
  if (!composited) background = GdkRGBA{kCanvasRed, kCanvasGreen, kCanvasBlue, 1};
  webkit_web_view_set_background_color(view, &background);
}

}  // namespace

WebKitWebView* newPageView(const PageAssets* assets, WebKitUserContentManager* content) {
  // Ephemeral: the page keeps no state, so nothing is written to disk.
  GObjectPtr<WebKitWebContext> context(webkit_web_context_new_ephemeral());
  webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  registerPageScheme(context.get(), assets);

  GObjectPtr<WebKitSettings> settings(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings.get(), FALSE);
  webkit_settings_set_enable_caret_browsing(settings.get(), FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(), FALSE);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                            "user-content-manager", content, "settings",
                                            settings.get(), nullptr));
  matchBackgroundToScreen(view);
  g_signal_connect_object(gtk_widget_get_screen(GTK_WIDGET(view)), "composited-changed",
                          G_CALLBACK(matchBackgroundToScreen), view, G_CONNECT_SWAPPED);

  // No context menu, no printing.
  connectSignal(
      view, "context-menu",
      +[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, void*) -> gboolean {
        return TRUE;
      });
  connectSignal(
      view, "print",
      +[](WebKitWebView*, WebKitPrintOperation*, void*) -> gboolean { return TRUE; });
  connectSignal(view, "decide-policy", decidePolicy);
  // Zoom stays with pinch gestures only: Ctrl+wheel never reaches the view.
  connectSignal(
      view, "scroll-event", +[](GtkWidget*, GdkEventScroll* e, void*) -> gboolean {
        return (e->state & GDK_CONTROL_MASK) != 0;
      });
  // The mouse's history buttons do nothing.
  connectSignal(
      view, "button-press-event", +[](GtkWidget*, GdkEventButton* e, void*) -> gboolean {
        return e->button == 8 || e->button == 9;
      });
  return view;
}

}  // namespace vorn
