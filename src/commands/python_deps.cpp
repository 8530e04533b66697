#include "commands/commands.hpp"

// Bodies not built yet answer with a clear error until they are.
namespace cnui::commands {

Answer install_python_deps(AppHandle) { co_return err("not implemented: install_python_deps"); }

}  // namespace cnui::commands
