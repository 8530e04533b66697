#include "core/event_queue.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace cnui {

EventQueue::EventQueue(std::function<bool(const std::string&)> droppable, Limits limits)
    : droppable_(std::move(droppable)), limits_(limits) {}

bool EventQueue::push(std::string name, std::string payload_json) {
  bool droppable = droppable_(name);
  std::lock_guard g(m_);
  bytes_ += name.size() + payload_json.size();
  droppable_waiting_ += droppable;
  q_.push_back(Entry{std::move(name), std::move(payload_json), droppable});
  shed_locked();
  return wake_locked();
}

bool EventQueue::push_batch(const std::string& name, std::string_view payloads, std::span<const std::size_t> ends) {
  if (ends.empty()) return false;
  bool droppable = droppable_(name);
  std::size_t skip = 0;
  if (droppable) {
    std::size_t room = std::min(limits_.max_droppable, limits_.max_events);
    if (ends.size() > room) skip = ends.size() - room;
  }
  std::lock_guard g(m_);
  dropped_ += skip;
  for (std::size_t i = skip, begin = skip ? ends[skip - 1] : 0; i < ends.size(); begin = ends[i++]) {
    std::string_view payload = payloads.substr(begin, ends[i] - begin);
    bytes_ += name.size() + payload.size();
    q_.push_back(Entry{name, reused_locked(payload), droppable});
  }
  if (droppable) droppable_waiting_ += ends.size() - skip;
  shed_locked();
  return wake_locked();
}

// A flood keeps the queue at its bound, each new line shedding an old one: the shed lines' texts
// take the new ones, so a line costs a copy and no allocation.
std::string EventQueue::reused_locked(std::string_view payload) {
  if (spare_.empty()) return std::string(payload);
  std::string text = std::move(spare_.back());
  spare_.pop_back();
  text.assign(payload);
  return text;
}

void EventQueue::keep_locked(std::string&& text) {
  if (spare_.size() < kSpare && text.capacity() <= kSpareCapacity) spare_.push_back(std::move(text));
}

bool EventQueue::wake_locked() {
  if (busy_) return false;
  busy_ = true;
  return true;
}

void EventQueue::shed_locked() {
  auto over = [this] {
    return q_.size() > limits_.max_events || bytes_ > limits_.max_bytes || droppable_waiting_ > limits_.max_droppable;
  };
  // Oldest droppable first; everything else keeps its place and its order.
  for (auto it = q_.begin(); it != q_.end() && over();) {
    if (it->droppable) {
      bytes_ -= it->name.size() + it->payload.size();
      --droppable_waiting_;
      keep_locked(std::move(it->payload));
      if (it == q_.begin()) {  // the common case, and far cheaper than an erase
        q_.pop_front();
        it = q_.begin();
      } else {
        it = q_.erase(it);
      }
      ++dropped_;
    } else {
      ++it;
    }
  }
}

std::optional<EventQueue::Batch> EventQueue::take() {
  std::lock_guard g(m_);
  if (q_.empty()) {
    busy_ = false;
    return std::nullopt;
  }
  busy_ = true;
  std::size_t n = 0, size = 0;
  for (; n < q_.size() && (n == 0 || size < limits_.max_batch_bytes); ++n)
    size += q_[n].name.size() + q_[n].payload.size();
  Batch b;
  b.text.reserve(size + n * 8 + 2);
  b.text.push_back('[');
  for (std::size_t i = 0; i < n; ++i) {
    const Entry& e = q_[i];
    if (i) b.text.push_back(',');
    b.text.push_back('[');
    b.text += nlohmann::json(e.name).dump();
    b.text.push_back(',');
    b.text += e.payload;
    b.text.push_back(']');
    droppable_waiting_ -= e.droppable;
  }
  b.text.push_back(']');
  b.events = n;
  b.dropped = dropped_;
  dropped_ = 0;
  q_.erase(q_.begin(), q_.begin() + static_cast<std::ptrdiff_t>(n));
  bytes_ -= size;
  return b;
}

std::size_t EventQueue::waiting() const {
  std::lock_guard g(m_);
  return q_.size();
}

}  // namespace cnui
