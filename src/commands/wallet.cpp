#include "commands/commands.hpp"

// Bodies not built yet answer with a clear error until they are.
namespace cnui::commands {

Answer create_wallet(AppHandle, SecretString, std::string, std::optional<std::string>, std::optional<std::string>, std::optional<SecretString>) { co_return err("not implemented: create_wallet"); }

Answer unlock_wallet(AppHandle, SecretString) { co_return err("not implemented: unlock_wallet"); }

Answer wallet_exists() { co_return err("not implemented: wallet_exists"); }

}  // namespace cnui::commands
