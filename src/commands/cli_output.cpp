/*
 * Text helpers for CLI output: masking a pass phrase, dropping known noise lines and giving a time
 * limit in whole seconds.
 */
#include "commands/cli_output.hpp"

#include "support/utf8.hpp"

namespace cnui::commands {

std::string redact_password(std::string_view text, std::string_view pass) {
  // An empty pass would match at every position, and pos would never advance.
  if (pass.size() <= 1) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (;;) {
    auto at = text.find(pass, pos);
    if (at == std::string_view::npos) break;
    out.append(text.substr(pos, at - pos));
    out += "***";
    pos = at + pass.size();
  }
  out.append(text.substr(pos));
  return out;
}

std::string strip_known_noise(std::string_view text) {
  std::string out;
  bool first = true;
  for (auto line : split_line_views(text)) {
    if (line.find(kBigintNoise) != std::string_view::npos) continue;
    // first changes only on a kept line, so dropped leading lines leave no line break behind.
    if (!first) out += '\n';
    out.append(line);
    first = false;
  }
  return out;
}

// Cuts fractions: 1500 ms gives 1.
long long whole_seconds(std::chrono::steady_clock::duration limit) {
  return std::chrono::duration_cast<std::chrono::seconds>(limit).count();
}

}  // namespace cnui::commands
