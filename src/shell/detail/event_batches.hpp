#pragma once
// Events reach the page in batches: one script call per main-loop turn carries what waited, and the
// next call goes out only when the page has run the previous one, so a burst of log lines neither
// costs a call per line nor piles up calls inside WebKit. A call carries no more log lines than the
// page keeps, and no more text than the page takes in well within a frame: a burst then goes in
// pieces with frames painted between them.
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/app_handle.hpp"
#include "core/event_queue.hpp"
#include "core/events.hpp"

namespace cnui {

class WindowEvents : public EventSink, public std::enable_shared_from_this<WindowEvents> {
 public:
  // The view batches go to; none: batches are dropped.
  void attach(WebKitWebView* view);
  // Called on the main thread with each value WebKit hands back for a delivered batch.
  void on_result(std::function<void(JSCValue*)> fn) { on_result_ = std::move(fn); }
  void emit(const std::string& event, const json& payload) override;
  // Log lines arrive already written as JSON text: queued as they are.
  void emit_json(const std::string& event, std::string_view payload_json) override;
  // A chunk's log lines go into the queue under one lock.
  void emit_json_batch(const std::string& event, std::string_view payloads, std::span<const std::size_t> ends) override;

 private:
  struct Delivery;
  // At most one page call per frame: a steady stream then costs a call per frame, not per line.
  static constexpr std::chrono::milliseconds kFrame{16};

  // Main thread only.
  void schedule();
  void deliver();
  static void on_delivered(GObject* src, GAsyncResult* res, gpointer data);

  // Text the page parses and hands out in a few milliseconds (some 400 typical log lines).
  static constexpr std::size_t kCallBytes = 128 * 1024;

  EventQueue queue_{[](const std::string& name) { return name == events::kNodeLog; },
                    EventQueueLimits{.max_droppable = events::kPageLogLines, .max_batch_bytes = kCallBytes}};
  std::chrono::steady_clock::time_point last_{};
  std::mutex m_;
  WebKitWebView* view_ = nullptr;
  std::function<void(JSCValue*)> on_result_;
};

}  // namespace cnui
