#pragma once
// The self-updater's core: check the manifest, then download, verify and install the update over
// the installed executable. Blocking routines with no toolkit in them; the plug-in runs them on the
// blocking pool.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updater/manifest.hpp"

namespace cnui::updater {

struct UpdaterLimits {
  std::size_t manifest_max_bytes = 1024 * 1024;
  std::chrono::milliseconds manifest_time_limit = std::chrono::seconds(30);
  std::uint64_t archive_max_bytes = 512ull * 1024 * 1024;
  std::uint64_t program_max_bytes = 512ull * 1024 * 1024;  // what the one program may unpack to
  std::chrono::milliseconds connect_limit = std::chrono::seconds(30);
  std::chrono::milliseconds stall_limit = std::chrono::seconds(30);
};

// Everything the updater acts on. The product passes its compiled-in endpoint and key
// (`updater_product_settings`); tests and test front ends pass their own.
struct UpdaterSettings {
  std::string endpoint;                  // address of the manifest
  std::string pubkey;                    // base64 of the two-line minisign public-key text
  std::filesystem::path install_target;  // the executable an update replaces
  std::string current_version;
  std::string platform;  // key under the manifest's "platforms"
  UpdaterLimits limits;
};

// The name of the one file a release archive holds.
inline constexpr std::string_view kArchiveExecutable = "corvantis_node_ui";

// The trusted comment a release's signature carries, "corvantis_node_ui 0.9.0 linux-x86_64": it
// binds the signed archive to one version and platform.
std::string release_comment(std::string_view version, std::string_view platform);

// Refuses a verified signature whose trusted comment is not `release_comment(version, platform)`.
Status check_release_comment(std::string_view trusted_comment, std::string_view version, std::string_view platform);

// "linux-x86_64", "linux-aarch64": this build's key in the manifest.
std::string_view current_platform();

// The running program's own path, read once: after an update renames a new file over it,
// /proc/self/exe names the replaced file, so the first answer is kept.
const std::filesystem::path& running_executable();

// Lines for the native log.
using ProgressLog = std::function<void(const std::string&)>;

// Fetches and reads the manifest. None when no newer version is offered.
Result<std::optional<AvailableUpdate>> check_for_update(const UpdaterSettings& settings);

// Removes the scratch that installations killed before they could clean up left beside `target`:
// downloads ".<name>.update-XXXXXX.tar.gz" (files) and staging folders ".<name>.staging-XXXXXX"
// (folders), <name> being the target's, owned by this user and never through a link. Nothing is
// removed while an installation is under way in that folder (each holds a shared lock on it for its
// whole run, in this process or another). The names removed.
std::vector<std::string> remove_install_leftovers(const std::filesystem::path& target);

// Downloads the update's archive into a new file beside the install target, verifies its signature
// completely, unpacks it into a staging folder beside the target (the first entry that is not the
// one program, or a program larger than its cap, ends the unpacking there) and renames the new
// executable over the target. On any failure the target is untouched and every temporary file
// and folder is gone. The leftovers of earlier installations are removed first.
Status download_and_install(const UpdaterSettings& settings, const AvailableUpdate& update, const ProgressLog& log);

}  // namespace cnui::updater
