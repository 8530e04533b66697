#pragma once
// A text whose bytes are overwritten with zeros when it is replaced or dropped.
#include <sodium.h>

#include <string>
#include <string_view>
#include <vector>

namespace cnui {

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

  std::string_view view() const { return {buf_.data(), buf_.size()}; }
  bool empty() const { return buf_.empty(); }
  std::size_t size() const { return buf_.size(); }

  void wipe() {
    if (!buf_.empty()) sodium_memzero(buf_.data(), buf_.size());
    buf_.clear();
    buf_.shrink_to_fit();
  }

 private:
  std::vector<char> buf_;
};

// Overwrites a std::string in place before it is dropped (for copies a library hands us).
inline void wipe_string(std::string& s) {
  if (!s.empty()) sodium_memzero(s.data(), s.size());
  s.clear();
}

}  // namespace cnui
