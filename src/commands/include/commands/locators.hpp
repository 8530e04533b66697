#pragma once
// Where things are: the application's home folder, the search list used as PATH for Node.js, npm
// and the command-line program, and the locators of those programs. Nothing is cached: every call
// reads the environment and the file system afresh.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

#include "support/utf8.hpp"

namespace cnui::commands {

// The npm package of the node's command-line program.
inline constexpr std::string_view kCliPackage = "@corvantis-network/node";

// The user's home folder: HOME when set and not empty, else the password database; none when
// neither gives one.
std::optional<std::filesystem::path> user_home();

// CORVANTIS_HOME when set (unchanged, even empty), else ~/.corvantis, else ./.corvantis.
std::filesystem::path corvantis_home();

// The search list, folders joined by ":", the inherited PATH last.
std::string augmented_path();

// First entry of that name in a folder of the search list (any kind of entry counts).
std::optional<std::filesystem::path> which_in_path(std::string_view name);

std::optional<std::filesystem::path> locate_node_binary();
// "npm" beside the given Node.js executable, when it exists.
std::optional<std::filesystem::path> npm_for(const std::filesystem::path& node);
std::optional<std::filesystem::path> locate_npm_binary();

// The private runtime's executable (corvantis_home()/node/bin/node), whether it exists or not.
std::filesystem::path bundled_node_bin_path();

// The root folder of the installed command-line package, or an error beginning "ERR_CLI_MISSING".
// Synchronous: may run `npm root -g`.
Result<std::string> find_corvantis_node();

// The same search with the development checkout candidate given (empty: none; tests point it at a
// temp folder). A checkout that others could have written to is skipped with a diagnostic.
Result<std::string> find_corvantis_node_with(const std::filesystem::path& dev_checkout);

// Text of an environment variable; none when unset or not valid UTF-8.
std::optional<std::string> env_text(const char* name);
// An entry exists when its metadata can be read, following links; its kind does not matter.
bool exists_entry(const std::filesystem::path& p);
}  // namespace cnui::commands
