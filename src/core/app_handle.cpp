#include "core/app_handle.hpp"

#include <cstdlib>

namespace cnui {

namespace {
std::filesystem::path xdg_dir(const char* var, const char* fallback_under_home) {
  const char* v = std::getenv(var);
  if (v && *v == '/') return v;  // the convention ignores relative values
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : ".") / fallback_under_home;
}
}  // namespace

void AppHandle::emit(const std::string& event, const json& payload) const noexcept {
  if (!events_) return;
  try {
    events_->emit(event, payload);
  } catch (...) {
  }
}

void AppHandle::emit_json(const std::string& event, std::string_view payload_json) const noexcept {
  if (!events_) return;
  try {
    events_->emit_json(event, payload_json);
  } catch (...) {
  }
}

AppPaths AppPaths::for_identifier(const std::string& identifier) {
  AppPaths p;
  p.data_dir = xdg_dir("XDG_DATA_HOME", ".local/share") / identifier;
  p.log_dir = xdg_dir("XDG_STATE_HOME", ".local/state") / identifier / "logs";
  return p;
}

}  // namespace cnui
