#include "support/archive.hpp"
#include "support/files.hpp"
#include "support/utf8.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <limits.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

namespace cnui {

namespace fs = std::filesystem;

namespace {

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
using Reader = std::unique_ptr<struct archive, ReaderFree>;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  friend void swap(Fd& a, Fd& b) noexcept { std::swap(a.fd_, b.fd_); }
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

std::string link_refusal(std::string_view what, const fs::path& entry, std::string_view text, const fs::path& staging,
                         Resolution r) {
  if (r == Resolution::Loop)
    return fmt::format("archive entry rejected: {} {} -> {} has too many levels of links", what, path_text_lossy(entry),
                       decode_utf8_lossy(text));
  return fmt::format("archive entry rejected: {} {} -> {} points outside staging dir {}", what, path_text_lossy(entry),
                     decode_utf8_lossy(text), path_text_lossy(staging));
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
                             path_text_lossy(entry), path_text_lossy(here)));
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
  if (ec) return err(fmt::format("mkdir {}: {}", path_text_lossy(parent), ec.message()));
  return ok_status();
}

bool is_special(mode_t type) { return type == AE_IFCHR || type == AE_IFBLK || type == AE_IFIFO || type == AE_IFSOCK; }

// The caller's judgement of an entry about to be written.
Status check_entry(const ArchiveEntryCheck& check, std::string_view rel, struct archive_entry* e) {
  if (!check) return ok_status();
  ArchiveEntry seen;
  seen.path = rel;
  mode_t type = archive_entry_filetype(e);
  if (archive_entry_hardlink(e) != nullptr) seen.kind = ArchiveEntry::Kind::HardLink;
  else if (type == AE_IFDIR) seen.kind = ArchiveEntry::Kind::Folder;
  else if (type == AE_IFLNK) seen.kind = ArchiveEntry::Kind::SymbolicLink;
  if (seen.kind == ArchiveEntry::Kind::File && archive_entry_size_is_set(e) && archive_entry_size(e) >= 0)
    seen.size = static_cast<std::uint64_t>(archive_entry_size(e));
  return check(seen);
}

std::string special_refusal(const fs::path& entry) {
  return fmt::format("archive entry rejected: {} is a device, fifo or socket entry", path_text_lossy(entry));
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

// Opens `rel` beneath the folder `dir`: the kernel refuses any step outside it and any symbolic
// link on the way (ELOOP), so containment holds without walking the path ourselves.
int open_beneath(int dir, const char* rel, int flags) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    long fd = ::syscall(SYS_openat2, dir, rel, &how, sizeof how);
    if (fd >= 0 || (errno != EINTR && errno != EAGAIN)) return static_cast<int>(fd);
  }
}

std::pair<std::string_view, std::string_view> split_last(std::string_view rel) {
  auto slash = rel.rfind('/');
  if (slash == std::string_view::npos) return {{}, rel};
  return {rel.substr(0, slash), rel.substr(slash + 1)};
}

// The folders entries go into, opened beneath the staging folder and created when missing. The last
// one is kept open: entries of one folder come one after another.
class Folders {
 public:
  Folders(const fs::path& staging, int root) : staging_(staging), root_(root) {}
  Folders(const Folders&) = delete;
  Folders& operator=(const Folders&) = delete;
  ~Folders() { forget(); }

  void forget() {
    if (cached_ >= 0) ::close(cached_);
    cached_ = -1;
  }

  Result<int> open(std::string_view rel, const fs::path& entry) {
    if (rel.empty()) return root_;
    if (cached_ >= 0 && rel == cached_rel_) return cached_;
    forget();
    cached_rel_.assign(rel);
    int fd = open_beneath(root_, cached_rel_.c_str(), O_PATH | O_DIRECTORY);
    if (fd < 0 && errno == ELOOP) return err(through_link(entry, rel));
    if (fd < 0) {
      auto made = create(rel, entry);
      if (!made) return made;
      fd = *made;
    }
    cached_ = fd;
    return fd;
  }

