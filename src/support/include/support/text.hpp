#pragma once
// Text helpers shared by the log pipeline, the wallet and the installation.
#include <string>
#include <string_view>

namespace cnui {

// Removes ANSI escapes: ESC "[" ... up to the first byte in '@'..'~' (or the end) goes whole; any
// other ESC loses only itself. Other control characters stay.
std::string strip_ansi(std::string_view text);

}  // namespace cnui
