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

// Words of the text split at runs of Unicode white space (the White_Space property); the text is
// valid UTF-8.
std::vector<std::string> split_white_space(std::string_view text);

}  // namespace cnui
