/*
 * Opens links and folders through the desktop on behalf of the page. The injected script catches
 * qualifying clicks and posts them back as open_url calls, which `invoke` still checks against the
 * configured patterns, because a call need not come from that script. Both commands end in the
 * environment's `launch_uri` and answer null on success or its error text.
 */
#include <gio/gio.h>

#include <filesystem>

#include "app/glib_handles.hpp"
#include "detail/plugin_factories.hpp"

namespace cnui::plugins {

namespace {

// Hands http, https, mailto and tel addresses to the desktop; a link with target "_blank", or any
// link clicked with Ctrl or Shift held, goes there instead of into the web view.
const char* kOpenerScript = R"JS(
(function () {
  if (window.__corvantisOpenerInstalled) return;
  window.__corvantisOpenerInstalled = true;
  var allowed = ["http:", "https:", "mailto:", "tel:"];
  window.addEventListener("click", function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var a = e.target && e.target.closest ? e.target.closest("a") : null;
    if (!a || !a.href) return;
    if (!(a.target === "_blank" || e.ctrlKey || e.shiftKey)) return;
    var url;
    try { url = new URL(a.href, window.location.href); } catch (_) { return; }
    if (allowed.indexOf(url.protocol) < 0) return;
    e.preventDefault();
    window.webkit.messageHandlers.corvantis.postMessage(
      JSON.stringify({ cmd: "plugin:opener|open_url", args: { url: url.href } }));
  }, true);
})();
)JS";

class OpenerPlugin : public Plugin {
 public:
  explicit OpenerPlugin(const PluginEnv& env) : env_(env) {}
  std::string_view name() const override { return "opener"; }
  std::string page_script() const override { return kOpenerScript; }
  bool invoke(std::string_view cmd, const json& args, Responder& respond) override {
    if (cmd == "open_url") {
      auto url = string_arg(args, "url");
      // Returns true even for a refused call: false means an unknown command, and the host would
      // then send a second answer.
      if (!url) return respond(std::move(url).take_error()), true;
      // Read at call time: the configuration is built after the plug-ins are registered.
      if (!url_matches_patterns(*url, env_.context->capability.opener_url_patterns))
        return respond(err("Not allowed to open url " + *url)), true;
      auto st = env_.launch_uri(*url);
      respond(st ? Result<json>(json(nullptr)) : Result<json>(err(st.error())));
      return true;
    }
    if (cmd == "reveal_item_in_dir") {
      auto path = string_arg(args, "path");
      if (!path) return respond(std::move(path).take_error()), true;
      std::filesystem::path p(*path);
      // Relative paths are refused, so the result never depends on the process's working
      // directory.
      if (!p.is_absolute() || !std::filesystem::exists(p)) return respond(err("Not a path to reveal: " + *path)), true;
      GObjectPtr<GFile> f(g_file_new_for_path(p.parent_path().c_str()));
      GCharPtr uri(g_file_get_uri(f.get()));
      auto st = env_.launch_uri(uri.get());
      respond(st ? Result<json>(json(nullptr)) : Result<json>(err(st.error())));
      return true;
    }
    return false;
  }

 private:
  PluginEnv env_;
};

}  // namespace

std::unique_ptr<Plugin> make_opener_plugin(const PluginEnv& env) { return std::make_unique<OpenerPlugin>(env); }

}  // namespace cnui::plugins
