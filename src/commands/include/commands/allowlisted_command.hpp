#pragma once
// One allowlisted subcommand of the command-line program, its arguments checked before any child
// starts, run in a process group of its own and killed with that group when it outlives its limit.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/process.hpp"
#include "support/result.hpp"
#include "support/runtime.hpp"
#include "support/secret.hpp"
#include "support/strict_json.hpp"

namespace cnui::commands {

struct CommandResult {
  bool success = false;
  std::string output;
  std::optional<std::string> error;  // none on success; else the cleaned standard error
};
// Keys in the page's order: success, output, error.
CNUI_JSON_WRITER(CommandResult, (success, "success"), (output, "output"), (error, "error"))

inline constexpr std::size_t kMaxArgBytes = 512;

// None when the call is allowed, else the refusal text.
std::optional<std::string> validate_command_args(std::string_view command, const std::vector<std::string>& args);
std::optional<std::string> validate_positional(std::string_view arg, std::string_view command);
std::optional<std::string> validate_config_flag_value(std::string_view flag, std::string_view value);

// 120 s for the on-chain subcommands, 30 s for every other name.
std::chrono::seconds timeout_for(std::string_view command);

// Runs a prepared child (from the node command builder) for `command` under `limit`. The pass
// phrase, when given (empty too), goes to standard input only. A command error for a failed
// start, wait or pass-phrase write and for the time-out (the group then gets SIGKILL).
Task<Result<CommandResult>> run_single_child(SpawnOptions opts, std::string command, std::optional<SecretString> pass,
                                             std::chrono::steady_clock::duration limit);

}  // namespace cnui::commands