  // The refusal of an entry whose folder path runs through a symbolic link, naming the link.
  std::string through_link(const fs::path& entry, std::string_view rel) const {
    std::string prefix;
    for (const auto& part : split_slashes(rel)) {
      if (!prefix.empty()) prefix += '/';
      prefix += part;
      struct stat st {};
      if (::fstatat(root_, prefix.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) break;
    }
    return fmt::format("archive entry rejected: {} would be written through the symbolic link {}",
                       path_text_lossy(entry), path_text_lossy(staging_ / prefix));
  }

 private:
  // Creates the missing folders of `rel` one by one, mode 0777 less the umask.
  Result<int> create(std::string_view rel, const fs::path& entry) {
    fs::path parent = staging_ / std::string(rel);
    int cur = root_;
    Fd held(-1);
    std::string prefix;
    for (const auto& part : split_slashes(rel)) {
      if (!prefix.empty()) prefix += '/';
      prefix += part;
      if (::mkdirat(cur, part.c_str(), 0777) != 0 && errno != EEXIST)
        return err(fmt::format("mkdir {}: {}", path_text_lossy(parent), os_error(errno)));
      int next = open_beneath(cur, part.c_str(), O_PATH | O_DIRECTORY);
      if (next < 0 && errno == ELOOP) return err(through_link(entry, prefix));
      if (next < 0) return err(fmt::format("mkdir {}: {}", path_text_lossy(parent), os_error(errno)));
      Fd fresh(next);
      swap(held, fresh);
      cur = held.get();
    }
    return held.release();
  }

  const fs::path& staging_;
  int root_;
  int cached_ = -1;
  std::string cached_rel_;
};

// Removes whatever is at `name` in `dir` (an empty folder included) so the entry can take its place.
// The one remembered folder is `dir` itself, which this leaves in place.
Status clear_at(int dir, const char* name) {
  struct stat st {};
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? ok_status() : err(os_error(errno));
  if (::unlinkat(dir, name, S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0) return err(os_error(errno));
  return ok_status();
}

std::array<timespec, 2> entry_times(struct archive_entry* e) {
  std::array<timespec, 2> t{};
  t[0].tv_nsec = t[1].tv_nsec = UTIME_OMIT;
  if (archive_entry_atime_is_set(e)) t[0] = {archive_entry_atime(e), archive_entry_atime_nsec(e)};
  if (archive_entry_mtime_is_set(e)) t[1] = {archive_entry_mtime(e), archive_entry_mtime_nsec(e)};
  return t;
}

// Set-user-ID and set-group-ID bits from a downloaded archive are never kept.
mode_t entry_perm(struct archive_entry* e) {
  return archive_entry_perm(e) & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID);
}

Status write_file_at(struct archive* reader, struct archive_entry* e, int dir, const char* name) {
  constexpr int kCreate = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(dir, name, kCreate, 0600);
  // A file already there is replaced, never truncated: its inode may be shared with a hard link.
  if (fd < 0 && errno == EEXIST) {
    if (auto s = clear_at(dir, name); !s.ok()) return s;
    fd = ::openat(dir, name, kCreate, 0600);
  }
  if (fd < 0) return err(os_error(errno));
  Fd out(fd);
  la_int64_t end = 0;
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int r = archive_read_data_block(reader, &block, &size, &offset);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return err(archive_error(reader));
    const char* p = static_cast<const char*>(block);
    while (size > 0) {
      ssize_t w = ::pwrite(fd, p, size, offset);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return err(os_error(errno));
      p += w;
      size -= static_cast<size_t>(w);
      offset += w;
    }
    end = std::max(end, offset);
  }
  // A sparse file may end in a hole.
  if (archive_entry_size_is_set(e) && archive_entry_size(e) > end && ::ftruncate(fd, archive_entry_size(e)) != 0)
    return err(os_error(errno));
  // Set after the data, so they do not depend on the umask and a read-only file could be written.
  if (::fchmod(fd, entry_perm(e)) != 0) return err(os_error(errno));
  auto times = entry_times(e);
  if (::futimens(fd, times.data()) != 0) return err(os_error(errno));
  if (out.close() != 0) return err(os_error(errno));
  return ok_status();
}

