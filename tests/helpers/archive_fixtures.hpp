/*
 * Builds archive files from plain descriptions of their entries. The short functions fill in an
 * ArchiveItem; ArchiveWriter picks format and compression when constructed, then writes each
 * entry's header followed by its contents, so entries land in the archive in the order they are
 * added. Paths and link texts are passed to libarchive with no check here. close() comes last, as
 * it is the step that reports whether the archive's end was written.
 */
#pragma once
// Writes test archives with libarchive's writer, so hostile entries (absolute names, "..", links,
// devices, set-user-ID bits) are built at run time instead of being committed as binaries.
#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace cnui::test {

// `type` decides what is used: `data` is written for File only, `link` for the two link types
// only. The functions below fill the fields by position, so their order matters; `mtime` comes
// last and keeps its fixed default.
struct ArchiveItem {
  enum class Type { File, Dir, Symlink, Hardlink, Fifo, CharDevice };
  std::string path;
  Type type = Type::File;
  std::string data;  // file contents
  mode_t perm = 0644;
  std::string link;  // symbolic-link text or hard-link target
  time_t mtime = 1600000000;
};

inline ArchiveItem file(std::string path, std::string data = "data", mode_t perm = 0644) {
  return {std::move(path), ArchiveItem::Type::File, std::move(data), perm, {}};
}
inline ArchiveItem dir(std::string path, mode_t perm = 0755) {
  return {std::move(path), ArchiveItem::Type::Dir, {}, perm, {}};
}
inline ArchiveItem symlink_to(std::string path, std::string text) {
  return {std::move(path), ArchiveItem::Type::Symlink, {}, 0777, std::move(text)};
}
inline ArchiveItem hardlink_to(std::string path, std::string target) {
  return {std::move(path), ArchiveItem::Type::Hardlink, {}, 0644, std::move(target)};
}

// Streams items into an archive file; `kind` is "tar.gz", "tar.xz", "zip", "tar" or "gnutar.gz".
class ArchiveWriter {
 public:
  // `options` are libarchive writer options, such as "xz:compression-level=1".
  ArchiveWriter(const std::filesystem::path& out, const std::string& kind, const std::string& options = {})
      : a_(archive_write_new()) {
    if (kind == "zip") {
      archive_write_set_format_zip(a_);
    } else {
      // "raw.gz" / "raw.xz": one file's bytes compressed, no tar around them.
      if (kind.rfind("gnutar", 0) == 0) archive_write_set_format_gnutar(a_);
      else if (kind.rfind("raw", 0) == 0) archive_write_set_format_raw(a_);
      else archive_write_set_format_pax_restricted(a_);
      // The start of `kind` chose the format, its end chooses the compression: "gnutar.gz" gives
      // GNU tar through gzip, and plain "tar" matches neither ending and stays uncompressed. The
      // size test keeps substr's start from wrapping below zero.
      if (kind.size() > 3 && kind.substr(kind.size() - 3) == ".gz") archive_write_add_filter_gzip(a_);
      if (kind.size() > 3 && kind.substr(kind.size() - 3) == ".xz") archive_write_add_filter_xz(a_);
    }
    // Options name a format or filter, so they can be set only after those are added, and before
    // the file is opened.
    if (!options.empty()) check(archive_write_set_options(a_, options.c_str()));
    check(archive_write_open_filename(a_, out.c_str()));
  }
  // Reached with an open archive when close() was not called or threw. Results are dropped, since
  // a destructor must not throw.
  ~ArchiveWriter() {
    if (a_ != nullptr) {
      archive_write_close(a_);
      archive_write_free(a_);
    }
  }
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  void add(const ArchiveItem& item) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, item.path.c_str());
    archive_entry_set_mtime(e, item.mtime, 0);
    archive_entry_set_perm(e, item.perm);
    switch (item.type) {
      case ArchiveItem::Type::File:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_size(e, static_cast<la_int64_t>(item.data.size()));
        break;
      case ArchiveItem::Type::Dir:
        archive_entry_set_filetype(e, AE_IFDIR);
        break;
      case ArchiveItem::Type::Symlink:
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_set_symlink(e, item.link.c_str());
        break;
      case ArchiveItem::Type::Hardlink:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_hardlink(e, item.link.c_str());
        // The contents belong to the target's entry, so none follow this header.
        archive_entry_set_size(e, 0);
        break;
      case ArchiveItem::Type::Fifo:
        archive_entry_set_filetype(e, AE_IFIFO);
        break;
      case ArchiveItem::Type::CharDevice:
        archive_entry_set_filetype(e, AE_IFCHR);
        archive_entry_set_rdevmajor(e, 1);
        archive_entry_set_rdevminor(e, 3);
        break;
    }
    int r = archive_write_header(a_, e);
    // Freed before the check, which may throw.
    archive_entry_free(e);
    check(r);
    if (!item.data.empty() && item.type == ArchiveItem::Type::File) {
      // A negative result need not be below ARCHIVE_WARN, so ARCHIVE_FATAL is passed to make
      // check() throw for any.
      if (archive_write_data(a_, item.data.data(), item.data.size()) < 0) check(ARCHIVE_FATAL);
    }
  }

  // Adds a file whose contents are produced in chunks, so large fixtures never sit in memory.
  template <class Fill>
  void add_streamed(const std::string& path, std::size_t size, Fill fill, mode_t perm = 0644) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, path.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, perm);
    archive_entry_set_mtime(e, 1600000000, 0);
    // The header precedes the data, so the full size must be known up front.
    archive_entry_set_size(e, static_cast<la_int64_t>(size));
    int r = archive_write_header(a_, e);
    archive_entry_free(e);
    check(r);
    std::string chunk;
    std::size_t done = 0;
    while (done < size) {
      // A size of 150000 gives chunks of 65536, 65536 and 18928 bytes. `fill` gets each one
      // zeroed, with its offset, and should keep its length: `done` advances by what the chunk
      // holds afterwards.
      chunk.assign(std::min<std::size_t>(1 << 16, size - done), '\0');
      fill(chunk, done);
      if (archive_write_data(a_, chunk.data(), chunk.size()) < 0) check(ARCHIVE_FATAL);
      done += chunk.size();
    }
  }

  void close() {
    // If this throws, `a_` is still set and the destructor frees it. After success it is null, and
    // nothing more may be added.
    check(archive_write_close(a_));
    archive_write_free(a_);
    a_ = nullptr;
  }

 private:
  void check(int r) {
    // libarchive's codes fall with severity, so warnings pass and only ARCHIVE_FAILED and worse
    // throw.
    if (r < ARCHIVE_WARN) {
      std::string text = archive_error_string(a_) ? archive_error_string(a_) : "archive write failed";
      throw std::runtime_error(text);
    }
  }
  archive* a_;
};

inline void write_archive(const std::filesystem::path& out, const std::string& kind,
                          const std::vector<ArchiveItem>& items) {
  ArchiveWriter w(out, kind);
  for (const auto& item : items) w.add(item);
  w.close();
}

}  // namespace cnui::test
