#pragma once
// Decoding of child output and other outside bytes: lossy UTF-8, line splitting, white-space trim.
#include <string>
#include <string_view>
#include <vector>

namespace cnui {

// The bytes as UTF-8, each maximal invalid subpart replaced by U+FFFD (the Unicode recommended
// practice, one replacement per broken sequence rather than per byte).
std::string decode_utf8_lossy(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// Lines split at line feeds; a carriage return right before a line feed is dropped; a final line
// feed does not start an empty last line; an empty text has no lines.
std::vector<std::string> split_lines(std::string_view text);

// Trims Unicode white space (the White_Space property) at both ends of valid UTF-8 text.
std::string_view trim_unicode(std::string_view text);

}  // namespace cnui
