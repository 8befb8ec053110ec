// Owners of GLib and GObject references: one handle type whose release call
// (unref or free) is a template parameter, so every way out of a scope frees.
#pragma once

#include <gdk/gdk.h>
#include <glib-object.h>

#include <memory>
#include <string>

namespace vorn {

template <auto Release>
struct ReleaseWith {
  template <class T>
  void operator()(T* p) const {
    Release(p);
  }
};

// GHandle<GError, g_error_free>, GHandle<WebKitWebView, g_object_unref>, ...
template <class T, auto Release>
using GHandle = std::unique_ptr<T, ReleaseWith<Release>>;

template <class T>
using GObjectPtr = GHandle<T, g_object_unref>;
using GErrorPtr = GHandle<GError, g_error_free>;
using GCharPtr = GHandle<char, g_free>;
using GUriPtr = GHandle<GUri, g_uri_unref>;
using GVariantPtr = GHandle<GVariant, g_variant_unref>;
using GdkEventPtr = GHandle<GdkEvent, gdk_event_free>;

// The message of a GLib error, or a stand-in when there is none.
inline std::string messageOf(const GErrorPtr& e) {
  return e && e->message ? e->message : "unknown error";
}

}  // namespace vorn
