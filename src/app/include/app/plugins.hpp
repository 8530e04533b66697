#pragma once
// The framework's plug-ins, as small layers of our own, and the capability check in front of them.
// A page call named "plugin:<plugin>|<command>" reaches a plug-in only when the capability grants it.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_config.hpp"
#include "app/dispatcher.hpp"
#include "core/app_handle.hpp"
#include "updater/updater.hpp"

namespace cnui {

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // Script run in the page before its own, or empty.
  virtual std::string page_script() const { return {}; }
  // False for a command the plug-in does not have.
  virtual bool invoke(std::string_view command, const json& args, Responder& respond) = 0;
};

// Where a page call comes from: the window's label and whether its page is the embedded one.
struct CallOrigin {
  std::string window_label;
  bool local;
};

bool capability_permits(const Capability& cap, const CallOrigin& origin, std::string_view command);

// True when `url` matches one of the opener's patterns ("https://*" style: a prefix and a star).
bool url_matches_patterns(std::string_view url, const std::vector<std::string>& patterns);

class PluginHost {
 public:
  // The context is read at call time: plug-ins are registered before it is built.
  explicit PluginHost(const AppContext* ctx) : ctx_(ctx) {}
  void add(std::unique_ptr<Plugin> p) { plugins_.push_back(std::move(p)); }
  std::vector<std::string> names() const;
  std::string page_scripts() const;
  const Capability& capability() const { return ctx_->capability; }

  // Answers one framework call: refused when the capability does not grant it, else the plug-in's.
  void handle(std::string_view full_name, const json& args, const CallOrigin& origin, Responder respond);

 private:
  const AppContext* ctx_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
};

// Hooks the plug-ins need from the front end that hosts them.
struct PluginEnv {
  const AppContext* context;
  // Hands an address to the desktop's default handler; error text on failure.
  std::function<Status(const std::string& uri)> launch_uri;
  // Runs the exit hook and executes the installed program in place of this process.
  std::function<void()> restart;
  // What the self-updater checks and installs; none: the compiled-in settings of the product
  // (`updater_product_settings`). Only test front ends pass their own.
  std::optional<updater::UpdaterSettings> updater;
};

// Registers the plug-ins in their fixed order: URL opener, operating-system information,
// self-updater, shell, process control, file system, logging; the core ("app") comes first.
void register_plugins(PluginHost& host, const PluginEnv& env);

// Opens an address with the desktop's default handler.
Status launch_default_handler(const std::string& uri);

}  // namespace cnui
