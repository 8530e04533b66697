#include "support/archive.hpp"
#include "support/utf8.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace cnui::commands {

namespace fs = std::filesystem;

namespace {

std::string show(const fs::path& p) { return decode_utf8_lossy(p.native()); }
std::string show(std::string_view p) { return decode_utf8_lossy(p); }

std::string os_error(int code) { return std::error_code(code, std::generic_category()).message(); }

std::string archive_error(struct archive* a) {
  const char* text = archive_error_string(a);
  int code = archive_errno(a);
  // libarchive keeps the system error apart from its text; format and usage errors carry codes
  // whose system text would mislead.
  bool system_error = code > 0 && code != EILSEQ && code != EINVAL;
  if (text == nullptr || *text == '\0') return system_error ? os_error(code) : std::string("unknown archive error");
  std::string out = decode_utf8_lossy(text);
  if (system_error) {
    std::string os = os_error(code);
    if (out.find(os) == std::string::npos) out += ": " + os;
  }
  return out;
}

struct ReaderFree {
  void operator()(struct archive* a) const { archive_read_free(a); }
};
struct WriterFree {
  void operator()(struct archive* a) const { archive_write_free(a); }
};
using Reader = std::unique_ptr<struct archive, ReaderFree>;
using Writer = std::unique_ptr<struct archive, WriterFree>;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closing explicitly lets a write error that only surfaces at close be reported.
  int close() {
    int fd = fd_;
    fd_ = -1;
    return fd >= 0 ? ::close(fd) : 0;
  }

 private:
  int fd_;
};

bool is_symlink_no_follow(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::vector<std::string> split_slashes(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    parts.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

enum class Resolution { Inside, Outside, Loop };

// Follows `text` from the folder holding `link` the way the kernel would, through the links already
// on disk, and reports whether every step stays inside `staging`.
Resolution resolve_link_beneath(const fs::path& staging, const fs::path& link, std::string_view text) {
  if (text.empty() || text.front() == '/') return Resolution::Outside;
  std::vector<std::string> stack;
  for (const auto& part : link.parent_path().lexically_relative(staging)) {
    if (part != "." && !part.empty()) stack.push_back(part.native());
  }
  std::deque<std::string> pending;
  for (auto& part : split_slashes(text)) pending.push_back(std::move(part));
  int hops = 0;
  while (!pending.empty()) {
    std::string part = std::move(pending.front());
    pending.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (stack.empty()) return Resolution::Outside;
      stack.pop_back();
      continue;
    }
    stack.push_back(part);
    fs::path here = staging;
    for (const auto& s : stack) here /= s;
    if (!is_symlink_no_follow(here)) continue;
    if (++hops > 40) return Resolution::Loop;
    std::error_code ec;
    fs::path next = fs::read_symlink(here, ec);
    if (ec) return Resolution::Outside;
    const std::string& next_text = next.native();
    if (next_text.empty() || next_text.front() == '/') return Resolution::Outside;
    stack.pop_back();
    auto parts = split_slashes(next_text);
    pending.insert(pending.begin(), parts.begin(), parts.end());
  }
  return Resolution::Inside;
}

std::string link_refusal(std::string_view what, const fs::path& entry, std::string_view text,
                         const fs::path& staging, Resolution r) {
  if (r == Resolution::Loop)
    return fmt::format("archive entry rejected: {} {} -> {} has too many levels of links", what, show(entry),
                       show(text));
  return fmt::format("archive entry rejected: {} {} -> {} points outside staging dir {}", what, show(entry),
                     show(text), show(staging));
}

// No entry is ever written through a link: every folder between the staging folder and `target`
// that already exists must be a real folder. With `include_last`, `target` itself must not be a link.
Status refuse_links_on_the_way(const fs::path& entry, const fs::path& staging, const fs::path& target,
                               bool include_last) {
  fs::path here = staging;
  fs::path rel = target.lexically_relative(staging);
  std::vector<fs::path> parts(rel.begin(), rel.end());
  std::size_t count = include_last ? parts.size() : (parts.empty() ? 0 : parts.size() - 1);
  for (std::size_t i = 0; i < count; ++i) {
    if (parts[i] == "." || parts[i].empty()) continue;
    here /= parts[i];
    struct stat st {};
    if (::lstat(here.c_str(), &st) != 0) break;  // nothing further exists yet
    if (S_ISLNK(st.st_mode))
      return err(fmt::format("archive entry rejected: {} would be written through the symbolic link {}",
                             show(entry), show(here)));
  }
  return ok_status();
}

// An earlier entry may have left a link where this entry goes: it is replaced, never followed.
Status remove_link_at(const fs::path& target) {
  if (is_symlink_no_follow(target) && ::unlink(target.c_str()) != 0) return err(os_error(errno));
  return ok_status();
}

Status make_parent(const fs::path& target) {
  fs::path parent = target.parent_path();
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return err(fmt::format("mkdir {}: {}", show(parent), ec.message()));
  return ok_status();
}

bool is_special(mode_t type) { return type == AE_IFCHR || type == AE_IFBLK || type == AE_IFIFO || type == AE_IFSOCK; }

std::string special_refusal(const fs::path& entry) {
  return fmt::format("archive entry rejected: {} is a device, fifo or socket entry", show(entry));
}

// The entry's path as stored (long-name and extended headers already applied by the reader).
const char* entry_path(struct archive_entry* e) {
  const char* p = archive_entry_pathname(e);
  return p != nullptr ? p : archive_entry_pathname_utf8(e);
}

// Zip names must stay below the archive's top: not absolute and never climbing above it.
bool zip_enclosed(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  int depth = 0;
  for (const auto& part : split_slashes(name)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (--depth < 0) return false;
    } else {
      ++depth;
    }
  }
  return true;
}

