#pragma once
// Maps the page's command names to their bodies. Never touches the window toolkit.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/page_call.hpp"
#include "core/app_handle.hpp"
#include "support/result.hpp"
#include "support/secret.hpp"
#include "support/strict_json.hpp"

namespace cnui {

// The 20 names the page may call, in table order.
const std::vector<std::string_view>& command_names();

// Handles one page call. False when the name is not a command (nothing runs); otherwise the answer
// arrives through `respond`, at once for `coordinator_url`, else from a task on the runtime.
// `node_status` is answered at once too when the node state's lock is free.
bool dispatch(const AppHandle& app, std::string_view name, json args, Responder respond);

// How many calls so far were handed to the runtime's workers rather than answered on the spot.
std::uint64_t pool_hops();

}  // namespace cnui
