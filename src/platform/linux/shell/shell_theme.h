// The launcher's own GTK surfaces dressed like the page: the window before the
// page's first paint, and the popups WebKit opens for the page (a select's
// list, tooltips).
#pragma once

#include <gtk/gtk.h>

namespace vorn {

// The canvas the page paints: its colour and its rounded corners.
inline constexpr double kCanvasRed = 0x02 / 255.0;
inline constexpr double kCanvasGreen = 0x08 / 255.0;
inline constexpr double kCanvasBlue = 0x18 / 255.0;
inline constexpr double kCanvasRadius = 12.0;

// GTK style sheet for the popups of the launcher's screen: navy boxes, ice
// text, frost borders and highlights.
const char* shellThemeCss();

// Gives the window the page's canvas (colour and rounded shape) until the page
// paints over it, so the window never shows black or nothing before the first
// frame, and installs shellThemeCss() for the window's screen (once per
// screen). Call after the window's own draw handler is connected.
void applyShellTheme(GtkWindow* window);

}  // namespace vorn
