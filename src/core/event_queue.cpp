#include "core/event_queue.hpp"

#include <algorithm>

#include "support/strict_json.hpp"

namespace cnui {

EventQueue::EventQueue(std::function<bool(const std::string&)> droppable, Limits limits)
    : droppable_(std::move(droppable)), limits_(limits) {}

bool EventQueue::push(const std::string& name, std::string_view payload_json) {
  bool droppable = droppable_(name);
  const std::size_t end = payload_json.size();
  std::lock_guard g(m_);
  append_locked(name, droppable, payload_json, std::span(&end, 1));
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
  if (skip < ends.size()) {
    // The older lines that a newer one of the batch would shed are never copied.
    std::size_t begin = skip ? ends[skip - 1] : 0;
    append_locked(name, droppable, payloads.substr(begin, ends.back() - begin), ends.subspan(skip));
  }
  shed_locked();
  return wake_locked();
}

// `ends` count from the start of the text `payloads` was cut from: the first begins at
// ends[0] - (the sizes of the rest).
void EventQueue::append_locked(const std::string& name, bool droppable, std::string_view payloads,
                               std::span<const std::size_t> ends) {
  Block* b = !q_.empty() && q_.back().name == name && q_.back().text.size() < kBlockBytes ? &q_.back() : nullptr;
  if (b == nullptr) b = &new_block_locked(name, droppable);
  std::size_t origin = ends.back() - payloads.size();  // where `payloads` began in the caller's text
  std::size_t at = b->text.size();
  b->text.append(payloads);
  for (std::size_t end : ends) b->ends.push_back(at + (end - origin));
  events_ += ends.size();
  bytes_ += name.size() * ends.size() + payloads.size();
  if (droppable) droppable_waiting_ += ends.size();
}

// A flood keeps the queue at its bound, a block emptied at the front for each one begun at the back:
// the emptied blocks take the new events, so the steady state allocates nothing.
EventQueue::Block& EventQueue::new_block_locked(const std::string& name, bool droppable) {
  if (spare_.empty()) {
    q_.push_back(Block{name, droppable, {}, {}, 0});
  } else {
    q_.push_back(std::move(spare_.back()));
    spare_.pop_back();
    Block& b = q_.back();
    b.name = name;
    b.droppable = droppable;
    b.text.clear();
    b.ends.clear();
    b.first = 0;
  }
  return q_.back();
}

std::deque<EventQueue::Block>::iterator EventQueue::drop_block_locked(std::deque<Block>::iterator it) {
  if (spare_.size() < kSpareBlocks && it->text.capacity() <= kSpareCapacity) spare_.push_back(std::move(*it));
  if (it == q_.begin()) {  // the common case, and far cheaper than an erase
    q_.pop_front();
    return q_.begin();
  }
  return q_.erase(it);
}

bool EventQueue::wake_locked() {
  if (busy_) return false;
  busy_ = true;
  return true;
}

void EventQueue::shed_locked() {
  auto over = [this] {
    return events_ > limits_.max_events || bytes_ > limits_.max_bytes || droppable_waiting_ > limits_.max_droppable;
  };
  // Oldest droppable first; everything else keeps its place and its order.
  for (auto it = q_.begin(); it != q_.end() && over();) {
    if (!it->droppable) {
      ++it;
      continue;
    }
    for (; it->live() != 0 && over(); ++it->first) {
      bytes_ -= it->name.size() + it->size(it->first);
      --events_;
      --droppable_waiting_;
      ++dropped_;
    }
    it = it->live() == 0 ? drop_block_locked(it) : std::next(it);
  }
}

std::optional<EventQueue::Batch> EventQueue::take() {
  std::lock_guard g(m_);
  if (events_ == 0) {
    busy_ = false;
    return std::nullopt;
  }
  busy_ = true;
  // The oldest events, up to the batch size: a count from each block in turn.
  std::size_t n = 0, size = 0;
  std::vector<std::size_t> counts;
  for (const Block& b : q_) {
    std::size_t k = 0;
    for (std::size_t i = b.first; i < b.ends.size() && (n == 0 || size < limits_.max_batch_bytes); ++i, ++k, ++n)
      size += b.name.size() + b.size(i);
    if (k == 0) break;
    counts.push_back(k);
  }
  Batch b;
  b.text.reserve(size + n * 8 + 2);
  b.text.push_back('[');
  auto it = q_.begin();
  for (std::size_t k : counts) {
    std::string name;
    append_json_string(name, it->name);
    for (std::size_t i = it->first; i < it->first + k; ++i) {
      if (b.text.size() > 1) b.text.push_back(',');
      b.text.push_back('[');
      b.text += name;
      b.text.push_back(',');
      b.text += it->payload(i);
      b.text.push_back(']');
    }
    if (it->droppable) droppable_waiting_ -= k;
    it->first += k;
    it = it->live() == 0 ? drop_block_locked(it) : std::next(it);
  }
  b.text.push_back(']');
  b.events = n;
  b.dropped = dropped_;
  dropped_ = 0;
  events_ -= n;
  bytes_ -= size;
  return b;
}

std::size_t EventQueue::waiting() const {
  std::lock_guard g(m_);
  return events_;
}

}  // namespace cnui