Status check_created_links(const std::vector<std::pair<fs::path, fs::path>>& links, const fs::path& staging) {
  // Links are checked again once everything is in place: a later entry may have changed what an
  // earlier link's target runs through.
  for (const auto& [entry, target] : links) {
    if (!is_symlink_no_follow(target)) continue;
    std::error_code ec;
    fs::path text = fs::read_symlink(target, ec);
    if (ec) continue;
    Resolution r = resolve_link_beneath(staging, target, text.native());
    if (r != Resolution::Inside) {
      ::unlink(target.c_str());
      return err(link_refusal("symbolic link", entry, text.native(), staging, r));
    }
  }
  return ok_status();
}

constexpr int kDiskFlags = ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                           ARCHIVE_EXTRACT_SECURE_NODOTDOT;

Status unpack_tar_entries(struct archive* reader, const fs::path& staging) {
  Writer writer(archive_write_disk_new());
  if (!writer) return err("tar entries() failed: out of memory");
  // Targets are absolute joins under the staging folder (no chdir in a threaded process), so the
  // no-absolute-paths guard cannot be used here; our own check refuses absolute entry names.
  archive_write_disk_set_options(writer.get(), kDiskFlags);

  std::vector<std::pair<fs::path, fs::path>> links;
  fs::path last_target = staging;
  for (;;) {
    struct archive_entry* e = nullptr;
    int r = archive_read_next_header(reader, &e);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return err(fmt::format("tar entry read failed: {}", archive_error(reader)));

    const char* raw = entry_path(e);
    if (raw == nullptr) return err(fmt::format("tar entry path: {}", archive_error(reader)));
    fs::path entry(raw);
    auto checked = validate_archive_entry_path(entry, staging);
    if (!checked.ok()) return checked.take_error();
    fs::path target = std::move(*checked);

    mode_t type = archive_entry_filetype(e);
    const char* hardlink = archive_entry_hardlink(e);
    if (hardlink == nullptr && is_special(type)) return err(special_refusal(entry));
    if (target == staging) {
      // "./" names the staging folder itself: it exists and keeps its own mode.
      if (hardlink == nullptr && type == AE_IFDIR) continue;
      return err(fmt::format("archive entry rejected: {} would replace the staging dir {}", show(entry),
                             show(staging)));
    }
    if (auto s = refuse_links_on_the_way(entry, staging, target, false); !s.ok()) return s;

    if (hardlink != nullptr) {
      auto link_target = validate_archive_entry_path(fs::path(hardlink), staging);
      if (!link_target.ok())
        return err(link_refusal("hard link", entry, hardlink, staging, Resolution::Outside));
      if (auto s = refuse_links_on_the_way(entry, staging, *link_target, true); !s.ok())
        return err(fmt::format("archive entry rejected: hard link {} -> {} runs through a symbolic link",
                               show(entry), show(std::string_view(hardlink))));
      archive_entry_set_hardlink(e, link_target->c_str());
    } else if (type == AE_IFLNK) {
      const char* text = archive_entry_symlink(e);
      std::string_view link_text = text != nullptr ? text : "";
      Resolution res = resolve_link_beneath(staging, target, link_text);
      if (res != Resolution::Inside) return err(link_refusal("symbolic link", entry, link_text, staging, res));
      links.emplace_back(entry, target);
    }

    if (auto s = make_parent(target); !s.ok()) return s;
    if (target.native().size() >= PATH_MAX)
      return err(fmt::format("unpack {}: {}", show(target), os_error(ENAMETOOLONG)));
    if (auto s = remove_link_at(target); !s.ok())
      return err(fmt::format("unpack {}: {}", show(target), s.error()));

    archive_entry_set_pathname(e, target.c_str());
    // Set-user-ID and set-group-ID bits from a downloaded archive are never kept.
    archive_entry_set_perm(e, archive_entry_perm(e) & ~static_cast<mode_t>(S_ISUID | S_ISGID));
    // Owner and group are not restored; names in the entry must not steer the writer either.
    archive_entry_set_uname(e, nullptr);
    archive_entry_set_gname(e, nullptr);

    if (archive_write_header(writer.get(), e) != ARCHIVE_OK)
      return err(fmt::format("unpack {}: {}", show(target), archive_error(writer.get())));
    for (;;) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      int rr = archive_read_data_block(reader, &block, &size, &offset);
      if (rr == ARCHIVE_EOF) break;
      if (rr < ARCHIVE_WARN) return err(fmt::format("unpack {}: {}", show(target), archive_error(reader)));
      if (archive_write_data_block(writer.get(), block, size, offset) < ARCHIVE_OK)
        return err(fmt::format("unpack {}: {}", show(target), archive_error(writer.get())));
    }
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
      return err(fmt::format("unpack {}: {}", show(target), archive_error(writer.get())));
    last_target = target;
  }
  // Folder modes and times are applied when the writer closes, after their contents were written.
  if (archive_write_close(writer.get()) != ARCHIVE_OK)
    return err(fmt::format("unpack {}: {}", show(last_target), archive_error(writer.get())));
  return check_created_links(links, staging);
}

