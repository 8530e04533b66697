#include "core/event_queue.hpp"

#include <nlohmann/json.hpp>

namespace cnui {

EventQueue::EventQueue(std::function<bool(const std::string&)> droppable, Limits limits)
    : droppable_(std::move(droppable)), limits_(limits) {}

bool EventQueue::push(std::string name, std::string payload_json) {
  std::lock_guard g(m_);
  bytes_ += name.size() + payload_json.size();
  q_.push_back(Entry{std::move(name), std::move(payload_json)});
  shed_locked();
  if (busy_) return false;
  busy_ = true;
  return true;
}

void EventQueue::shed_locked() {
  if (q_.size() <= limits_.max_events && bytes_ <= limits_.max_bytes) return;
  // Oldest droppable first; everything else keeps its place and its order.
  for (auto it = q_.begin(); it != q_.end() && (q_.size() > limits_.max_events || bytes_ > limits_.max_bytes);) {
    if (droppable_(it->name)) {
      bytes_ -= it->name.size() + it->payload.size();
      it = q_.erase(it);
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
  Batch b;
  b.text.reserve(bytes_ + q_.size() * 8 + 2);
  b.text.push_back('[');
  for (std::size_t i = 0; i < q_.size(); ++i) {
    const Entry& e = q_[i];
    if (i) b.text.push_back(',');
    b.text.push_back('[');
    b.text += nlohmann::json(e.name).dump();
    b.text.push_back(',');
    b.text += e.payload;
    b.text.push_back(']');
  }
  b.text.push_back(']');
  b.events = q_.size();
  b.dropped = dropped_;
  dropped_ = 0;
  q_.clear();
  bytes_ = 0;
  return b;
}

std::size_t EventQueue::waiting() const {
  std::lock_guard g(m_);
  return q_.size();
}

}  // namespace cnui
