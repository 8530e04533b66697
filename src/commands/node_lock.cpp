#include "commands/commands.hpp"

// Bodies not built yet answer with a clear error until they are.
namespace cnui::commands {

Answer check_external_lock(NodeProcessHandle) { co_return err("not implemented: check_external_lock"); }

Answer external_node_info(NodeProcessHandle) { co_return err("not implemented: external_node_info"); }

Answer force_release_lock() { co_return err("not implemented: force_release_lock"); }

}  // namespace cnui::commands
