/*
 * Builds the main window around a web view and serves the page from embedded assets through a
 * custom URI scheme. Creation goes from the web context and scheme handler to the user script and
 * command bridge, then to the view and its signal handlers, and loads the page last, so that the
 * first request already meets all of them. The scheme, navigation and context menu callbacks share
 * one heap-allocated WindowContext passed as their user data. Requests and navigations are both
 * checked against the same origin prefix.
 */
#include "app/shell/window/web_window.h"

#include <unistd.h>

#include <memory>
#include <string>
#include <string_view>

#include "app/shell/app_config.h"
#include "app/shell/assets/asset_server.h"
#include "app/shell/window/page_bridge.h"

namespace brisvale::app {
namespace {

// The application icon at the sizes the desktop picks from (title bar, task switcher, dock).
constexpr std::string_view kIconKeys[] = {"/favicon-16.png", "/favicon-32.png", "/favicon-48.png", "/icon-192.png",
                                          "/icon-512.png"};

// Passed as a raw pointer to the WebKit callbacks and not released by them, so it must outlive the
// view and the web context.
struct WindowContext {
  GtkShell* shell;
  AssetSet assets;
  bool developer_tools;
};

std::string page_prefix() { return std::string(kAppOrigin) + "/"; }

// The prefix ends in a slash, so a host that merely begins with the application's host name does
// not match. A null URI is not the application's own.
bool is_own_uri(const char* uri) { return uri != nullptr && std::string_view(uri).starts_with(page_prefix()); }

// Answers each request for the custom scheme: a foreign origin gets an error, an unknown path a
// 404 with an empty body, and a known asset its body with type and policy headers.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* context = static_cast<WindowContext*>(data);
  if (!is_own_uri(webkit_uri_scheme_request_get_uri(request))) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "not this application's origin");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto served = serve_asset(context->assets, webkit_uri_scheme_request_get_path(request),
                            PageServing{std::string(kAppOrigin), ""});
  std::string body = served ? std::move(served->body) : std::string();
  // The body moves to the heap so that GBytes can point into it without a copy; the free function
  // deletes the string when the last reference to the bytes goes.
  auto owned = std::make_unique<std::string>(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { std::unique_ptr<std::string>(static_cast<std::string*>(p)); },
      owned.get());
  // Read the size before the release below, after which the smart pointer no longer refers to the
  // string.
  const gssize length = static_cast<gssize>(owned->size());
  owned.release();
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // The stream holds its own reference to the bytes, so the body stays alive until WebKit has
  // finished reading.
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  g_object_unref(stream);
  // Once a response has its own header set, WebKit takes the content type from that set and no
  // longer from the response's own field: a style sheet without it is dropped under nosniff.
  // The type therefore goes into both.
  const std::string content_type = served ? served->content_type : std::string("text/plain");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", content_type.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  if (!served) {
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
  } else if (served->content_security_policy) {
    soup_message_headers_append(headers, "Content-Security-Policy", served->content_security_policy->c_str());
  }
  // The response takes ownership of the header set, so it is not freed here, and headers have to
  // be added before this call.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// Only the page's own origin may be shown; everything else is refused where it starts.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // FALSE leaves other decisions, such as those about a response, to WebKit's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  // A new window is refused even for the application's own origin; a navigation in the existing
  // view is refused only when its URI is foreign.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !is_own_uri(webkit_uri_request_get_uri(request))) {
    webkit_policy_decision_ignore(decision);
    // TRUE stops WebKit from applying its default decision after this one.
    return TRUE;
  }
  webkit_policy_decision_use(decision);
  return TRUE;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer data) {
  // TRUE suppresses the menu, so it appears only when developer tools are enabled.
  return static_cast<WindowContext*>(data)->developer_tools ? FALSE : TRUE;
}

