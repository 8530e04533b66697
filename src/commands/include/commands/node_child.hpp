#pragma once
// The node child's life: starting it with the pass phrase on its standard input, and the respawn
// its end of output may call for. Its output goes through the readers of node_output.hpp.
#include <cstdint>
#include <memory>
#include <optional>

#include "core/app_handle.hpp"
#include "core/node_process.hpp"
#include "support/process.hpp"
#include "support/result.hpp"
#include "support/runtime.hpp"
#include "support/secret.hpp"

namespace cnui::commands {

// Writes the pass phrase and "\n", always closes the pipe and wipes its copy; error: the failed step.
Task<Status> write_password_to_stdin(std::unique_ptr<Child::Pipe> stdin_pipe, SecretString pass);

// Starts the node ("start") in its own process group with piped streams, seeds the pass phrase,
// stores the child in the state and starts its readers. The caller holds `state->mutex` throughout.
// Answers the child's pid, or an error text fit for the page.
Task<Result<std::optional<std::uint32_t>>> spawn_node_into_state(AppHandle app, NodeProcessHandle state,
                                                                 SecretString pass, bool is_self_update_restart);

}  // namespace cnui::commands
