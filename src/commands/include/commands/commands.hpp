#pragma once
// The bodies of the page's commands. Each answers with the JSON form of its result record or an
// error text; the dispatcher reads the arguments and injects the application handle and state.
#include <optional>
#include <string>
#include <vector>

#include "core/app_handle.hpp"
#include "core/node_process.hpp"
#include "support/result.hpp"
#include "support/runtime.hpp"
#include "support/secret.hpp"
#include "support/strict_json.hpp"

namespace cnui::commands {

using Answer = Task<Result<json>>;

// Node control.
// Start and status answer with the status record's JSON text.
Task<Result<JsonText>> start_node(AppHandle app, NodeProcessHandle state, SecretString password);
Answer stop_node(NodeProcessHandle state);
Task<JsonText> node_status(NodeProcessHandle state);
// The same answer at once when the state's lock is free (nobody holds it or waits for it); none
// when it is taken, and then nothing was done.
std::optional<JsonText> try_node_status(const NodeProcessHandle& state);
// The node log buffer as a JSON array of texts, oldest first, written under the buffer's lock.
Task<JsonText> get_node_logs(NodeProcessHandle state);
// Called by the exit hook on the main thread; never waits for the state's mutex.
void reap_on_exit(const NodeProcessHandle& state);

// Single commands of the command-line program.
Answer run_command(AppHandle app, std::string command, std::vector<std::string> args,
                   std::optional<SecretString> password);

// Wallet.
Answer create_wallet(AppHandle app, SecretString password, std::string node_name, std::optional<std::string> model,
                     std::optional<std::string> llm_url, std::optional<SecretString> llm_key);
Answer unlock_wallet(AppHandle app, SecretString password);
Answer wallet_exists();

// Chain and coordinator.
Answer fetch_chain_info(AppHandle app);
Answer check_capacity();
std::string read_coordinator_url();

// Node lock.
Answer check_external_lock(NodeProcessHandle state);
Answer external_node_info(NodeProcessHandle state);
Answer force_release_lock();

// Settings.
Answer get_ui_settings();
Answer set_ui_settings(std::string ollama_url, std::optional<std::string> llm_provider,
                       std::optional<std::string> llm_model_slug, std::optional<SecretString> llm_api_key);

// Provisioning and host.
Answer install_corvantis_node(AppHandle app);
Answer install_python_deps(AppHandle app);
Answer system_info();
Answer docking_capabilities();

}  // namespace cnui::commands