struct FolderFixup {
  std::string rel;
  mode_t perm;
  std::array<timespec, 2> times;
};

// Folder modes and times are applied once everything is in place, the deepest first: writing into
// a folder changes its time, and a read-only folder could not take its entries.
Status apply_folder_fixups(std::vector<FolderFixup>& fixups, int root, const fs::path& staging) {
  std::sort(fixups.begin(), fixups.end(), [](const auto& a, const auto& b) { return a.rel > b.rel; });
  for (const auto& f : fixups) {
    Fd fd(open_beneath(root, f.rel.c_str(), O_RDONLY | O_DIRECTORY));
    // A later entry may have replaced the folder; it no longer needs a fix.
    if (fd.get() < 0 && (errno == ENOENT || errno == ENOTDIR || errno == ELOOP)) continue;
    if (fd.get() < 0 || ::fchmod(fd.get(), f.perm) != 0 || ::futimens(fd.get(), f.times.data()) != 0)
      return err(fmt::format("unpack {}: {}", path_text_lossy(staging / f.rel), os_error(errno)));
  }
  return ok_status();
}

Status unpack_tar_entries(struct archive* reader, const fs::path& staging, const ArchiveEntryCheck& check) {
  Fd root(::open(staging.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) return err(fmt::format("tar entries() failed: {}", os_error(errno)));
  Folders folders(staging, root.get());
  std::vector<FolderFixup> fixups;
  std::vector<std::pair<fs::path, fs::path>> links;
  const std::size_t base_len = staging.native().size() + (staging.native().ends_with('/') ? 0 : 1);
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
      return err(fmt::format("archive entry rejected: {} would replace the staging dir {}", path_text_lossy(entry),
                             path_text_lossy(staging)));
    }
    auto fail = [&target](std::string_view why) {
      return err(fmt::format("unpack {}: {}", path_text_lossy(target), why));
    };

    // The source of a hard link must be a file reached without a symbolic link.
    int source_dir = -1;
    Fd source_held(-1);
    std::string source_name;
    if (hardlink != nullptr) {
      auto source = validate_archive_entry_path(fs::path(hardlink), staging);
      if (!source.ok() || *source == staging)
        return err(link_refusal("hard link", entry, hardlink, staging, Resolution::Outside));
      std::string source_rel = source->native().substr(base_len);
      auto [dir_rel, name] = split_last(source_rel);
      source_name = std::string(name);
      auto runs_through = [&] {
        return err(fmt::format("archive entry rejected: hard link {} -> {} runs through a symbolic link",
                               path_text_lossy(entry), decode_utf8_lossy(std::string_view(hardlink))));
      };
      if (dir_rel.empty()) {
        source_dir = root.get();
      } else {
        Fd d(open_beneath(root.get(), std::string(dir_rel).c_str(), O_PATH | O_DIRECTORY));
        if (d.get() < 0 && errno == ELOOP) return runs_through();
        if (d.get() < 0) return fail(os_error(errno));
        swap(source_held, d);
        source_dir = source_held.get();
      }
      struct stat st {};
      if (::fstatat(source_dir, source_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(os_error(errno));
      if (S_ISLNK(st.st_mode)) return runs_through();
    } else if (type == AE_IFLNK) {
      const char* text = archive_entry_symlink(e);
      std::string_view link_text = text != nullptr ? text : "";
      Resolution res = resolve_link_beneath(staging, target, link_text);
      if (res != Resolution::Inside) return err(link_refusal("symbolic link", entry, link_text, staging, res));
      links.emplace_back(entry, target);
    }

    if (target.native().size() >= PATH_MAX) return fail(os_error(ENAMETOOLONG));
    std::string rel = target.native().substr(base_len);
    if (auto s = check_entry(check, rel, e); !s.ok()) return s;
    auto [parent_rel, name_view] = split_last(rel);
    std::string name(name_view);
    auto parent = folders.open(parent_rel, entry);
    if (!parent) return parent.take_error();
    const int dir = *parent;

    if (hardlink != nullptr) {
      if (::linkat(source_dir, source_name.c_str(), dir, name.c_str(), 0) != 0) {
        if (errno != EEXIST) return fail(os_error(errno));
        if (auto s = clear_at(dir, name.c_str()); !s.ok()) return fail(s.error());
        if (::linkat(source_dir, source_name.c_str(), dir, name.c_str(), 0) != 0) return fail(os_error(errno));
      }
    } else if (type == AE_IFDIR) {
      if (::mkdirat(dir, name.c_str(), 0777) != 0) {
        if (errno != EEXIST) return fail(os_error(errno));
        struct stat st {};
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(os_error(errno));
        if (!S_ISDIR(st.st_mode)) {
          // A link or file in the way is replaced, never followed.
          if (auto s = clear_at(dir, name.c_str()); !s.ok()) return fail(s.error());
          if (::mkdirat(dir, name.c_str(), 0777) != 0) return fail(os_error(errno));
        }
      }
      fixups.push_back({std::move(rel), entry_perm(e), entry_times(e)});
    } else if (type == AE_IFLNK) {
      const char* text = archive_entry_symlink(e);
      if (::symlinkat(text != nullptr ? text : "", dir, name.c_str()) != 0) {
        if (errno != EEXIST) return fail(os_error(errno));
        if (auto s = clear_at(dir, name.c_str()); !s.ok()) return fail(s.error());
        if (::symlinkat(text != nullptr ? text : "", dir, name.c_str()) != 0) return fail(os_error(errno));
      }
      auto times = entry_times(e);
      (void)::utimensat(dir, name.c_str(), times.data(), AT_SYMLINK_NOFOLLOW);
    } else {
      if (auto s = write_file_at(reader, e, dir, name.c_str()); !s.ok()) return fail(s.error());
    }
  }
  if (auto s = apply_folder_fixups(fixups, root.get(), staging); !s.ok()) return s;
  return check_created_links(links, staging);
}

Status copy_zip_data(struct archive* reader, const fs::path& target) {
  // A file already at the target is replaced by a new one rather than truncated: its inode may be
  // shared with a hard link, and a link there is removed, never followed.
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && ::unlink(target.c_str()) != 0)
    return err(fmt::format("create {}: {}", path_text_lossy(target), os_error(errno)));
  Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (out.get() < 0) return err(fmt::format("create {}: {}", path_text_lossy(target), os_error(errno)));
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    la_ssize_t got = archive_read_data(reader, buffer.data(), buffer.size());
    if (got == 0) break;
    if (got < 0) return err(fmt::format("write {}: {}", path_text_lossy(target), archive_error(reader)));
    const char* p = buffer.data();
    auto left = static_cast<std::size_t>(got);
    while (left > 0) {
      ssize_t w = ::write(out.get(), p, left);
      if (w < 0) {
        if (errno == EINTR) continue;
        return err(fmt::format("write {}: {}", path_text_lossy(target), os_error(errno)));
      }
      p += w;
      left -= static_cast<std::size_t>(w);
    }
  }
  if (out.close() != 0) return err(fmt::format("write {}: {}", path_text_lossy(target), os_error(errno)));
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

