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
  bool push(const std::string& name, std::string_view payload_json);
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
  // Events of one name, their payloads back to back: a chunk's log lines cost one copy into the
  // queue, and shedding or handing out the oldest of them only moves `first`. What a block holds
  // before `first` is dead text, bounded by the block's size.
  struct Block {
    std::string name;
    bool droppable = false;
    std::string text;
    std::vector<std::size_t> ends;  // payload i is text[ends[i - 1], ends[i]) (from 0 for the first)
    std::size_t first = 0;          // the oldest payload still waiting

    std::size_t live() const { return ends.size() - first; }
    std::size_t begin(std::size_t i) const { return i ? ends[i - 1] : 0; }
    std::size_t size(std::size_t i) const { return ends[i] - begin(i); }
    std::string_view payload(std::size_t i) const { return std::string_view(text).substr(begin(i), size(i)); }
  };
  void append_locked(const std::string& name, bool droppable, std::string_view payloads,
                     std::span<const std::size_t> ends);
  Block& new_block_locked(const std::string& name, bool droppable);
  std::deque<Block>::iterator drop_block_locked(std::deque<Block>::iterator it);
  void shed_locked();
  bool wake_locked();
  // Events go into the newest block while it carries their name and holds less text than this.
  static constexpr std::size_t kBlockBytes = 32 * 1024;
  static constexpr std::size_t kSpareBlocks = 4;                  // emptied blocks kept for new events
  static constexpr std::size_t kSpareCapacity = 4 * kBlockBytes;  // and only blocks of a usual size

  std::function<bool(const std::string&)> droppable_;
  Limits limits_;
  mutable std::mutex m_;
  std::deque<Block> q_;
  std::size_t events_ = 0;  // waiting, over every block
  std::size_t bytes_ = 0;
  std::size_t droppable_waiting_ = 0;
  std::size_t dropped_ = 0;
  bool busy_ = false;  // a wake-up is pending or a batch is with the page
  std::vector<Block> spare_;
};

}  // namespace cnui
