#pragma once
// Text helpers shared by the log pipeline, the wallet and the installation.
#include <string>
#include <string_view>
#include <system_error>

namespace cnui {

// Removes ANSI escapes: ESC "[" ... up to the first byte in '@'..'~' (or the end) goes whole; any
// other ESC loses only itself. Other control characters stay.
std::string strip_ansi(std::string_view text);
// The same into `out` (replacing what it held), for callers that reuse one buffer.
void strip_ansi_to(std::string_view text, std::string& out);

// ASCII letters lowered; every other byte (UTF-8 included) stays as it is.
std::string ascii_lower(std::string_view text);
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// A system error as the application reports it: "<reason> (os error <number>)".
std::string os_error_text(int errno_value);
std::string os_error_text(const std::error_code& ec);

}  // namespace cnui
