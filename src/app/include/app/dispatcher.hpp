#pragma once
// Maps the page's command names to their bodies. Never touches the window toolkit.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.hpp"
#include "support/result.hpp"
#include "support/strict_json.hpp"

namespace cnui {

// Called exactly once with the command's answer; may be called on any thread (the front end hops
// to its own main thread).
using Responder = std::function<void(Result<json>)>;

// The 20 names the page may call, in table order.
const std::vector<std::string_view>& command_names();

// The text a front end answers with when `dispatch` reports a call as unhandled.
std::string command_not_found(std::string_view name);

// Handles one page call. False when the name is not a command (nothing runs); otherwise the answer
// arrives through `respond`, at once for `coordinator_url`, else from a task on the runtime.
bool dispatch(const AppHandle& app, std::string_view name, json args, Responder respond);

}  // namespace cnui
