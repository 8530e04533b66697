#pragma once
// Installation of the private Node.js runtime and of the command-line program through npm.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/app_handle.hpp"
#include "support/result.hpp"
#include "support/runtime.hpp"

namespace cnui::commands {

inline constexpr std::string_view NODE_RUNTIME_VERSION = "22.20.0";
inline constexpr std::string_view kNodeRuntimeArch = "x86_64";
inline constexpr std::string_view kLegacyCliPackage = "@corvantis/node";

// A Node.js archive is some 30 to 50 MB; a body far beyond that is not one.
inline constexpr std::size_t kNodeArchiveMaxBytes = std::size_t{512} << 20;
// The download as a whole has no time limit, but a server that stops sending must not hold the
// installation forever.
inline constexpr std::chrono::milliseconds kNodeDownloadStallLimit = std::chrono::seconds(60);

struct NodeArchive {
  std::string url;
  std::string kind;    // an archive kind of extract_archive_safely
  std::string sha256;  // 64 lower-case hex digits
  std::size_t max_bytes = kNodeArchiveMaxBytes;
  std::chrono::milliseconds stall_limit = kNodeDownloadStallLimit;
};

// The Node.js distribution server's base (".../dist"): CORVANTIS_NODE_DIST_URL when set and not
// empty (tests point it at a local server), else the one the build was configured with.
std::string node_dist_url();

// The pinned runtime archive of the platform this executable is built for.
NodeArchive bundled_node_archive_url();

// A usable Node.js executable: one on the machine, the private runtime, else a fresh download of
// `archive` (the compiled-in one for the command; tests hand in their own).
Task<Result<std::filesystem::path>> ensure_node_runtime(AppHandle app);
Task<Result<std::filesystem::path>> ensure_node_runtime(AppHandle app, NodeArchive archive);

// The download, check, unpack and move into `home` + "node", without looking for an existing
// runtime first. Returns the new executable.
Task<Result<std::filesystem::path>> install_node_runtime(AppHandle app, NodeArchive archive,
                                                         std::filesystem::path home);

// The command's whole run with a given runtime archive; the command passes the compiled-in one.
Task<Result<std::string>> install_corvantis_node_with(AppHandle app, NodeArchive archive);

// The error text of a failed npm install from its standard error.
std::string npm_install_failure(std::string_view stderr_bytes);

// The last `max_bytes` bytes of UTF-8 text, moved forward to a character boundary.

}  // namespace cnui::commands
