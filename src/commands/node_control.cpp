#include "commands/commands.hpp"

// Bodies not built yet answer with a clear error until they are.
namespace cnui::commands {

Answer start_node(AppHandle, NodeProcessHandle, SecretString) { co_return err("not implemented: start_node"); }

Answer stop_node(NodeProcessHandle) { co_return err("not implemented: stop_node"); }

Answer node_status(NodeProcessHandle) { co_return err("not implemented: node_status"); }

Answer get_node_logs(NodeProcessHandle) { co_return err("not implemented: get_node_logs"); }

void reap_on_exit(const NodeProcessHandle&) {}

}  // namespace cnui::commands