Status copy_zip_data(struct archive* reader, const fs::path& target) {
  // A file already at the target is replaced by a new one rather than truncated: its inode may be
  // shared with a hard link, and a link there is removed, never followed.
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && ::unlink(target.c_str()) != 0)
    return err(fmt::format("create {}: {}", show(target), os_error(errno)));
  Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (out.get() < 0) return err(fmt::format("create {}: {}", show(target), os_error(errno)));
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    la_ssize_t got = archive_read_data(reader, buffer.data(), buffer.size());
    if (got == 0) break;
    if (got < 0) return err(fmt::format("write {}: {}", show(target), archive_error(reader)));
    const char* p = buffer.data();
    auto left = static_cast<std::size_t>(got);
    while (left > 0) {
      ssize_t w = ::write(out.get(), p, left);
      if (w < 0) {
        if (errno == EINTR) continue;
        return err(fmt::format("write {}: {}", show(target), os_error(errno)));
      }
      p += w;
      left -= static_cast<std::size_t>(w);
    }
  }
  if (out.close() != 0) return err(fmt::format("write {}: {}", show(target), os_error(errno)));
  return ok_status();
}

// libarchive's central-directory reader does not recognise a zip with no entries, which is only its
// end record: signature, then zero entries on this disk and in total.
bool is_empty_zip(int fd) {
  unsigned char end[22];
  if (::pread(fd, end, sizeof end, 0) != static_cast<ssize_t>(sizeof end)) return false;
  static const unsigned char sig[4] = {'P', 'K', 5, 6};
  return std::memcmp(end, sig, 4) == 0 && end[8] == 0 && end[9] == 0 && end[10] == 0 && end[11] == 0;
}

