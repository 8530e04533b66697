/*
 * Answers the page's questions about the application's identity from the shared `AppContext`. The
 * factory passes on a borrowed pointer, and `invoke` reads the configuration afresh at each call,
 * because plug-ins are registered before the context is filled.
 */
#include "detail/plugin_factories.hpp"
#include "support/build_config.hpp"

namespace cnui::plugins {

namespace {

// The core set's "app" plug-in: the application's name, version and identifier.
class AppInfoPlugin : public Plugin {
 public:
  explicit AppInfoPlugin(const AppContext* ctx) : ctx_(ctx) {}
  std::string_view name() const override { return "app"; }
  bool invoke(std::string_view cmd, const json&, Responder& respond) override {
    const auto& c = ctx_->config;
    // An unknown name falls through to false with `respond` uncalled, which leaves the answer to
    // the caller.
    if (cmd == "name") respond(json(c.product_name));
    else if (cmd == "version") respond(json(c.version));
    else if (cmd == "identifier") respond(json(c.identifier));
    else if (cmd == "framework_version") respond(json(std::string("corvantis-shell ") + build::kVersion));
    else if (cmd == "bundle_type") respond(json(nullptr));
    else if (cmd == "supports_multiple_windows") respond(json(false));
    else return false;
    return true;
  }

 private:
  const AppContext* ctx_;
};

}  // namespace

std::unique_ptr<Plugin> make_app_info_plugin(const AppContext* ctx) { return std::make_unique<AppInfoPlugin>(ctx); }

}  // namespace cnui::plugins
