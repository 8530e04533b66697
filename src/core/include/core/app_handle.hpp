#pragma once
// What a command body may reach: the event emitter, the application's folders and the typed state.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include "support/strict_json.hpp"

namespace cnui {

// Events leave the native side only through this; the window and the headless bridge implement it.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(const std::string& event, const json& payload) = 0;
  // A payload already written as JSON text (valid UTF-8), as the log pipeline writes it. Sinks that
  // carry text take it as it is; this default reads it back into a document.
  virtual void emit_json(const std::string& event, std::string_view payload_json) {
    emit(event, json::parse(payload_json));
  }
  // Events of one name whose payloads are JSON texts laid back to back: payload i ends at ends[i]
  // and starts where the one before it ended. The window queues them under one lock; this default
  // emits them one by one, each failure its own.
  virtual void emit_json_batch(const std::string& event, std::string_view payloads, std::span<const std::size_t> ends);
};

// Typed application state: one value per type, registered once, never replaced.
class StateRegistry {
 public:
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard g(m_);
    return map_.emplace(std::type_index(typeid(T)), std::move(value)).second;
  }
  template <class T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard g(m_);
    auto it = map_.find(std::type_index(typeid(T)));
    return it == map_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex m_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> map_;
};

// The application's own folders, named by its identifier (freedesktop conventions).
struct AppPaths {
  std::filesystem::path data_dir;  // $XDG_DATA_HOME/<identifier>
  std::filesystem::path log_dir;   // $XDG_STATE_HOME/<identifier>/logs
  static AppPaths for_identifier(const std::string& identifier);
};

class AppHandle {
 public:
  AppHandle(std::shared_ptr<EventSink> events, AppPaths paths, std::shared_ptr<StateRegistry> state)
      : events_(std::move(events)), paths_(std::make_shared<AppPaths>(std::move(paths))), state_(std::move(state)) {}

  // Never throws: the page not hearing an event is no failure of the work that sent it.
  void emit(const std::string& event, const json& payload) const noexcept;
  void emit_json(const std::string& event, std::string_view payload_json) const noexcept;
  void emit_json_batch(const std::string& event, std::string_view payloads,
                       std::span<const std::size_t> ends) const noexcept;
  const AppPaths& paths() const { return *paths_; }
  StateRegistry& state() const { return *state_; }

 private:
  std::shared_ptr<EventSink> events_;
  std::shared_ptr<const AppPaths> paths_;
  std::shared_ptr<StateRegistry> state_;
};

}  // namespace cnui
