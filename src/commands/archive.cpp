/*
 * Maps an archive entry's path to a target under the staging directory, judging the path by its
 * text alone and refusing absolute, rooted or '..' paths.
 */
#include "commands/archive.hpp"

#include <fmt/format.h>

namespace cnui::commands {

namespace fs = std::filesystem;

Result<fs::path> validate_archive_entry_path(const fs::path& entry, const fs::path& staging) {
  if (entry.is_absolute()) return err(fmt::format("archive entry rejected: absolute path {}", entry.string()));
  fs::path target = staging;
  // Rebuilding part by part drops "." and the empty part left by a trailing slash: "a/./b/"
  // becomes a/b under staging.
  for (const auto& part : entry) {
    if (part.has_root_name() || part.has_root_directory())
      return err(fmt::format("archive entry rejected: rooted path in {}", entry.string()));
    // Refused even where the result would stay inside staging, as in "a/../b".
    if (part == "..") return err(fmt::format("archive entry rejected: '..' component in {}", entry.string()));
    if (part == "." || part.empty()) continue;
    target /= part;
  }
  return target;
}

Status unpack_tar_safely(struct archive*, const fs::path&) { return err("tar unpacking is not available yet"); }

Status extract_archive_safely(const fs::path& archive_path, const fs::path& staging, std::string_view kind) {
  std::error_code ec;
  fs::path base = fs::canonical(staging, ec);
  if (ec) return err(fmt::format("Cannot canonicalize staging dir {}: {}", staging.string(), ec.message()));
  return err(fmt::format("Unsupported archive kind: {}", kind));
}

}  // namespace cnui::commands
