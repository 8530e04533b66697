/*
 * Forwards application events to an optional sink and works out the per-user data and log
 * directories. Emitting through the handle is best effort: without a sink the event is dropped,
 * and exceptions from the sink are swallowed, so callers cannot tell whether it arrived.
 */
#include "core/app_handle.hpp"

#include <cstdlib>

namespace cnui {

namespace {
std::filesystem::path xdg_dir(const char* var, const char* fallback_under_home) {
  const char* v = std::getenv(var);
  if (v && *v == '/') return v;  // the convention ignores relative values
  const char* home = std::getenv("HOME");
  // With HOME unset or empty, the result is relative to the current directory.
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

void EventSink::emit_json_batch(const std::string& event, std::string_view payloads,
                                std::span<const std::size_t> ends) {
  std::size_t begin = 0;
  for (std::size_t end : ends) {
    // Caught per event, so one that fails does not stop the rest.
    try {
      emit_json(event, payloads.substr(begin, end - begin));
    } catch (...) {
    }
    // Each end is an exclusive offset into payloads: ends 3 and 7 give bytes 0 to 2, then 3 to 6.
    begin = end;
  }
}

void AppHandle::emit_json_batch(const std::string& event, std::string_view payloads,
                                std::span<const std::size_t> ends) const noexcept {
  if (!events_) return;
  try {
    events_->emit_json_batch(event, payloads, ends);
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
