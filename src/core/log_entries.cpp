#include <algorithm>
#include <cstring>

#include "core/node_process.hpp"

namespace cnui {

namespace {
constexpr std::size_t kFirstArena = 64 * 1024;
}

void LogEntries::drop_oldest() {
  const Span& oldest = index_[first_];
  used_ -= oldest.footprint;
  start_ += oldest.footprint;
  if (start_ >= capacity_) start_ -= capacity_;
  first_ = first_ + 1 == kMax ? 0 : first_ + 1;
  --count_;
  if (count_ == 0) start_ = used_ = 0;
}

// Copies the entries, in order and without gaps, into a larger arena. While the buffer fills, it
// grows by half; near what kMax entries of the present mean length take, by an eighth, so a full
// buffer holds little room it will not use.
void LogEntries::grow(std::size_t size) {
  std::size_t live = 0;
  for (std::size_t i = 0; i < count_; ++i) live += index_[slot(i)].size;
  const std::size_t need = live + size;
  const std::size_t full = need / (count_ + 1) * kMax;
  const std::size_t capacity = std::max({kFirstArena, need + need / 8, std::min(need + need / 2, full + full / 8)});
  auto bytes = std::make_unique<char[]>(capacity);
  std::size_t at = 0;
  for (std::size_t i = 0; i < count_; ++i) {
    Span& e = index_[slot(i)];
    if (e.size != 0) std::memcpy(bytes.get() + at, bytes_.get() + e.at, e.size);
    e.at = at;
    e.footprint = e.size;
    at += e.size;
  }
  bytes_ = std::move(bytes);
  capacity_ = capacity;
  start_ = 0;
  used_ = at;
}

char* LogEntries::push(std::size_t size) {
  if (count_ == kMax) drop_oldest();
  std::size_t at = 0;
  bool placed = false;
  if (capacity_ != 0) {
    std::size_t end = start_ + used_;  // where the newest entry's footprint ends, around the circle
    if (end < capacity_) {
      // The entries lie in [start_, end): room after them up to the arena's end, then before start_.
      if (size <= capacity_ - end) {
        at = end;
        placed = true;
      } else if (size <= start_) {
        // The rest of the arena stays unused: it counts with the newest entry until that goes.
        std::size_t gap = capacity_ - end;
        if (count_ != 0) index_[slot(count_ - 1)].footprint += gap;
        used_ += gap;
        at = 0;
        placed = true;
      }
    } else if (size <= capacity_ - used_) {
      // Wrapped: the room lies between the newest entry's end and start_.
      at = end - capacity_;
      placed = true;
    }
  }
  if (!placed) {
    grow(size);
    at = used_;
  }
  Span span{at, size, size};
  if (index_.size() < kMax) {
    index_.push_back(span);
  } else {
    index_[slot(count_)] = span;
  }
  ++count_;
  used_ += size;
  return bytes_.get() + at;
}

}  // namespace cnui
