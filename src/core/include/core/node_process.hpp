#pragma once
// The state of the one supervised node child, guarded by an asynchronous mutex.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/process.hpp"
#include "support/runtime.hpp"
#include "support/secret.hpp"

namespace cnui {

// The newest log entries, oldest first. Their bytes lie back to back in one circular arena, so a
// steady stream of lines is written sequentially into memory that is reused, not allocated:
// separately allocated entries, scattered over the heap, made each new one a cache miss. The arena
// grows only when the newest kMax entries no longer fit in it.
class LogEntries {
 public:
  static constexpr std::size_t kMax = 10'000;

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;
    const_iterator(const LogEntries* ring, std::size_t i) : ring_(ring), i_(i) {}
    std::string_view operator*() const { return (*ring_)[i_]; }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    const_iterator operator++(int) {
      auto before = *this;
      ++i_;
      return before;
    }
    bool operator==(const const_iterator& o) const { return i_ == o.i_; }

   private:
    const LogEntries* ring_;
    std::size_t i_;
  };

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // The i-th entry, oldest first; valid until the next push.
  std::string_view operator[](std::size_t i) const {
    const Span& e = index_[slot(i)];
    return {bytes_.get() + e.at, e.size};
  }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, count_}; }
  // Bytes the arena holds (entries and the room between them), for memory figures.
  std::size_t capacity() const { return capacity_; }

  // Appends a new newest entry of `size` bytes and returns where its bytes go; the caller writes
  // all of them before anything else reads or pushes. Drops the oldest entry beyond kMax.
  char* push(std::size_t size);

 private:
  struct Span {
    std::size_t at = 0;         // where its bytes start in the arena
    std::size_t size = 0;       // its length
    std::size_t footprint = 0;  // its length and the unused room after it, up to the next entry
  };

  std::size_t slot(std::size_t i) const {
    std::size_t at = first_ + i;
    return at < kMax ? at : at - kMax;
  }
  void drop_oldest();
  void grow(std::size_t size);

  std::unique_ptr<char[]> bytes_;
  std::size_t capacity_ = 0;
  std::size_t start_ = 0;    // where the oldest entry starts
  std::size_t used_ = 0;     // footprints of all entries, from start_ on around the circle
  std::vector<Span> index_;  // a ring of up to kMax spans; the oldest at first_
  std::size_t first_ = 0;
  std::size_t count_ = 0;
};

// The node's log lines, newest kept; a node that runs for weeks must not grow memory without bound.
class LogBuffer {
 public:
  static constexpr std::size_t kMaxEntries = LogEntries::kMax;
  AsyncMutex mutex;
  LogEntries entries;  // guarded by `mutex`
};

struct NodeProcess {
  ChildPtr child;  // none when no node runs; dropping it leaves the process running
  std::shared_ptr<LogBuffer> log_buffer = std::make_shared<LogBuffer>();
  std::optional<SecretString> cached_password;
  bool restart_requested = false;
  std::uint64_t generation = 0;
  std::string self_update_nonce;
};

struct NodeProcessState {
  AsyncMutex mutex;
  NodeProcess process;  // guarded by `mutex`
};

using NodeProcessHandle = std::shared_ptr<NodeProcessState>;

}  // namespace cnui
