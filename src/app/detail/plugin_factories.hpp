#pragma once
// The plug-ins, one file each, built by `register_plugins`.
#include <memory>

#include "app/plugins.hpp"

namespace cnui::plugins {

// A required string argument, or the error text the page sees for it.
Result<std::string> string_arg(const json& args, const char* key);

std::unique_ptr<Plugin> make_app_info_plugin(const AppContext* ctx);
std::unique_ptr<Plugin> make_opener_plugin(const PluginEnv& env);
std::unique_ptr<Plugin> make_os_plugin();
std::unique_ptr<Plugin> make_updater_plugin(const PluginEnv& env);
std::unique_ptr<Plugin> make_shell_plugin(const PluginEnv& env);
std::unique_ptr<Plugin> make_process_plugin(const PluginEnv& env);
std::unique_ptr<Plugin> make_fs_plugin();
std::unique_ptr<Plugin> make_log_plugin();

}  // namespace cnui::plugins
