#pragma once
// Safe unpacking of the downloaded runtime archive into a staging folder.
// Every routine here blocks on the file system: callers on the asynchronous runtime run them with
// run_blocking. They keep no state between calls and print nothing; each failure is one error text.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "support/result.hpp"

struct archive;  // libarchive's reader

namespace cnui {

// An entry as the caller's check sees it, before anything of it is written.
struct ArchiveEntry {
  enum class Kind { File, Folder, SymbolicLink, HardLink };
  std::string_view path;  // where it lands, relative to the staging folder ("bin/node")
  Kind kind = Kind::File;
  std::optional<std::uint64_t> size;  // a file's size as the archive states it
};

// Called for each entry once its path and link are found safe; an error ends the run at that
// entry with the error's text.
using ArchiveEntryCheck = std::function<Status(const ArchiveEntry&)>;

// Unpacks `archive_path` into the existing folder `staging`. `kind` is compared exactly:
// "tar.gz", "tar.xz" or "zip". Entries are streamed to disk one after another. An entry whose path,
// or whose link target, would land outside the staging folder is refused and ends the run; entries
// before it stay where they were unpacked (the caller clears the staging folder before each attempt).
// `check`, when given, judges every entry the same way before it is written.
Status extract_archive_safely(const std::filesystem::path& archive_path, const std::filesystem::path& staging,
                              std::string_view kind, const ArchiveEntryCheck& check = {});

// The target of an entry inside the canonical staging folder, or the refusal text. Touches no file.
Result<std::filesystem::path> validate_archive_entry_path(const std::filesystem::path& entry,
                                                          const std::filesystem::path& staging);

// Unpacks every entry of an opened libarchive tar reader into the canonical staging folder.
Status unpack_tar_safely(struct archive* reader, const std::filesystem::path& staging,
                         const ArchiveEntryCheck& check = {});

}  // namespace cnui
