#pragma once
// Whether an installed copy of the command-line program stays or is reinstalled: its "--version"
// against the registry's "latest" dist-tag and the compiled-in version floor. Never fails.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "support/result.hpp"
#include "support/runtime.hpp"

namespace cnui::commands {

inline constexpr std::string_view MIN_NODE_CLI_VERSION = "0.8.97";

struct UpToDate {
  std::string installed;
  bool operator==(const UpToDate&) const = default;
};
struct Upgrade {
  std::string from;
  std::string to;
  bool operator==(const Upgrade&) const = default;
};
struct Undecided {
  std::string reason;
  bool operator==(const Undecided&) const = default;
};
using CliFreshness = std::variant<UpToDate, Upgrade, Undecided>;

// The npm registry asked for the "latest" dist-tag: CORVANTIS_NPM_REGISTRY_URL when set and not
// empty (tests point it at a local registry), else the one the build was configured with. No
// trailing "/". It is not handed to npm, which keeps the user's own registry setting.
std::string npm_registry_url();

bool is_semver(std::string_view text);
std::optional<std::string> extract_semver_line(std::string_view output);
bool semver_lt(std::string_view a, std::string_view b);

CliFreshness decide_cli_freshness(std::string_view installed, std::optional<std::string> latest,
                                  std::optional<std::string> registry_error, std::string_view floor);

// The registry's "latest" dist-tag of the package (5 s for the whole exchange).
Task<Result<std::string>> fetch_npm_latest();

struct FreshnessLimits {
  std::chrono::milliseconds probe = std::chrono::seconds(30);
  std::chrono::milliseconds registry = std::chrono::seconds(5);
};

Task<CliFreshness> check_cli_freshness(std::string package_root, FreshnessLimits limits = {});

// Internals shared with the installation and its tests.
// The registry's path of a package's dist-tags: a scope keeps its "@", the rest is escaped, the "/"
// after the scope included ("/-/package/@scope%2Fname/dist-tags").
std::string npm_dist_tags_path(std::string_view package);
Task<Result<std::string>> fetch_npm_latest_within(std::chrono::milliseconds limit);
// PATH for runs of Node.js: the executable's folder, ":", then the search list.
std::string node_run_path(const std::filesystem::path& node);
}  // namespace cnui::commands
