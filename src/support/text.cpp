#include "support/text.hpp"

#include <cstring>

namespace cnui {

std::string strip_ansi(std::string_view text) {
  std::string out;
  strip_ansi_to(text, out);
  return out;
}

void strip_ansi_to(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // Copy up to the next ESC in one go: most lines carry few escapes.
    std::size_t esc = text.find('\x1b', i);
    if (esc == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, esc - i));
    if (esc + 1 < text.size() && text[esc + 1] == '[') {
      std::size_t j = esc + 2;
      while (j < text.size() && !(text[j] >= 0x40 && text[j] <= 0x7e)) ++j;
      i = j < text.size() ? j + 1 : text.size();
    } else {
      i = esc + 1;  // a lone ESC; what follows is examined anew
    }
  }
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