Status unpack_zip(int fd, const fs::path& staging) {
  Reader reader(archive_read_new());
  if (!reader) return err("zip open: out of memory");
  archive_read_support_format_zip_seekable(reader.get());
  if (archive_read_open_fd(reader.get(), fd, 64 * 1024) != ARCHIVE_OK) {
    if (is_empty_zip(fd)) return ok_status();
    return err(fmt::format("zip open: {}", archive_error(reader.get())));
  }

  std::vector<std::pair<fs::path, fs::path>> links;
  for (std::size_t i = 0;; ++i) {
    struct archive_entry* e = nullptr;
    int r = archive_read_next_header(reader.get(), &e);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) {
      // The central directory is read with the first header: a failure there is the archive's.
      if (i == 0 && archive_format(reader.get()) == 0)
        return err(fmt::format("zip open: {}", archive_error(reader.get())));
      return err(fmt::format("zip entry {}: {}", i, archive_error(reader.get())));
    }
    const char* raw = entry_path(e);
    std::string_view name = raw != nullptr ? raw : "";
    if (!zip_enclosed(name))
      return err(fmt::format("zip entry {} has a path that escapes the archive root", show(name)));
    fs::path entry{std::string(name)};
    auto checked = validate_archive_entry_path(entry, staging);
    if (!checked.ok()) return checked.take_error();
    fs::path target = std::move(*checked);

    mode_t type = archive_entry_filetype(e);
    if (is_special(type)) return err(special_refusal(entry));
    if (type == AE_IFDIR) {
      if (target == staging) continue;
      if (auto s = refuse_links_on_the_way(entry, staging, target, false); !s.ok()) return s;
      if (auto s = remove_link_at(target); !s.ok())
        return err(fmt::format("mkdir {}: {}", show(target), s.error()));
      std::error_code ec;
      fs::create_directories(target, ec);
      if (ec) return err(fmt::format("mkdir {}: {}", show(target), ec.message()));
      continue;
    }
    if (target == staging)
      return err(fmt::format("archive entry rejected: {} would replace the staging dir {}", show(entry),
                             show(staging)));
    if (auto s = refuse_links_on_the_way(entry, staging, target, false); !s.ok()) return s;

    if (type == AE_IFLNK) {
      // A link stored in a zip becomes a link, under the same rule as in a tar.
      const char* text = archive_entry_symlink(e);
      std::string_view link_text = text != nullptr ? text : "";
      Resolution res = resolve_link_beneath(staging, target, link_text);
      if (res != Resolution::Inside) return err(link_refusal("symbolic link", entry, link_text, staging, res));
      if (auto s = make_parent(target); !s.ok()) return s;
      std::error_code ec;
      if (fs::symlink_status(target, ec).type() != fs::file_type::not_found) fs::remove(target, ec);
      if (::symlink(std::string(link_text).c_str(), target.c_str()) != 0)
        return err(fmt::format("create {}: {}", show(target), os_error(errno)));
      links.emplace_back(entry, target);
      continue;
    }

    if (auto s = make_parent(target); !s.ok()) return s;
    if (auto s = copy_zip_data(reader.get(), target); !s.ok()) return s;
    // Zip entries made without a Unix mode read as mode 0 and keep the creation mode.
    mode_t perm = archive_entry_perm(e) & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID);
    if (perm != 0) (void)::chmod(target.c_str(), perm);
  }
  return check_created_links(links, staging);
}

Status unpack_tar_kind(int fd, const fs::path& staging, bool xz) {
  Reader reader(archive_read_new());
  if (!reader) return err("tar entries() failed: out of memory");
  archive_read_support_format_tar(reader.get());
  // The decoder is forced, not guessed: a file that is not of the named kind fails to decode.
  archive_read_append_filter(reader.get(), xz ? ARCHIVE_FILTER_XZ : ARCHIVE_FILTER_GZIP);
  if (archive_read_open_fd(reader.get(), fd, xz ? 8192 : 64 * 1024) != ARCHIVE_OK)
    return err(fmt::format("tar entries() failed: {}", archive_error(reader.get())));
  return unpack_tar_safely(reader.get(), staging);
}

}  // namespace

Result<fs::path> validate_archive_entry_path(const fs::path& entry, const fs::path& staging) {
  if (entry.is_absolute()) return err(fmt::format("archive entry rejected: absolute path {}", show(entry)));
  fs::path target = staging;
  for (const auto& part : entry) {
    if (part.has_root_name() || part.has_root_directory())
      return err(fmt::format("archive entry rejected: rooted path in {}", show(entry)));
    if (part == "..") return err(fmt::format("archive entry rejected: '..' component in {}", show(entry)));
    if (part == "." || part.empty()) continue;
    target /= part;
  }
  auto [s_end, t_it] = std::mismatch(staging.begin(), staging.end(), target.begin(), target.end());
  if (s_end != staging.end())
    return err(fmt::format("archive entry rejected: {} escapes staging dir {}", show(target), show(staging)));
  return target;
}

Status unpack_tar_safely(struct archive* reader, const fs::path& staging) {
  return unpack_tar_entries(reader, staging);
}

Status extract_archive_safely(const fs::path& archive_path, const fs::path& staging, std::string_view kind) {
  std::error_code ec;
  fs::path base = fs::canonical(staging, ec);
  if (!ec && !fs::is_directory(base, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) return err(fmt::format("Cannot canonicalize staging dir {}: {}", show(staging), ec.message()));

  Fd fd(::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return err(fmt::format("Open archive {}: {}", show(archive_path), os_error(errno)));

  if (kind == "zip") return unpack_zip(fd.get(), base);
  if (kind == "tar.gz") return unpack_tar_kind(fd.get(), base, false);
  if (kind == "tar.xz") return unpack_tar_kind(fd.get(), base, true);
  return err(fmt::format("Unsupported archive kind: {}", show(kind)));
}

}  // namespace cnui::commands
