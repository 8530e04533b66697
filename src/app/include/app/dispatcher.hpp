#pragma once
// Maps the page's command names to their bodies. Never touches the window toolkit.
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
bool dispatch(const AppHandle& app, std::string_view name, json args, Responder respond);

}  // namespace cnui