// Returns a new reference that the caller must release, or null when the asset is missing, cannot
// be decompressed or does not decode as an image.
GdkPixbuf* load_icon(AssetSet assets, std::string_view key) {
  const EmbeddedAsset* asset = find_asset(assets, key);
  if (asset == nullptr) return nullptr;
  auto bytes = decompress_asset(*asset);
  if (!bytes) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GdkPixbuf* icon = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes->data()), bytes->size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    icon = gdk_pixbuf_loader_get_pixbuf(loader);
    // The pixbuf belongs to the loader, so it needs a reference of its own to survive the loader's
    // release below.
    if (icon) g_object_ref(icon);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return icon;
}

// With a data folder, the cache goes into a subfolder of it, so everything kept on disk stays
// under one place; without one, nothing is written to disk. The caller owns the returned context.
WebKitWebContext* make_web_context(const WebWindowOptions& options) {
  WebKitWebsiteDataManager* data = nullptr;
  if (options.data_dir) {
    const std::string base = options.data_dir->string();
    const std::string cache = (*options.data_dir / "cache").string();
    data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(),
                                           nullptr);
  } else {
    data = webkit_website_data_manager_new_ephemeral();
  }
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  return context;
}

}  // namespace

WebWindow create_main_window(GtkShell& shell, const WebWindowOptions& options) {
  // Lives as long as the window, which is as long as the process.
  auto* context =
      std::make_unique<WindowContext>(WindowContext{&shell, options.assets, options.developer_tools}).release();

  WebKitWebContext* web_context = make_web_context(options);
  const std::string scheme(kAppScheme);
  // The handler must be registered before the page is loaded, or the scheme would be unknown to
  // this context.
  webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), on_scheme_request, context, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  // Secure registration keeps the page from being treated as insecure content; CORS registration
  // lets its requests to this scheme take part in cross-origin checks.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string allowed = page_prefix() + "*";
  // The list is null-terminated and holds one pattern, which matches every path under the page's
  // own origin.
  const char* allow_list[] = {allowed.c_str(), nullptr};
  WebKitUserScript* flag = webkit_user_script_new(kShellFlagScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, flag);
  webkit_user_script_unref(flag);
  // The script and the bridge are in place before the view exists, so even the first document
  // finds both.
  connect_page_bridge(content, shell);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, options.developer_tools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  // The web context and the content manager can be set only at construction, hence g_object_new
  // with properties instead of setters afterwards.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                            "user-content-manager", content, "settings", settings, nullptr));
  // The view holds its own references to these three, so the local ones are dropped.
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(web_context);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), context);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), context);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), std::string(kMainWindow.title).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), kMainWindow.width, kMainWindow.height);
  GdkGeometry geometry{};
  geometry.min_width = kMainWindow.min_width;
  geometry.min_height = kMainWindow.min_height;
  // GDK_HINT_MIN_SIZE tells GTK to read only the two minimum fields; the rest of the geometry
  // stays zero and is ignored.
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_widget_set_size_request(GTK_WIDGET(view), kMainWindow.min_width, kMainWindow.min_height);
  GList* icons = nullptr;
  for (std::string_view key : kIconKeys) {
    // An icon that cannot be loaded is skipped, so the window may carry fewer sizes. The append
    // returns the list's head, which has to be stored because the first append creates the list.
    if (GdkPixbuf* icon = load_icon(options.assets, key)) icons = g_list_append(icons, icon);
  }
  gtk_window_set_icon_list(GTK_WINDOW(window), icons);
  // The window keeps its own references to the icons, so both the list and the references from
  // load_icon are released.
  g_list_free_full(icons, g_object_unref);
  // Closing the window ends the process at once: nothing of the application's own runs at exit.
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean { _exit(0); }),
                   nullptr);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // From here on the folder picker has a parent window to be modal over.
  shell.set_main_window(GTK_WINDOW(window));

  const std::string page = page_prefix() + std::string(kMainWindow.content);
  // Comes after the signal connections, so that this first navigation passes through
  // on_decide_policy as well.
  webkit_web_view_load_uri(view, page.c_str());
  gtk_widget_show_all(window);
  return WebWindow{GTK_WINDOW(window), view};
}

}  // namespace brisvale::app
