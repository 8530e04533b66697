#pragma once
// Decoding of child output and other outside bytes: lossy UTF-8, line splitting, white-space trim.
#include <string>
#include <string_view>
#include <vector>

namespace cnui {

// The bytes as UTF-8, each maximal invalid subpart replaced by U+FFFD (the Unicode recommended
// practice, one replacement per broken sequence rather than per byte).
std::string decode_utf8_lossy(std::string_view bytes);

// Lines split at line feeds; a carriage return right before a line feed is dropped; a final line
// feed does not start an empty last line; an empty text has no lines.
std::vector<std::string> split_lines(std::string_view text);
// The same lines as views into `text`.
std::vector<std::string_view> split_line_views(std::string_view text);

// True when the bytes are well-formed UTF-8 (a NUL byte is a character like any other).
bool is_valid_utf8(std::string_view bytes);

// Cuts that never split a character of valid UTF-8: the longest start of at most `max_bytes`
// bytes, the shortest end of at most `max_bytes` bytes, and the first `count` characters.
std::string_view utf8_head(std::string_view text, std::size_t max_bytes);
std::string_view utf8_tail(std::string_view text, std::size_t max_bytes);
std::string_view first_chars(std::string_view text, std::size_t count);

// The Unicode White_Space property.
bool is_unicode_space(char32_t c);

// The scalar value at `i`, moving `i` past it; a byte that starts no well-formed sequence reads as
// U+FFFD and is one byte long.
char32_t next_scalar(std::string_view s, std::size_t& i);

// Unicode white space removed at the start, at the end, or at both ends.
std::string_view trim_start_unicode(std::string_view s);
std::string_view trim_end_unicode(std::string_view s);
std::string_view trim_unicode_view(std::string_view s);
std::string trim_unicode(std::string_view s);

// The text in double quotes with debug escapes: \" \\ \n \r \t \0, other control characters as
// \u{hex}; for diagnostics that must stay on one line.
std::string quote_for_diagnostic(std::string_view text);

// Words of the text split at runs of Unicode white space (the White_Space property); the text is
// valid UTF-8.
std::vector<std::string> split_white_space(std::string_view text);

}  // namespace cnui
