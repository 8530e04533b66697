/*
 * Keeps the registered plug-ins and passes each plug-in call to the one it names. A call goes
 * through the capability check first, then its name is split into plug-in and command, and the
 * plug-in's `invoke` either answers or returns false. The helpers for address patterns and string
 * arguments are shared by the plug-ins.
 */
#include <algorithm>

#include "app/plugins.hpp"
#include "detail/plugin_factories.hpp"

namespace cnui {

// All three conditions must hold. Windows and commands are compared by exact text, so an empty
// list permits nothing.
bool capability_permits(const Capability& cap, const CallOrigin& origin, std::string_view command) {
  if (cap.local_only && !origin.local) return false;
  if (std::find(cap.windows.begin(), cap.windows.end(), origin.window_label) == cap.windows.end()) return false;
  return std::find(cap.commands.begin(), cap.commands.end(), command) != cap.commands.end();
}

bool url_matches_patterns(std::string_view url, const std::vector<std::string>& patterns) {
  for (const auto& p : patterns) {
    std::string_view prefix(p);
    if (prefix.ends_with('*')) prefix.remove_suffix(1);
    // Something must follow the prefix: with "tel:*", "tel:1" matches but a bare "tel:" does not.
    if (url.size() > prefix.size() && url.substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

std::vector<std::string> PluginHost::names() const {
  std::vector<std::string> n;
  for (const auto& p : plugins_) n.emplace_back(p->name());
  return n;
}

std::string PluginHost::page_scripts() const {
  std::string s;
  for (const auto& p : plugins_) s += p->page_script();
  return s;
}

namespace {
std::string not_provided(std::string_view full_name) {
  return std::string(full_name) + " is not provided by this application";
}
}  // namespace

void PluginHost::handle(std::string_view full_name, const json& args, const CallOrigin& origin, Responder respond) {
  if (!capability_permits(ctx_->capability, origin, full_name)) {
    respond(err(std::string(full_name) + " not allowed by the application's capability"));
    return;
  }
  // Needs a name that starts with "plugin:", as `route_page_call` ensures. "plugin:os|arch" splits
  // into "os" and "arch"; without a bar the whole rest is the plug-in and the command is empty.
  std::string_view rest = full_name.substr(std::string_view("plugin:").size());
  auto bar = rest.find('|');
  std::string_view plugin = rest.substr(0, bar);
  std::string_view command = bar == std::string_view::npos ? std::string_view{} : rest.substr(bar + 1);
  // The capability grants the framework core's whole default set; this application serves only its
  // information, and says so for the rest instead of calling a granted command unknown.
  for (auto& p : plugins_) {
    if (p->name() == plugin) {
      // False promises that the plug-in has not answered, so this is the call's only answer.
      if (!p->invoke(command, args, respond)) respond(err(not_provided(full_name)));
      return;
    }
  }
  respond(err(not_provided(full_name)));
}

namespace plugins {

Result<std::string> string_arg(const json& args, const char* key) {
  auto r = JsonFields(args).string(key);
  if (!r) return err(std::string("invalid args `") + key + "`: " + r.error());
  return r;
}

}  // namespace plugins

// The order of registration is the order in which page scripts are joined and names are searched.
void register_plugins(PluginHost& host, const PluginEnv& env) {
  host.add(plugins::make_app_info_plugin(env.context));
  host.add(plugins::make_opener_plugin(env));
  host.add(plugins::make_os_plugin());
  host.add(plugins::make_updater_plugin(env));
  host.add(plugins::make_shell_plugin(env));
  host.add(plugins::make_process_plugin(env));
  host.add(plugins::make_fs_plugin());
  host.add(plugins::make_log_plugin());
}

}  // namespace cnui
