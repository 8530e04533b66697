#include "commands/commands.hpp"

// Bodies not built yet answer with a clear error until they are.
namespace cnui::commands {

Answer system_info() { co_return err("not implemented: system_info"); }

Answer docking_capabilities() { co_return err("not implemented: docking_capabilities"); }

}  // namespace cnui::commands
