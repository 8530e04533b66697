#pragma once
// Starting the node child, handing it the pass phrase, and turning its output into log lines.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/app_handle.hpp"
#include "core/node_process.hpp"
#include "support/process.hpp"
#include "support/result.hpp"
#include "support/runtime.hpp"
#include "support/secret.hpp"
#include "support/strict_json.hpp"

namespace cnui::commands {

// Payload of "node-log".
struct LogLine {
  std::string timestamp;  // HH:MM:SS.mmm, UTC time of day
  std::string level;      // the node's level in lower case, else "stdout" / "stderr"
  std::string message;
};

// The one writer of "node-log" payloads: appends {"timestamp", "level", "message"} as JSON text, keys
// in that order, byte for byte what the JSON writer gives. The texts must be valid UTF-8.
void append_log_line_json(std::string& out, std::string_view timestamp, std::string_view level,
                          std::string_view message);
std::string log_line_json(const LogLine& line);

// (level, message): strips ANSI escapes, splits off a "HH:MM:SS[.fff] LEVEL" prefix and cuts the
// message to 2,048 bytes on a character boundary (+ " [truncated]").
std::pair<std::string, std::string> sanitise_log_line(std::string_view raw, std::string_view stream);

// True when `line` carries "[SELF_UPDATE_RESTART] nonce=<nonce> vX.Y.Z pid=N" for this nonce.
bool parse_self_update_cue_with_nonce(std::string_view line, std::string_view nonce);

// The current UTC time of day as HH:MM:SS.mmm.
std::string log_timestamp();
std::string format_time_of_day(std::chrono::system_clock::time_point t);

// 32 lower-case hex digits from 16 secure random bytes (a time/pid mix if the source fails).
std::string make_self_update_nonce();

// Writes the pass phrase and "\n", always closes the pipe and wipes its copy; error: the failed step.
Task<Status> write_password_to_stdin(std::unique_ptr<Child::Pipe> stdin_pipe, SecretString pass);

// Starts the node ("start") in its own process group with piped streams, seeds the pass phrase,
// stores the child in the state and starts its readers. The caller holds `state->mutex` throughout.
// Answers the child's pid, or an error text fit for the page.
Task<Result<std::optional<std::uint32_t>>> spawn_node_into_state(AppHandle app, NodeProcessHandle state,
                                                                 SecretString pass, bool is_self_update_restart);

// Reads one output stream of a node child line by line into the log buffer and "node-log" events.
// Exposed for the benchmark; the spawn starts these itself.
enum class LogStream { Stdout, Stderr };
Task<void> pump_log_stream(std::unique_ptr<Child::Pipe> pipe, AppHandle app, std::shared_ptr<LogBuffer> buffer,
                           LogStream stream);

}  // namespace cnui::commands
