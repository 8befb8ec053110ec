// The web view that shows the launcher's page and nothing else: no browser
// keys, menus, printing, history or navigation away from the page.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/common/page_assets.h"

namespace vorn {

// Keys that would make the view act like a browser (reload, zoom, find, print,
// history, developer tools, caret browsing, full screen). Editing keys stay.
bool isBrowserShortcut(guint key, GdkModifierType state);

// Swallows isBrowserShortcut() keys before they reach the window's content.
void blockBrowserShortcuts(GtkWindow* window);

// A view with an ephemeral context that serves the page's scheme from assets,
// the given content manager (the page bridge's), a clear background (the
// canvas colour on a screen without a compositor), and the
// policies above. The caller owns the floating reference (a container takes it).
WebKitWebView* newPageView(const PageAssets* assets, WebKitUserContentManager* content);

}  // namespace vorn
