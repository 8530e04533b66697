/*
 * Lets the page restart or end the application; both commands answer first, because the process
 * may not come back to this code afterwards.
 */
#include <cstdlib>

#include "detail/plugin_factories.hpp"

namespace cnui::plugins {

namespace {

class ProcessPlugin : public Plugin {
 public:
  explicit ProcessPlugin(const PluginEnv& env) : env_(env) {}
  std::string_view name() const override { return "process"; }
  bool invoke(std::string_view cmd, const json& args, Responder& respond) override {
    if (cmd == "restart") {
      respond(json(nullptr));
      // The restart callback is optional; when it is unset, the command only answers.
      if (env_.restart) env_.restart();
      return true;
    }
    if (cmd == "exit") {
      auto code = JsonFields(args).integer("code");
      respond(json(nullptr));
      // A missing or non-integer code counts as 0.
      std::exit(code ? static_cast<int>(*code) : 0);
    }
    return false;
  }

 private:
  PluginEnv env_;
};

}  // namespace

std::unique_ptr<Plugin> make_process_plugin(const PluginEnv& env) { return std::make_unique<ProcessPlugin>(env); }

}  // namespace cnui::plugins
