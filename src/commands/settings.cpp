#include "commands/commands.hpp"

// Bodies not built yet answer with a clear error until they are.
namespace cnui::commands {

Answer get_ui_settings() { co_return err("not implemented: get_ui_settings"); }

Answer set_ui_settings(std::string, std::optional<std::string>, std::optional<std::string>, std::optional<SecretString>) { co_return err("not implemented: set_ui_settings"); }

}  // namespace cnui::commands
