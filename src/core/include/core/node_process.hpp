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

// The newest log entries, oldest first, in a ring of slots: once full, each new entry overwrites
// the oldest slot in place, reusing its storage, so a steady stream of lines allocates nothing.
class LogEntries {
 public:
  static constexpr std::size_t kMax = 10'000;

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::string*;
    using reference = const std::string&;
    const_iterator(const LogEntries* ring, std::size_t i) : ring_(ring), i_(i) {}
    reference operator*() const { return (*ring_)[i_]; }
    pointer operator->() const { return &(*ring_)[i_]; }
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

  std::size_t size() const { return slots_.size(); }
  bool empty() const { return slots_.empty(); }
  // The i-th entry, oldest first.
  const std::string& operator[](std::size_t i) const {
    std::size_t at = oldest_ + i;
    return slots_[at < slots_.size() ? at : at - slots_.size()];
  }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, slots_.size()}; }

  void push_copy(std::string_view line) { next_slot().assign(line); }

 private:
  std::string& next_slot() {
    if (slots_.size() < kMax) return slots_.emplace_back();
    std::string& s = slots_[oldest_];
    oldest_ = oldest_ + 1 == kMax ? 0 : oldest_ + 1;
    return s;
  }

  std::vector<std::string> slots_;
  std::size_t oldest_ = 0;  // slot of the oldest entry once the ring is full
};

// The node's log lines, newest kept; a node that runs for weeks must not grow memory without bound.
class LogBuffer {
 public:
  static constexpr std::size_t kMaxEntries = LogEntries::kMax;
  AsyncMutex mutex;
  LogEntries entries;  // guarded by `mutex`

  // Appends a copy of `line` into reused storage. Caller holds `mutex`.
  void push_copy(std::string_view line) { entries.push_copy(line); }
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
