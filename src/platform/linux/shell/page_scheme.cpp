// Answering vorn://app/ requests from the compiled-in page files.
#include "platform/linux/shell/page_scheme.h"

#include "platform/linux/shell/glib_handle.h"

namespace vorn {

namespace {

void serveAsset(WebKitURISchemeRequest* request, gpointer data) {
  const auto* assets = static_cast<const PageAssets*>(data);
  const PageAsset* asset = nullptr;
  GUriPtr uri(g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr));
  if (uri && g_strcmp0(g_uri_get_host(uri.get()), kPageHost) == 0 && assets) {
    // g_uri_parse has decoded the path; the table holds plain names.
    asset = assets->find(g_uri_get_path(uri.get()));
  }
  if (!asset) {
    // A failed load, so the page's error handlers (img onerror, fetch) fire.
    GErrorPtr error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s",
                                webkit_uri_scheme_request_get_path(request)));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  // The bytes live in the program image for its whole life; nothing is copied.
  const auto size = static_cast<gint64>(asset->data.size());
  GObjectPtr<GInputStream> stream(
      g_memory_input_stream_new_from_data(asset->data.data(), size, nullptr));
  const std::string type(mimeTypeFor(asset->path));
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  // Also as a header, so the page's fetch() sees the type like an HTTP answer's.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  soup_message_headers_set_content_length(headers, size);
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

std::string pageOrigin() { return std::string(kPageScheme) + "://" + kPageHost + "/"; }

std::string pageStartUri() { return pageOrigin() + std::string(kStartPage); }

void registerPageScheme(WebKitWebContext* context, const PageAssets* assets) {
  // The scheme handler only reads the table; WebKit's data is const-free.
  webkit_web_context_register_uri_scheme(context, kPageScheme, serveAsset,
                                         const_cast<PageAssets*>(assets), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
}

}  // namespace vorn
