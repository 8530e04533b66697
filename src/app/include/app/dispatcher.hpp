#pragma once
// Maps the page's command names to their bodies. Never touches the window toolkit.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/page_call.hpp"
#include "core/app_handle.hpp"
#include "support/result.hpp"
#include "support/runtime.hpp"
#include "support/secret.hpp"
#include "support/strict_json.hpp"

namespace cnui {

// How an argument is read from the call's object: a JSON string; a string, null or absent (none);
// an array of strings.
enum class ArgType { Text, TextOrNull, Texts };

struct ArgSpec {
  std::string_view key;
  ArgType type;
  bool secret;  // wiped in the call's copy of the arguments once read
};

// One command, declared once: the page's contract and the dispatcher's lists come from here.
struct Command {
  std::string_view name;
  std::vector<ArgSpec> args;  // read in this order; the first that fails is reported
  bool uses_node_state;
  // Answers on the calling (main) thread when it can; none: the call goes to the workers.
  std::function<std::optional<Reply>(const AppHandle&)> on_spot;
  // The body on the runtime's workers; the dispatcher reads the arguments by `args` for it.
  std::function<Task<Reply>(AppHandle, const json&)> body;
};

// The 20 commands, in table order.
const std::vector<Command>& command_table();

// Their names, in table order.
const std::vector<std::string_view>& command_names();

// The dispatcher's counts for one application; `Core` holds them in its state registry.
struct DispatchCounters {
  // Calls handed to the runtime's workers rather than answered on the spot.
  std::atomic<std::uint64_t> pool_hops{0};
  // Calls on the node state handed to the workers and not yet answered.
  std::atomic<int> state_calls{0};
};

// Handles one page call. False when the name is not a command (nothing runs); otherwise the answer
// arrives through `respond`, at once for `coordinator_url`, else from a task on the runtime.
// `node_status` is answered at once too when the node state's lock is free.
bool dispatch(const AppHandle& app, std::string_view name, json args, Responder respond);

// How many calls so far the application's dispatcher handed to the runtime's workers.
std::uint64_t pool_hops(const AppHandle& app);

}  // namespace cnui
