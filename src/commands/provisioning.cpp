#include "commands/commands.hpp"

// Bodies not built yet answer with a clear error until they are.
namespace cnui::commands {

Answer install_corvantis_node(AppHandle) { co_return err("not implemented: install_corvantis_node"); }

}  // namespace cnui::commands
