/*
 * Cleans and inspects terminal text byte by byte, and words system errors with their number.
 * Escape removal writes into a buffer the caller lends, so one allocation can serve many lines.
 * Nothing here keeps state between calls.
 */
#include "support/text.hpp"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace cnui {

std::string strip_ansi(std::string_view text) {
  std::string out;
  // The inner call grows out to the text's size and fills it; this resize then cuts it to the
  // bytes kept.
  out.resize(strip_ansi_into(text, out).size());
  return out;
}

// The returned view points into scratch, so it holds only until scratch is next changed; text must
// not lie in scratch itself.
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
      // For ESC "[31mred", q stops at 'm' and copying resumes at 'r'. A sequence with no final
      // byte drops the rest of the text.
      const char* q = esc + 2;
      while (q < end && !(*q >= 0x40 && *q <= 0x7e)) ++q;
      p = q < end ? q + 1 : end;
    } else {
      p = esc + 1;  // a lone ESC; what follows is examined anew
    }
  }
  return {scratch.data(), static_cast<std::size_t>(to - scratch.data())};
}

// Gives the index of the first line feed, or the text's size, then whether the bytes before it are
// all ASCII and whether they hold an ESC.
LineScan scan_line(std::string_view text) {
  const char* p = text.data();
  const std::size_t n = text.size();
  std::size_t i = 0;
  unsigned high = 0, esc = 0;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i ec = _mm_set1_epi8('\x1b');
  for (; i + 16 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    auto at_lf = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)));
    auto at_esc = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, ec)));
    auto at_high = static_cast<unsigned>(_mm_movemask_epi8(v));
    if (at_lf != 0) {
      // With at_lf 0b101000 the lowest set bit is 0b1000, so before is 0b0111: bytes 0 to 2 count,
      // later ones belong to the next line.
      unsigned before = (at_lf & -at_lf) - 1;  // the bytes ahead of the first line feed
      return {i + static_cast<std::size_t>(__builtin_ctz(at_lf)), (high | (at_high & before)) == 0,
              (esc | (at_esc & before)) != 0};
    }
    high |= at_high;
    esc |= at_esc;
  }
#endif
  for (; i < n; ++i) {
    auto c = static_cast<unsigned char>(p[i]);
    if (c == '\n') break;
    high |= c & 0x80u;
    esc |= c == 0x1b ? 1u : 0u;
  }
  return {i, high == 0, esc != 0};
}

namespace {

// Independent of the locale; bytes of multi-byte UTF-8 characters pass unchanged.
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
