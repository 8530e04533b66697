#pragma once
// The window front end: one GTK window whose web view shows the embedded page and talks to the
// dispatcher through the page bridge.
#include <functional>
#include <optional>

#include "updater/updater.hpp"

typedef struct _WebKitWebView WebKitWebView;

namespace cnui {

class AppHandle;

struct WindowOptions {
  // Called on the main thread once the page has finished loading (used by the window smoke test).
  std::function<void(WebKitWebView*)> on_page_loaded;
  // Lets a WebDriver session drive the window. Only the end-to-end test window sets it; the
  // product never does.
  bool allow_automation = false;
  // Called on the main thread once the application handle exists (the event benchmark emits through it).
  std::function<void(const AppHandle&)> on_app_ready;
  // The self-updater's endpoint, key and install target; none: the compiled-in ones. Only a test
  // build of the window passes its own.
  std::optional<updater::UpdaterSettings> updater;
  // The web inspector; off in the product, which keeps the web view's release defaults.
  bool developer_extras = false;
};

int run_window(WindowOptions options);

// The application's entry: does not return while the window lives.
int run();

}  // namespace cnui
