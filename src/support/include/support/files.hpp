#pragma once
// Reading small files that come from outside (settings, lock file, package manifests), and paths as text.
#include <filesystem>
#include <optional>
#include <string>

namespace cnui {

struct FileRead {
  std::optional<std::string> bytes;  // none on failure
  int error = 0;                     // the errno of the failure
};

// The whole file. Opened non-blocking, so a FIFO in the file's place cannot hang the caller; a
// partial read is wiped before it is dropped, as the file may hold a secret.
FileRead read_file_bytes(const std::filesystem::path& p);

// Path as text with invalid UTF-8 replaced by U+FFFD.
std::string path_text_lossy(const std::filesystem::path& p);

}  // namespace cnui
