/*
 * Decodes, validates, cuts, trims and splits byte strings that are meant to be UTF-8. The rules
 * for a well-formed sequence sit in `sequence_length`; the lossy decoder, the validator and
 * `next_scalar` are built on it, and trimming, word splitting and quoting walk the text through
 * `next_scalar`. Broken input is handled in two ways: the decoder turns a whole maximal subpart
 * into one U+FFFD, while `next_scalar` reports U+FFFD and moves on by a single byte. Returned
 * views point into the caller's buffer, which must outlive them.
 */
#include "support/utf8.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace cnui {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Length of the well-formed sequence starting at `i`, or 0 with `bad_end` set to the first byte
// that is not part of the maximal subpart.
std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t& bad_end) {
  // Precondition: `i` is below `s.size()`.
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return 1;
  std::size_t need;
  // These bounds hold for the second byte alone; later bytes may be anything from 0x80 to 0xBF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) need = 1;
  else if (b == 0xE0) {
    need = 2;
    // E0 80..9F would be an overlong form of a value below U+0800.
    lo = 0xA0;
  } else if (b >= 0xE1 && b <= 0xEC) need = 2;
  else if (b == 0xED) {
    need = 2;
    // ED A0..BF would encode the surrogates U+D800..U+DFFF, which are not scalar values.
    hi = 0x9F;
  } else if (b >= 0xEE && b <= 0xEF) need = 2;
  else if (b == 0xF0) {
    need = 3;
    // F0 80..8F would be an overlong form of a value below U+10000.
    lo = 0x90;
  } else if (b >= 0xF1 && b <= 0xF3) need = 3;
  else if (b == 0xF4) {
    need = 3;
    // F4 90 and up would lie beyond U+10FFFF.
    hi = 0x8F;
  } else {
    // A stray continuation byte, C0, C1 or F5..FF starts nothing; it is consumed by itself, so the
    // decoder still moves forward.
    bad_end = i + 1;
    return 0;
  }
  std::size_t j = i + 1;
  for (std::size_t k = 0; k < need; ++k, ++j) {
    if (j >= s.size()) {
      bad_end = j;
      return 0;
    }
    auto c = static_cast<unsigned char>(s[j]);
    unsigned char l = k == 0 ? lo : 0x80, h = k == 0 ? hi : 0xBF;
    if (c < l || c > h) {
      // The offending byte is left for the next round: in E2 82 41 `bad_end` is the index of 41,
      // so the decoder yields one U+FFFD and then "A".
      bad_end = j;
      return 0;
    }
  }
  return need + 1;
}

}  // namespace

std::string decode_utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t bad_end = 0;
    std::size_t n = sequence_length(s, i, bad_end);
    if (n) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out.append(kReplacement);
      i = bad_end;
    }
  }
  return out;
}

std::vector<std::string_view> split_line_views(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      // No line feed follows this last piece, so a carriage return at its end stays.
      lines.push_back(text.substr(start));
      break;
    }
    std::size_t end = nl;
    // `end > start` keeps the look-back inside the current line, which also covers a line feed at
    // index 0.
    if (end > start && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(start, end - start));
    start = nl + 1;
  }
  return lines;
}

std::vector<std::string> split_lines(std::string_view text) {
  auto views = split_line_views(text);
  return {views.begin(), views.end()};
}

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // Plain ASCII sixteen or eight bytes at a time: most log text is.
#if defined(__SSE2__)
    if (s.size() - i >= 16) {
      if (_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i))) == 0) {
        i += 16;
        continue;
      }
    } else if (s.size() >= 16 &&
               _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + s.size() - 16))) == 0) {
      return true;  // the last sixteen bytes, the rest among them, are plain ASCII
    }
#endif
    if (s.size() - i >= 8) {
      std::uint64_t w;
      // memcpy allows a read at any alignment; the mask tests the top bit of each byte, so byte
      // order does not matter.
      std::memcpy(&w, s.data() + i, 8);
      if ((w & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    std::size_t bad_end = 0;
    std::size_t n = sequence_length(s, i, bad_end);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string_view utf8_head(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // `text[cut]` is the first byte left out. If it is a continuation byte, the cut is inside a
  // character and moves back: C3 A9 with a limit of 1 gives an empty view.
  std::size_t cut = max_bytes;
  while (cut > 0 && is_continuation(text[cut])) --cut;
  return text.substr(0, cut);
}

std::string_view utf8_tail(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // Moves forward past continuation bytes, so the result may be shorter than `max_bytes` but does
  // not go over it.
  std::size_t start = text.size() - max_bytes;
  while (start < text.size() && is_continuation(text[start])) ++start;
  return text.substr(start);
}

std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < count && i < text.size(); ++n) next_scalar(text, i);
  return text.substr(0, i);
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

char32_t next_scalar(std::string_view s, std::size_t& i) {
  // As in `sequence_length`, `i` must be below `s.size()`; it is advanced on both paths, which is
  // what ends the callers' loops.
  std::size_t bad_end = 0;
  std::size_t n = sequence_length(s, i, bad_end);
  if (n == 0) {
    ++i;
    return 0xFFFD;
  }
  auto b = static_cast<unsigned char>(s[i]);
  // The shift leaves the lead byte's payload bits: 0x1F, 0x0F or 0x07 for two, three or four
  // bytes. E2 82 AC starts as 2, becomes 0x82, then 0x20AC.
  char32_t cp = n == 1 ? b : b & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += n;
  return cp;
}

std::string_view trim_start_unicode(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {  // ASCII without decoding
      // Must agree with the ASCII part of `is_unicode_space`.
      if (b != 0x20 && (b < 0x09 || b > 0x0D)) return s.substr(i);
      ++i;
      continue;
    }
    std::size_t start = i;
    if (!is_unicode_space(next_scalar(s, i))) return s.substr(start);
  }
  return {};
}

std::string_view trim_end_unicode(std::string_view s) {
  // `keep` is the end of the last scalar that is not white space, so inner spaces survive and a
  // text of spaces alone gives an empty view.
  std::size_t i = 0, keep = 0;
  while (i < s.size())
    if (!is_unicode_space(next_scalar(s, i))) keep = i;
  return s.substr(0, keep);
}

std::string_view trim_unicode_view(std::string_view s) { return trim_end_unicode(trim_start_unicode(s)); }

std::string trim_unicode(std::string_view s) { return std::string(trim_unicode_view(s)); }

std::string quote_for_diagnostic(std::string_view text) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t start = i;
    char32_t c = next_scalar(text, i);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        else if (c == 0xFFFD) out += kReplacement;  // also stands for a byte that is not UTF-8
        else out.append(text.substr(start, i - start));
    }
  }
  out += '"';
  return out;
}

std::vector<std::string> split_white_space(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t start = i;
    if (is_unicode_space(next_scalar(text, i))) {
      if (!word.empty()) words.push_back(std::move(word));
      // The string was moved from if it held a word; clearing it gives it a known empty state
      // again.
      word.clear();
    } else {
      word.append(text.substr(start, i - start));
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

}  // namespace cnui
