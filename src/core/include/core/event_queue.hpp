#pragma once
// Events waiting for the page. Producers (any thread) push; the one consumer (the window's main
// loop) takes everything waiting as one batch, hands it to the page in one call and asks for the
// next batch only when that call has finished. So a burst costs one page call per main-loop turn,
// and what may wait is bounded: when the page falls behind, the oldest droppable events (log lines)
// go first and are counted, never the rare state events.
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace cnui {

struct EventQueueLimits {
  std::size_t max_events = 4096;             // the page keeps 2,000 log lines; twice that is plenty
  std::size_t max_bytes = 8u * 1024 * 1024;  // payload text waiting at once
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

  // Called on a wake-up and again whenever the page has finished the batch handed out last: takes
  // everything waiting as one batch, or none when nothing waits (the queue then goes idle, and the
  // next push wakes the consumer again).
  std::optional<Batch> take();

  std::size_t waiting() const;

 private:
  struct Entry {
    std::string name;
    std::string payload;
  };
  void shed_locked();

  std::function<bool(const std::string&)> droppable_;
  Limits limits_;
  mutable std::mutex m_;
  std::deque<Entry> q_;
  std::size_t bytes_ = 0;
  std::size_t dropped_ = 0;
  bool busy_ = false;  // a wake-up is pending or a batch is with the page
};

}  // namespace cnui
