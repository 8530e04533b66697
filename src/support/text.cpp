#include "support/text.hpp"

#include <cstring>

namespace cnui {

std::string strip_ansi(std::string_view text) {
  std::string out;
  out.resize(strip_ansi_into(text, out).size());
  return out;
}

std::string_view strip_ansi_into(std::string_view text, std::string& scratch) {
  // The result is never longer than the text; the room, once made, serves every later line.
  if (scratch.size() < text.size()) scratch.resize(text.size());
  char* to = scratch.data();
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    // Copy up to the next ESC in one go: most lines carry few escapes.
    const auto* esc = static_cast<const char*>(std::memchr(p, '\x1b', static_cast<std::size_t>(end - p)));
    const char* stop = esc != nullptr ? esc : end;
    std::memcpy(to, p, static_cast<std::size_t>(stop - p));
    to += stop - p;
    if (esc == nullptr) break;
    if (esc + 1 < end && esc[1] == '[') {
      const char* q = esc + 2;
      while (q < end && !(*q >= 0x40 && *q <= 0x7e)) ++q;
      p = q < end ? q + 1 : end;
    } else {
      p = esc + 1;  // a lone ESC; what follows is examined anew
    }
  }
  return {scratch.data(), static_cast<std::size_t>(to - scratch.data())};
}

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::string os_error_text(int errno_value) {
  return std::string(std::strerror(errno_value)) + " (os error " + std::to_string(errno_value) + ")";
}

std::string os_error_text(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

}  // namespace cnui
