#include "support/text.hpp"

namespace cnui {

std::string strip_ansi(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char c = text[i];
    if (c != '\x1b') {
      out.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < text.size() && !(text[j] >= 0x40 && text[j] <= 0x7e)) ++j;
      i = j < text.size() ? j + 1 : text.size();
    } else {
      ++i;  // a lone ESC; what follows is examined anew
    }
  }
  return out;
}

}  // namespace cnui
