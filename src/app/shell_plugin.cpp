/*
 * Opens an address from the page through the desktop when the configuration permits it, and
 * answers null or the launcher's error.
 */
#include "detail/plugin_factories.hpp"

namespace cnui::plugins {

namespace {

class ShellPlugin : public Plugin {
 public:
  explicit ShellPlugin(const PluginEnv& env) : env_(env) {}
  std::string_view name() const override { return "shell"; }
  bool invoke(std::string_view cmd, const json& args, Responder& respond) override {
    if (cmd != "open") return false;
    auto target = string_arg(args, "path");
    if (!target) return respond(std::move(target).take_error()), true;
    // Both conditions are needed and share one error text. The prefix must be followed by
    // something, so "tel:5" passes while "tel:" and "/tmp/a" do not.
    if (!env_.context->config.shell_open ||
        !url_matches_patterns(*target, {"mailto:*", "tel:*", "http://*", "https://*"}))
      return respond(err("Scoped command argument at position 0 was found, but failed regex validation")), true;
    auto st = env_.launch_uri(*target);
    respond(st ? Result<json>(json(nullptr)) : Result<json>(err(st.error())));
    return true;
  }

 private:
  PluginEnv env_;
};

}  // namespace

std::unique_ptr<Plugin> make_shell_plugin(const PluginEnv& env) { return std::make_unique<ShellPlugin>(env); }

}  // namespace cnui::plugins
