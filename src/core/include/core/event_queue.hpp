#pragma once
// Events waiting for the page. Producers (any thread) push; the one consumer (the window's main
// loop) takes what is waiting as one batch, up to a size the page handles within a frame, hands it
// to the page in one call and asks for the next batch only when that call has finished. So a burst
// costs one page call per main-loop turn, and what may wait is bounded: when the page falls behind,
// the oldest droppable events (log lines) go first and are counted, never the rare state events.
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cnui {

struct EventQueueLimits {
  std::size_t max_events = 4096;             // the page keeps 2,000 log lines; twice that is plenty
  std::size_t max_bytes = 8u * 1024 * 1024;  // payload text waiting at once
  // Droppable events waiting at once: older ones than the consumer keeps would only be dropped there.
  std::size_t max_droppable = static_cast<std::size_t>(-1);
  // A batch ends once its payload text reaches this; it always holds at least one event.
  std::size_t max_batch_bytes = static_cast<std::size_t>(-1);
};

class EventQueue {
 public:
  using Limits = EventQueueLimits;
  struct Batch {
    std::string text;         // JSON array of [name, payload] pairs, in push order
    std::size_t events = 0;   // how many pairs it holds
    std::size_t dropped = 0;  // droppable events discarded since the previous batch
  };

  explicit EventQueue(std::function<bool(const std::string&)> droppable, Limits limits = Limits{});

  // Queues an event whose payload is already JSON text. True when the consumer must be woken:
  // nothing was waiting and no batch is with the page.
  bool push(std::string name, std::string payload_json);
  // Queues events of one name whose payloads are JSON texts laid back to back (payload i ends at
  // ends[i]) under one lock, with the outcome of pushing them one by one: of a droppable batch
  // longer than the bound, the older lines that a newer one of it would shed are never copied.
  bool push_batch(const std::string& name, std::string_view payloads, std::span<const std::size_t> ends);

  // Called on a wake-up and again whenever the page has finished the batch handed out last: takes
  // the oldest events waiting, up to `max_batch_bytes`, as one batch, or none when nothing waits
  // (the queue then goes idle, and the next push wakes the consumer again).
  std::optional<Batch> take();

  std::size_t waiting() const;

 private:
  struct Entry {
    std::string name;
    std::string payload;
    bool droppable;
  };
  void shed_locked();
  bool wake_locked();
  std::string reused_locked(std::string_view payload);
  void keep_locked(std::string&& text);
  static constexpr std::size_t kSpare = 256;           // texts of shed lines kept for new ones
  static constexpr std::size_t kSpareCapacity = 4096;  // a log line's payload fits

  std::function<bool(const std::string&)> droppable_;
  Limits limits_;
  mutable std::mutex m_;
  std::deque<Entry> q_;
  std::size_t bytes_ = 0;
  std::size_t droppable_waiting_ = 0;
  std::size_t dropped_ = 0;
  bool busy_ = false;  // a wake-up is pending or a batch is with the page
  std::vector<std::string> spare_;
};

}  // namespace cnui