std::uint32_t le(const unsigned char* p, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

std::uint64_t le64(const unsigned char* p) { return le(p, 4) | (std::uint64_t{le(p + 4, 4)} << 32); }

bool pread_all(int fd, void* buf, std::size_t n, std::uint64_t at) {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    ssize_t got = ::pread(fd, p, n, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
    at += static_cast<std::uint64_t>(got);
  }
  return true;
}

// Names of the zip's entries that carry no Unix mode: made on a host other than Unix, whose mode
// libarchive invents from the MS-DOS attributes. Read from the central directory, which libarchive
// does not expose; a directory that cannot be read here yields nothing and libarchive's view stands.
std::unordered_set<std::string> zip_entries_without_unix_mode(int fd) {
  std::unordered_set<std::string> out;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size < 22) return out;
  auto size = static_cast<std::uint64_t>(st.st_size);
  std::size_t tail_len = static_cast<std::size_t>(std::min<std::uint64_t>(size, 22 + 65535 + 20));
  std::vector<unsigned char> tail(tail_len);
  if (!pread_all(fd, tail.data(), tail_len, size - tail_len)) return out;
  std::size_t eocd = std::string::npos;
  for (std::size_t i = tail_len - 22 + 1; i-- > 0;) {
    if (le(&tail[i], 4) == 0x06054b50) {
      eocd = i;
      break;
    }
  }
  if (eocd == std::string::npos) return out;
  std::uint64_t cd_size = le(&tail[eocd + 12], 4), cd_offset = le(&tail[eocd + 16], 4);
  if ((cd_size == 0xFFFFFFFF || cd_offset == 0xFFFFFFFF) && eocd >= 20 && le(&tail[eocd - 20], 4) == 0x07064b50) {
    unsigned char rec[56];
    if (!pread_all(fd, rec, sizeof rec, le64(&tail[eocd - 20 + 8])) || le(rec, 4) != 0x06064b50) return out;
    cd_size = le64(rec + 40);
    cd_offset = le64(rec + 48);
  }
  if (cd_offset > size || cd_size > size - cd_offset || cd_size > (std::uint64_t{256} << 20)) return out;
  std::vector<unsigned char> cd(static_cast<std::size_t>(cd_size));
  if (!pread_all(fd, cd.data(), cd.size(), cd_offset)) return out;
  for (std::size_t at = 0; at + 46 <= cd.size() && le(&cd[at], 4) == 0x02014b50;) {
    unsigned host = cd[at + 5];
    std::size_t name_len = le(&cd[at + 28], 2), extra_len = le(&cd[at + 30], 2), comment_len = le(&cd[at + 32], 2);
    if (at + 46 + name_len > cd.size()) break;
    if (host != 3) out.emplace(reinterpret_cast<const char*>(&cd[at + 46]), name_len);
    at += 46 + name_len + extra_len + comment_len;
  }
  return out;
}

