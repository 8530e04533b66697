#include <spdlog/spdlog.h>

#include "detail/plugin_factories.hpp"

namespace cnui::plugins {

namespace {

// Writes the page's message to the native log (set up by `init_logging`).
class LogPlugin : public Plugin {
 public:
  std::string_view name() const override { return "log"; }
  bool invoke(std::string_view cmd, const json& args, Responder& respond) override {
    if (cmd != "log") return false;
    auto msg = string_arg(args, "message");
    if (!msg) return respond(std::move(msg).take_error()), true;
    spdlog::info("{}", *msg);
    respond(json(nullptr));
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_log_plugin() { return std::make_unique<LogPlugin>(); }

}  // namespace cnui::plugins
