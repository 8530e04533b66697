#include "commands/commands.hpp"

// Bodies not built yet answer with a clear error until they are.
namespace cnui::commands {

Answer run_command(AppHandle, std::string, std::vector<std::string>, std::optional<SecretString>) { co_return err("not implemented: run_command"); }

}  // namespace cnui::commands
