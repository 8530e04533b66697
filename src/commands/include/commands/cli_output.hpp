#pragma once
// Small text routines on what the command-line program's children print, shared by the wallet
// commands, the single commands and the chain query.
#include <chrono>
#include <string>
#include <string_view>

namespace cnui::commands {

inline constexpr std::string_view kBigintNoise = "bigint: Failed to load bindings, pure JS will be used";

// Every occurrence of the pass phrase as "***"; a pass phrase of 0 or 1 byte changes nothing.
std::string redact_password(std::string_view text, std::string_view pass);
// Drops the lines carrying the bigint warning; the rest joined with "\n".
std::string strip_known_noise(std::string_view text);

// Whole seconds of a limit, as the time-out texts show it.
long long whole_seconds(std::chrono::steady_clock::duration limit);

}  // namespace cnui::commands
