#pragma once
// Text helpers shared by the log pipeline, the wallet and the installation.
#include <string>
#include <string_view>
#include <system_error>

namespace cnui {

// Removes ANSI escapes: ESC "[" ... up to the first byte in '@'..'~' (or the end) goes whole; any
// other ESC loses only itself. Other control characters stay.
std::string strip_ansi(std::string_view text);
// The same written into `scratch`, for callers that reuse one buffer: answers the result as a view
// into it, valid until `scratch` changes (its size is then at least the text's).
std::string_view strip_ansi_into(std::string_view text, std::string& scratch);

// What one pass learns of a text up to its first line feed: where that is, and whether the bytes
// before it are plain ASCII and hold an ESC. One pass in place of a search for each.
struct LineScan {
  std::size_t end;  // the first line feed's position, or the text's size when there is none
  bool ascii;       // no byte at or above 0x80 before `end`
  bool escape;      // an ESC (0x1b) before `end`
};
LineScan scan_line(std::string_view text);

// ASCII letters lowered; every other byte (UTF-8 included) stays as it is.
std::string ascii_lower(std::string_view text);
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// A system error as the application reports it: "<reason> (os error <number>)".
std::string os_error_text(int errno_value);
std::string os_error_text(const std::error_code& ec);

}  // namespace cnui
