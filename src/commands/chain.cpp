#include "commands/commands.hpp"
#include <cstdlib>

// Bodies not built yet answer with a clear error until they are.
namespace cnui::commands {

Answer fetch_chain_info(AppHandle) { co_return err("not implemented: fetch_chain_info"); }

Answer check_capacity() { co_return err("not implemented: check_capacity"); }

std::string read_coordinator_url() {
  const char* v = std::getenv("COORDINATOR_URL");
  return v ? v : CORVANTIS_DEFAULT_COORDINATOR_URL;
}

}  // namespace cnui::commands
