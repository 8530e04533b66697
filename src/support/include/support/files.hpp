#pragma once
// Reading small files that come from outside (settings, lock file, package manifests), and paths as text.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace cnui {

struct FileRead {
  std::optional<std::string> bytes;  // none on failure
  int error = 0;                     // the errno of the failure
};

// The whole file. Opened non-blocking, so a FIFO in the file's place cannot hang the caller; a
// partial read is wiped before it is dropped, as the file may hold a secret.
FileRead read_file_bytes(const std::filesystem::path& p);

// Puts `bytes` in place of the file at `path` whole or not at all: they go to a new file in the same
// folder, readable and writable by its owner only, reach the disk, and the new file is renamed over
// the old one. On failure the old file is as it was and the new one is gone. A link at `path` keeps
// pointing where it did: the file it names is the one replaced.
std::error_code replace_file(const std::filesystem::path& path, std::string_view bytes);

// Removes the entry `name` of the open folder `dir_fd`, and everything beneath it when it is a
// folder, without ever following a link: a link is removed, never what it names. False when
// something could not be removed.
bool remove_tree_at(int dir_fd, const char* name);

// Path as text with invalid UTF-8 replaced by U+FFFD.
std::string path_text_lossy(const std::filesystem::path& p);

}  // namespace cnui
