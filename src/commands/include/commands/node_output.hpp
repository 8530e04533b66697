#pragma once
// The node child's output: each stream read line by line into the log buffer and "node-log"
// events, and the self-update restart cue that its standard output may carry.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_handle.hpp"
#include "core/log_lines.hpp"
#include "core/node_process.hpp"
#include "support/process.hpp"
#include "support/runtime.hpp"

namespace cnui::commands {

// True when `line` carries "[SELF_UPDATE_RESTART] nonce=<nonce> vX.Y.Z pid=N" for this nonce.
bool parse_self_update_cue_with_nonce(std::string_view line, std::string_view nonce);

// 32 lower-case hex digits from 16 secure random bytes (a time/pid mix if the source fails).
std::string make_self_update_nonce();

// What the standard-output reader watches for: the restart cue of its own spawn, which requests
// the restart only while the state's generation is still the spawn's.
struct CueWatch {
  std::string nonce;
  NodeProcessHandle state;
  std::uint64_t generation;
};

// Reads one output stream of a node child to its end, line by line, into the log buffer and
// "node-log" events. The spawn starts one for each stream, the standard output's with its cue.
Task<void> pump_log_stream(std::unique_ptr<Child::Pipe> pipe, AppHandle app, std::shared_ptr<LogBuffer> buffer,
                           LogStream stream, std::optional<CueWatch> cue = std::nullopt);

}  // namespace cnui::commands
