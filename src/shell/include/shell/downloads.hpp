#pragma once
// Where the web view's downloads go: the user's download folder, under the name the page
// suggests, never over an existing file.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

typedef struct _WebKitWebContext WebKitWebContext;

namespace cnui {

// The user's download folder: the desktop's configured one (user-dirs.dirs), else
// $XDG_DOWNLOAD_DIR when absolute, else ~/Downloads.
std::filesystem::path user_download_dir();

// A safe file name from the page's suggestion: its last path component, without control
// characters and never "." or ".."; "download" when nothing usable is left.
std::string safe_download_name(std::string_view suggested);

// The first of "name.ext", "name (1).ext", "name (2).ext", ... that does not exist in `dir`.
// None when every candidate up to a large bound is taken.
std::optional<std::filesystem::path> unused_download_path(const std::filesystem::path& dir, std::string_view name);

// Sends every download of the context to the user's download folder.
void route_downloads(WebKitWebContext* context);

}  // namespace cnui