Status unpack_zip(int fd, const fs::path& staging, const ArchiveEntryCheck& check) {
  Reader reader(archive_read_new());
  if (!reader) return err("zip open: out of memory");
  archive_read_support_format_zip_seekable(reader.get());
  if (archive_read_open_fd(reader.get(), fd, 64 * 1024) != ARCHIVE_OK) {
    if (is_empty_zip(fd)) return ok_status();
    return err(fmt::format("zip open: {}", archive_error(reader.get())));
  }
  const auto without_mode = zip_entries_without_unix_mode(fd);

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
      return err(fmt::format("zip entry {} has a path that escapes the archive root", decode_utf8_lossy(name)));
    fs::path entry{std::string(name)};
    auto checked = validate_archive_entry_path(entry, staging);
    if (!checked.ok()) return checked.take_error();
    fs::path target = std::move(*checked);

    mode_t type = archive_entry_filetype(e);
    if (is_special(type)) return err(special_refusal(entry));
    if (target != staging) {
      if (auto s = check_entry(check, target.lexically_relative(staging).native(), e); !s.ok()) return s;
    }
    if (type == AE_IFDIR) {
      if (target == staging) continue;
      if (auto s = refuse_links_on_the_way(entry, staging, target, false); !s.ok()) return s;
      if (auto s = remove_link_at(target); !s.ok())
        return err(fmt::format("mkdir {}: {}", path_text_lossy(target), s.error()));
      std::error_code ec;
      fs::create_directories(target, ec);
      if (ec) return err(fmt::format("mkdir {}: {}", path_text_lossy(target), ec.message()));
      continue;
    }
    if (target == staging)
      return err(fmt::format("archive entry rejected: {} would replace the staging dir {}", path_text_lossy(entry),
                             path_text_lossy(staging)));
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
        return err(fmt::format("create {}: {}", path_text_lossy(target), os_error(errno)));
      links.emplace_back(entry, target);
      continue;
    }

    if (auto s = make_parent(target); !s.ok()) return s;
    if (auto s = copy_zip_data(reader.get(), target); !s.ok()) return s;
    // Entries made without a Unix mode keep the creation mode, 0666 less the umask.
    mode_t perm = archive_entry_perm(e) & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID);
    if (perm != 0 && !without_mode.contains(std::string(name))) (void)::chmod(target.c_str(), perm);
  }
  return check_created_links(links, staging);
}

