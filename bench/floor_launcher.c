/* The floor for the benchmarks: the least a GTK program needs to show the same page
 * the same way as velto-gorvane (one maximised 1280x800 window, a web context with a
 * persistent data folder and cookie store, the test certificate trusted, and one
 * secure, CORS-enabled custom scheme that reads each request's body and answers with a
 * constant).
 * Whatever the program costs beyond this is its own.
 *
 *   floor_launcher URL CERT.pem
 */
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char kReply[] = "\"1.0.0\"";

/* Holds the whole request body, as any channel must before it can parse it. */
static void read_body(WebKitURISchemeRequest *request) {
  GInputStream *body = webkit_uri_scheme_request_get_http_body(request);
  if (!body) return;
  GByteArray *bytes = g_byte_array_new();
  guint8 buffer[65536];
  gssize n;
  while ((n = g_input_stream_read(body, buffer, sizeof buffer, NULL, NULL)) > 0) {
    g_byte_array_append(bytes, buffer, (guint)n);
  }
  g_byte_array_unref(bytes);
  g_object_unref(body);
}

/* Answers like a page-command channel would: the body is read, and the engine-set Origin
 * is echoed back so the page may read the reply. */
static void on_floor_request(WebKitURISchemeRequest *request, gpointer unused) {
  (void)unused;
  read_body(request);
  SoupMessageHeaders *in = webkit_uri_scheme_request_get_http_headers(request);
  const char *origin = in ? soup_message_headers_get_one(in, "Origin") : NULL;
  GInputStream *stream =
      g_memory_input_stream_new_from_data(kReply, sizeof kReply - 1, NULL);
  WebKitURISchemeResponse *response =
      webkit_uri_scheme_response_new(stream, sizeof kReply - 1);
  webkit_uri_scheme_response_set_status(response, 200, NULL);
  webkit_uri_scheme_response_set_content_type(response, "application/json");
  SoupMessageHeaders *out = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(out, "Content-Type", "application/json");
  if (origin) soup_message_headers_append(out, "Access-Control-Allow-Origin", origin);
  webkit_uri_scheme_response_set_http_headers(response, out);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

static char *user_folder(const char *variable, const char *under_home, const char *name) {
  const char *value = g_getenv(variable);
  if (value && *value) return g_build_filename(value, name, NULL);
  return g_build_filename(g_get_home_dir(), under_home, name, NULL);
}

int main(int argc, char **argv) {
  if (argc != 3) {
    g_printerr("usage: floor_launcher URL CERT.pem\n");
    return 2;
  }
  if (!g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER")) g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", TRUE);
  if (!g_getenv("WEBKIT_DISABLE_COMPOSITING_MODE")) g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", TRUE);
  gtk_init(&argc, &argv);

  char *data = user_folder("XDG_DATA_HOME", ".local/share", "velto-floor");
  char *cache = user_folder("XDG_CACHE_HOME", ".cache", "velto-floor");
  g_mkdir_with_parents(data, 0700);
  WebKitWebsiteDataManager *manager = webkit_website_data_manager_new(
      "base-data-directory", data, "base-cache-directory", cache, NULL);
  WebKitWebContext *context = webkit_web_context_new_with_website_data_manager(manager);
  char *cookies = g_build_filename(data, "cookies.sqlite", NULL);
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                               cookies, WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

  GError *error = NULL;
  GTlsCertificate *certificate = g_tls_certificate_new_from_file(argv[2], &error);
  if (!certificate) {
    g_printerr("floor_launcher: %s\n", error->message);
    return 1;
  }
  webkit_web_context_allow_tls_certificate_for_host(context, certificate, "localhost");
  webkit_web_context_allow_tls_certificate_for_host(context, certificate, "127.0.0.1");

  webkit_web_context_register_uri_scheme(context, "floor-ipc", on_floor_request, NULL, NULL);
  WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "floor-ipc");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "floor-ipc");

  WebKitWebView *view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, NULL));
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_window_maximize(GTK_WINDOW(window));
  webkit_web_view_load_uri(view, argv[1]);
  gtk_widget_show_all(window);
  gtk_main();

  g_object_unref(certificate);
  g_object_unref(context);
  g_object_unref(manager);
  g_free(cookies);
  g_free(cache);
  g_free(data);
  return 0;
}
