#pragma once
// Every run of the network's command-line program is prepared here: Node.js executable, entry
// script, PATH and the LLM variables from the settings store.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.hpp"
#include "support/process.hpp"
#include "support/result.hpp"
#include "support/runtime.hpp"

namespace cnui::commands {

// A prepared, not yet started child: program, entry script + args, env_set with PATH and the LLM
// variables. Streams keep SpawnOptions' defaults; callers set their own variables, streams and
// process group. Synchronous (may run npm to find the package).
Result<SpawnOptions> build_node_command(const AppHandle& app, const std::vector<std::string>& args);

// `build_node_command` on the blocking pool (it may run npm).
Task<Result<SpawnOptions>> build_in_pool(const AppHandle& app, const std::vector<std::string>& args);

// The key variable of a cloud provider id (trimmed, ASCII lower-cased), or none.
std::optional<std::string> provider_key_variable(std::string_view provider_id);

inline constexpr const char* kMissingNodeText =
    "Could not find the `node` binary. Install Node.js (>=18) \u2014 e.g. `brew install node` \u2014 then relaunch "
    "Corvantis Node.";

}  // namespace cnui::commands
