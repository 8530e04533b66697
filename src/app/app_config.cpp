/*
 * Builds the values that the window, the page's security policy, the updater and the plug-in gate
 * work from. `build_application_context` fills one `AppContext` in place through references to its
 * parts, taking the policy text from `content_security_policy`. Build-dependent values come from
 * the `build` constants; the rest are literals here.
 */
#include "app/app_config.hpp"

#include <sstream>

#include "detail/default_icon.hpp"
#include "support/build_config.hpp"

namespace cnui {

std::string content_security_policy() {
  // The origins are spliced into the connect-src directive, so they must be separated by spaces
  // and hold no semicolon, which would end the directive early. Scripts have no directive of their
  // own and fall back to default-src.
  return std::string("default-src 'self'; style-src 'self' 'unsafe-inline'; connect-src 'self' ") +
         build::kConnectOrigins + "; img-src 'self' data: asset: https:";
}

AppContext build_application_context() {
  AppContext ctx;
  AppConfig& c = ctx.config;
  c.product_name = "Corvantis Node";
  c.version = build::kVersion;
  c.identifier = "network.corvantis.node-ui";
  c.package_name = "corvantis-node-ui";
  c.description = "Corvantis Node Desktop UI";
  // Members left out, such as `resizable` and `visible`, keep their in-class default of true.
  c.windows.push_back(WindowConfig{
      .label = "main",
      .url = "index.html",
      .title = "Corvantis Node",
      .width = 1100,
      .height = 750,
      .min_width = 800,
      .min_height = 600,
      .center = true,
  });
  c.dev_url = "http://127.0.0.1:1420/";
  c.csp = content_security_policy();
  c.shell_open = true;
  c.updater_endpoints = {build::kUpdateEndpoint};
  c.updater_pubkey = build::kUpdatePubkey;
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                    "icons/icon.ico"};

  Capability& cap = ctx.capability;
  cap.identifier = "default";
  // Must equal the window's `label` above, or the capability is not bound to that window.
  cap.windows = {"main"};
  cap.local_only = true;
  cap.commands = {
      // framework core, its default set
      "plugin:app|name",
      "plugin:app|version",
      "plugin:app|identifier",
      "plugin:app|framework_version",
      "plugin:app|bundle_type",
      "plugin:app|supports_multiple_windows",
      "plugin:app|register_listener",
      "plugin:event|emit",
      "plugin:event|emit_to",
      "plugin:event|listen",
      "plugin:event|unlisten",
      "plugin:image|new",
      "plugin:image|size",
      "plugin:menu|new",
      "plugin:path|resolve_directory",
      "plugin:path|join",
      "plugin:resources|close",
      "plugin:tray|new",
      "plugin:webview|get_all_webviews",
      "plugin:webview|internal_toggle_devtools",
      "plugin:window|title",
      "plugin:window|inner_size",
      "plugin:window|outer_size",
      "plugin:window|is_maximized",
      "plugin:window|is_visible",
      "plugin:window|internal_toggle_maximize",
      // URL opener, its default set
      "plugin:opener|open_url",
      "plugin:opener|reveal_item_in_dir",
      // self-updater: check, then download-and-install of the update found
      "plugin:updater|check",
      "plugin:updater|download_and_install",
      // process control
      "plugin:process|restart",
  };
  cap.opener_url_patterns = {"mailto:*", "tel:*", "http://*", "https://*"};

  // Holds only a pointer, so the pixel array must outlive the context and supply 32 * 32 * 4 =
  // 4096 bytes.
  ctx.default_icon = DefaultIcon{32, 32, kDefaultIconRgba};
  return ctx;
}

}  // namespace cnui
