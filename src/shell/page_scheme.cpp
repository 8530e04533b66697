/*
 * Answers requests under the page's scheme from the embedded files, and decides which navigations
 * the view may make. The navigation policy and is_page_uri both rest on one process-wide origin
 * string. A caller that changes the origin must do so before loading the page, or the policy
 * refuses that first navigation.
 */
#include "shell/page_scheme.hpp"

#include "app/glib_handles.hpp"
#include "shell/embedded.hpp"

namespace cnui {

namespace {

// Built on first use, so it is ready whatever the order of static initialisation. Nothing locks
// it: set it before other threads read it.
std::string& origin() {
  static std::string o = kPageOrigin;
  return o;
}

bool is_page_blob_uri(const char* uri) {
  return uri && std::string_view(uri).starts_with("blob:") && is_page_uri(uri + 5);
}

void on_scheme_request(WebKitURISchemeRequest* req, gpointer data) {
  const char* path = webkit_uri_scheme_request_get_path(req);
  auto asset = load_page_asset(path ? path : "/");
  if (!asset) {
    GErrorPtr e(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path ? path : ""));
    webkit_uri_scheme_request_finish_error(req, e.get());
    return;
  }
  gsize len = asset->body.size();
  // The bytes are copied, because WebKit may still read the stream after this function has
  // returned and destroyed the asset.
  GBytesPtr bytes(g_bytes_new(asset->body.data(), len));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> resp(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(len)));
  webkit_uri_scheme_response_set_content_type(resp.get(), asset->content_type.c_str());
  webkit_uri_scheme_response_set_status(resp.get(), 200, "OK");
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The user data is the policy string, which the scheme's registration owns.
  soup_message_headers_append(h, "Content-Security-Policy", static_cast<const std::string*>(data)->c_str());
  soup_message_headers_append(h, "Content-Type", asset->content_type.c_str());
  soup_message_headers_append(h, "Access-Control-Allow-Origin", kPageOrigin);
  webkit_uri_scheme_response_set_http_headers(resp.get(), h);  // takes ownership of h
  webkit_uri_scheme_request_finish_with_response(req, resp.get());
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer) {
  // FALSE leaves responses to WebKit's default handling. The two remaining types, navigation and
  // new window, both carry a navigation decision, which the cast below relies on.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(d);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(req);
  // Navigation stays on the embedded page; links to elsewhere go to the desktop through the opener.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_page_uri(uri)) {
    webkit_policy_decision_use(d);
  } else if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_page_blob_uri(uri)) {
    // A document the page made itself (an export) is saved, never shown in place of the page.
    webkit_policy_decision_download(d);
  } else {
    // A request for a new window ends here even for a page address, since both branches above
    // demand a navigation in the view itself.
    webkit_policy_decision_ignore(d);
  }
  return TRUE;
}

}  // namespace

const std::string& page_origin() { return origin(); }

void set_page_origin(std::string o) { origin() = std::move(o); }

bool is_page_uri(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  const std::string& o = origin();
  return u == o || (u.starts_with(o) && u.size() > o.size() && u[o.size()] == '/');
}

void serve_embedded_page(WebKitWebContext* context, std::string csp) {
  // Lives as long as the context serves the page: the process's life.
  auto* policy = new std::string(std::move(csp));
  webkit_web_context_register_uri_scheme(context, kPageScheme, on_scheme_request, policy,
                                         [](gpointer p) { delete static_cast<std::string*>(p); });
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(sec, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, kPageScheme);
}

void keep_view_on_page(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
}

}  // namespace cnui
