#pragma once
// Where the page comes from and where the view may go: the embedded files served under the
// application's scheme, and the navigation policy that keeps the view on the page.
#include <webkit2/webkit2.h>

#include <string>

namespace cnui {

// The scheme under which the embedded page is served, and the page's own origin.
inline constexpr const char* kPageScheme = "corvantis";
inline constexpr const char* kPageOrigin = "corvantis://localhost";

// The page's origin: the embedded files' by default; a development build sets the development
// server's. Nothing else may navigate the view or call the native side.
const std::string& page_origin();
void set_page_origin(std::string origin);

// The page's own address or one below it.
bool is_page_uri(const char* uri);

// Serves the embedded files under the application's scheme on `context`, each with `csp`.
void serve_embedded_page(WebKitWebContext* context, std::string csp);

// Navigation stays on the page; a document the page made itself (an export) is saved; everything
// else is refused.
void keep_view_on_page(WebKitWebView* view);

}  // namespace cnui
