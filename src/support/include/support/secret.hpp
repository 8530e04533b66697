#pragma once
// A text whose bytes are overwritten with zeros when it is replaced or dropped.
#include <sodium.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cnui {

// The stack keeps a secret too: a frame that held one leaves it in the dead stack below its caller
// once it returns, until something else runs that deep. Code that reads a secret or wipes a copy of
// one marks its thread; where a unit of work ends (a runtime handler, a page call on the window's
// thread) the dead stack below is wiped if the thread was marked.
void mark_stack_secret() noexcept;

// Wipes the dead stack below the caller's frame, and the vector registers, when the thread was
// marked since the last wipe.
void wipe_dead_stack_if_marked() noexcept;

// Overwrites bytes that held a secret and marks the thread's stack.
inline void wipe_secret_bytes(void* p, std::size_t n) noexcept {
  sodium_memzero(p, n);
  mark_stack_secret();
}

// Wipes the dead stack below its owner's frame when it ends, if a secret was handled meanwhile.
class WipeDeadStackAfter {
 public:
  WipeDeadStackAfter() = default;
  ~WipeDeadStackAfter() { wipe_dead_stack_if_marked(); }
  WipeDeadStackAfter(const WipeDeadStackAfter&) = delete;
  WipeDeadStackAfter& operator=(const WipeDeadStackAfter&) = delete;
};

class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string_view s) : buf_(s.begin(), s.end()) {}
  SecretString(const SecretString& o) : buf_(o.buf_) {}
  SecretString(SecretString&& o) noexcept : buf_(std::move(o.buf_)) { o.buf_.clear(); }
  SecretString& operator=(const SecretString& o) {
    if (this != &o) {
      wipe();
      buf_ = o.buf_;
    }
    return *this;
  }
  SecretString& operator=(SecretString&& o) noexcept {
    if (this != &o) {
      wipe();
      buf_ = std::move(o.buf_);
      o.buf_.clear();
    }
    return *this;
  }
  ~SecretString() { wipe(); }

  std::string_view view() const {
    mark_stack_secret();
    return {buf_.data(), buf_.size()};
  }
  bool empty() const { return buf_.empty(); }
  std::size_t size() const { return buf_.size(); }

  void wipe() {
    if (!buf_.empty()) wipe_secret_bytes(buf_.data(), buf_.size());
    buf_.clear();
    buf_.shrink_to_fit();
  }

 private:
  std::vector<char> buf_;
};

// Overwrites a std::string in place before it is dropped (for copies a library hands us).
inline void wipe_string(std::string& s) {
  if (!s.empty()) wipe_secret_bytes(s.data(), s.size());
  s.clear();
}

inline void wipe_string(std::optional<std::string>& s) {
  if (s) wipe_string(*s);
}

// An allocator whose storage is overwritten before it is given back: a container that grows
// leaves no copy of what it held in the cast-off storage.
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    wipe_secret_bytes(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
};

// While one lives, every heap block this thread hands back to operator delete is overwritten
// first: for library code that keeps a secret in storage of its own and frees it unwiped (the JSON
// reader's token buffers, the copies an object makes of its members as it grows). Other threads
// are not affected.
class WipeFreedBlocks {
 public:
  WipeFreedBlocks();
  ~WipeFreedBlocks();
  WipeFreedBlocks(const WipeFreedBlocks&) = delete;
  WipeFreedBlocks& operator=(const WipeFreedBlocks&) = delete;

 private:
  bool outer_;
};

// Bytes that may hold a secret (a command's output, an answer's text).
using SecretBuffer = std::vector<char, WipingAllocator<char>>;

inline void append(SecretBuffer& buf, std::string_view text) { buf.insert(buf.end(), text.begin(), text.end()); }

}  // namespace cnui
