/* The start-up peer: the least a GTK + WebKitGTK program does to show a page.
 * One 960 x 540 window holding a web view that loads a blank page served from
 * a custom URI scheme out of memory, as the launcher serves its own page. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

/* A blank page. Its colour lets the probe tell the page's first frame from
 * the toolkit's background. */
static const char kPage[] = "<!doctype html><html style=\"background:#1e3a5a\"><body></body></html>";

static void serve(WebKitURISchemeRequest *request, gpointer data) {
  (void)data;
  GInputStream *stream = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, NULL);
  webkit_uri_scheme_request_finish(request, stream, sizeof kPage - 1, "text/html");
  g_object_unref(stream);
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "startup peer");
  gtk_window_set_default_size(GTK_WINDOW(window), 960, 540);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  WebKitWebContext *context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context, "vorn", serve, NULL, NULL);
  GtkWidget *view = g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, NULL);
  g_object_unref(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "vorn://app/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