// The decompressor runs on a thread of its own and fills a bounded queue of buffers that the tar
// reader takes from, so decoding overlaps writing the files. The tar reader sees the decoded bytes
// exactly as the decompressor gave them, and its failure as its own: same text, same code.
class DecodedStream {
 public:
  static constexpr std::size_t kChunk = 256 * 1024;
  static constexpr std::size_t kChunks = 8;

  explicit DecodedStream(struct archive* decoder) : decoder_(decoder), buffers_(kChunks) {
    for (std::size_t i = 0; i < kChunks; ++i) {
      buffers_[i].resize(kChunk);
      free_.push_back(i);
    }
  }
  DecodedStream(const DecodedStream&) = delete;
  DecodedStream& operator=(const DecodedStream&) = delete;
  // Stops the decoder wherever it is (the tar reader may end early) and waits for its thread.
  ~DecodedStream() {
    {
      std::lock_guard g(m_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  void start() {
    thread_ = std::thread([this] { decode(); });
  }

  // libarchive's read callback: the next decoded buffer, 0 at the end, or -1 with the decoder's error.
  static la_ssize_t read(struct archive* reader, void* self, const void** block) {
    return static_cast<DecodedStream*>(self)->next(reader, block);
  }

 private:
  la_ssize_t next(struct archive* reader, const void** block) {
    std::unique_lock g(m_);
    if (held_) {
      free_.push_back(*held_);
      held_.reset();
      cv_.notify_all();
    }
    cv_.wait(g, [this] { return !full_.empty() || done_; });
    if (!full_.empty()) {
      auto [index, size] = full_.front();
      full_.pop_front();
      held_ = index;
      *block = buffers_[index].data();
      return static_cast<la_ssize_t>(size);
    }
    if (error_) {
      archive_set_error(reader, error_code_, "%s", error_->c_str());
      return ARCHIVE_FATAL;
    }
    return 0;
  }

  // Copies the decoder's blocks into the queue's buffers. Blocks are taken one by one (not through
  // archive_read_data, which drops what a failing call had already copied), so the tar reader gets
  // every byte decoded before a failure, as it would reading the decoder itself.
  void decode() {
    std::optional<std::size_t> index;  // the buffer being filled
    std::size_t size = 0;
    for (;;) {
      const void* block = nullptr;
      size_t length = 0;
      la_int64_t offset = 0;
      int r = archive_read_data_block(decoder_, &block, &length, &offset);
      const char* p = static_cast<const char*>(block);
      while (r >= ARCHIVE_WARN && r != ARCHIVE_EOF && length > 0) {
        if (!index) {
          std::unique_lock g(m_);
          cv_.wait(g, [this] { return !free_.empty() || stop_; });
          if (stop_) return;
          index = free_.back();
          free_.pop_back();
          size = 0;
        }
        std::size_t n = std::min(length, kChunk - size);
        std::memcpy(buffers_[*index].data() + size, p, n);
        size += n;
        p += n;
        length -= n;
        if (size == kChunk) {
          push(*index, size);
          index.reset();
        }
      }
      if (r == ARCHIVE_EOF || r < ARCHIVE_WARN) {
        std::lock_guard g(m_);
        if (index) {
          if (size > 0) full_.emplace_back(*index, size);
          else free_.push_back(*index);
        }
        if (r != ARCHIVE_EOF) {
          const char* text = archive_error_string(decoder_);
          error_ = text != nullptr ? text : "";
          error_code_ = archive_errno(decoder_);
        }
        done_ = true;
        cv_.notify_all();
        return;
      }
      if (stop_flag()) return;
    }
  }

  void push(std::size_t index, std::size_t size) {
    std::lock_guard g(m_);
    full_.emplace_back(index, size);
    cv_.notify_all();
  }

  bool stop_flag() {
    std::lock_guard g(m_);
    return stop_;
  }

  struct archive* decoder_;
  std::vector<std::vector<char>> buffers_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::size_t> free_;                         // guarded by m_
  std::deque<std::pair<std::size_t, std::size_t>> full_;  // (buffer, bytes), in stream order
  std::optional<std::size_t> held_;                       // the buffer the tar reader is reading
  std::optional<std::string> error_;
  int error_code_ = 0;
  bool done_ = false;
  bool stop_ = false;
  std::thread thread_;
};

Status unpack_tar_kind(int fd, const fs::path& staging, bool xz, const ArchiveEntryCheck& check) {
  // The decoder is forced, not guessed: a file that is not of the named kind fails to decode.
  Reader decoder(archive_read_new());
  if (!decoder) return err("tar entries() failed: out of memory");
  archive_read_support_format_raw(decoder.get());
  archive_read_append_filter(decoder.get(), xz ? ARCHIVE_FILTER_XZ : ARCHIVE_FILTER_GZIP);
  if (archive_read_open_fd(decoder.get(), fd, xz ? 8192 : 64 * 1024) != ARCHIVE_OK)
    return err(fmt::format("tar entries() failed: {}", archive_error(decoder.get())));
  struct archive_entry* whole = nullptr;
  if (archive_read_next_header(decoder.get(), &whole) != ARCHIVE_OK)
    return err(fmt::format("tar entries() failed: {}", archive_error(decoder.get())));

  DecodedStream stream(decoder.get());
  try {
    stream.start();
  } catch (const std::system_error& e) {
    return err(fmt::format("tar entries() failed: {}", e.what()));
  }
  Reader reader(archive_read_new());
  if (!reader) return err("tar entries() failed: out of memory");
  archive_read_support_format_tar(reader.get());
  if (archive_read_open(reader.get(), &stream, nullptr, &DecodedStream::read, nullptr) != ARCHIVE_OK)
    return err(fmt::format("tar entries() failed: {}", archive_error(reader.get())));
  return unpack_tar_safely(reader.get(), staging, check);
}

}  // namespace

Result<fs::path> validate_archive_entry_path(const fs::path& entry, const fs::path& staging) {
  if (entry.is_absolute()) return err(fmt::format("archive entry rejected: absolute path {}", path_text_lossy(entry)));
  fs::path target = staging;
  for (const auto& part : entry) {
    if (part.has_root_name() || part.has_root_directory())
      return err(fmt::format("archive entry rejected: rooted path in {}", path_text_lossy(entry)));
    if (part == "..") return err(fmt::format("archive entry rejected: '..' component in {}", path_text_lossy(entry)));
    if (part == "." || part.empty()) continue;
    target /= part;
  }
  auto [s_end, t_it] = std::mismatch(staging.begin(), staging.end(), target.begin(), target.end());
  if (s_end != staging.end())
    return err(fmt::format("archive entry rejected: {} escapes staging dir {}", path_text_lossy(target),
                           path_text_lossy(staging)));
  return target;
}

Status unpack_tar_safely(struct archive* reader, const fs::path& staging, const ArchiveEntryCheck& check) {
  return unpack_tar_entries(reader, staging, check);
}

Status extract_archive_safely(const fs::path& archive_path, const fs::path& staging, std::string_view kind,
                              const ArchiveEntryCheck& check) {
  std::error_code ec;
  fs::path base = fs::canonical(staging, ec);
  if (!ec && !fs::is_directory(base, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) return err(fmt::format("Cannot canonicalize staging dir {}: {}", path_text_lossy(staging), ec.message()));

  Fd fd(::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return err(fmt::format("Open archive {}: {}", path_text_lossy(archive_path), os_error(errno)));

  if (kind == "zip") return unpack_zip(fd.get(), base, check);
  if (kind == "tar.gz") return unpack_tar_kind(fd.get(), base, false, check);
  if (kind == "tar.xz") return unpack_tar_kind(fd.get(), base, true, check);
  return err(fmt::format("Unsupported archive kind: {}", decode_utf8_lossy(kind)));
}

}  // namespace cnui
