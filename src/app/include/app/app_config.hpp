#pragma once
// The application's compiled-in configuration: identity, the one window, the page's content
// security policy, plug-in settings, icons and the capability. Nothing of it is read from disk.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cnui {

struct WindowConfig {
  std::string label;
  std::string url;  // application address resolved against the embedded page files
  std::string title;
  int width, height;
  int min_width, min_height;
  bool center;
  bool resizable = true;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  bool file_drop = true;
};

struct Capability {
  std::string identifier;
  std::vector<std::string> windows;   // labels the capability is bound to
  bool local_only;                    // no remote address gets any permission
  std::vector<std::string> commands;  // framework commands the page may call, "plugin:<plugin>|<command>"
  std::vector<std::string> opener_url_patterns;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
  std::string description;
  std::vector<WindowConfig> windows;
  std::string dev_url;  // development builds only
  std::string csp;
  bool shell_open;
  std::vector<std::string> updater_endpoints;
  std::string updater_pubkey;
  std::vector<std::string> bundle_icons;
};

struct DefaultIcon {
  int width, height;
  const std::uint8_t* rgba;  // width * height * 4 bytes
};

struct AppContext {
  AppConfig config;
  Capability capability;
  DefaultIcon default_icon;
};

// Assembles the context from constants; runs once on the start-up thread.
AppContext build_application_context();

// The content security policy, directives in their fixed order.
std::string content_security_policy();

}  // namespace cnui
