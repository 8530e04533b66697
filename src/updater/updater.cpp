#include "updater/updater.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "support/archive.hpp"
#include "support/files.hpp"
#include "support/http.hpp"
#include "support/utf8.hpp"
#include "updater/minisign.hpp"

namespace fs = std::filesystem;

namespace cnui::updater {

namespace {

std::string os_error(int code) { return std::error_code(code, std::generic_category()).message(); }

// The download and the staging folder beside the target: whatever happens, neither outlives the
// installation. The folder's shared lock, held from before the first of them is made until both
// are gone, tells a removal of leftovers that they are in use.
class Scratch {
 public:
  explicit Scratch(int folder_lock) : lock_(folder_lock) {}
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    if (fd_ >= 0) ::close(fd_);
    std::error_code ec;
    if (!archive_.empty()) fs::remove(archive_, ec);
    if (!staging_.empty()) fs::remove_all(staging_, ec);
    if (lock_ >= 0) ::close(lock_);
  }
  void set_archive(fs::path p, int fd) {
    archive_ = std::move(p);
    fd_ = fd;
  }
  void set_staging(fs::path p) { staging_ = std::move(p); }

 private:
  int lock_;
  fs::path archive_, staging_;
  int fd_ = -1;
};

// The installed program's real path (a link to it is followed) and its folder.
struct InstallPlace {
  fs::path target, dir;
  std::string stem;  // "." and the program's file name: the prefix of its scratch names
};

InstallPlace install_place(const fs::path& install_target, std::error_code& ec) {
  fs::path target = install_target;
  if (fs::is_symlink(target, ec)) target = fs::canonical(target, ec);
  return {target, target.parent_path(), "." + target.filename().string()};
}

// mkstemp's six characters.
bool is_unique_part(std::string_view s) {
  return s.size() == 6 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
         });
}

enum class ScratchKind { None, Download, Staging };

ScratchKind scratch_kind(std::string_view name, std::string_view stem) {
  static constexpr std::string_view kDownload = ".update-", kDownloadEnd = ".tar.gz", kStaging = ".staging-";
  if (!name.starts_with(stem)) return ScratchKind::None;
  name.remove_prefix(stem.size());
  if (name.starts_with(kDownload) && name.ends_with(kDownloadEnd) &&
      is_unique_part(name.substr(kDownload.size(), name.size() - kDownload.size() - kDownloadEnd.size())))
    return ScratchKind::Download;
  if (name.starts_with(kStaging) && is_unique_part(name.substr(kStaging.size()))) return ScratchKind::Staging;
  return ScratchKind::None;
}

void lock_shared(int fd) {
  while (::flock(fd, LOCK_SH) != 0 && errno == EINTR) continue;
}

// An open descriptor of the folder, or -1.
int open_folder(const fs::path& dir) { return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

// Removes the scratch names of `stem` in the open folder; the caller holds the folder's lock alone.
std::vector<std::string> remove_scratch_in(int folder, std::string_view stem) {
  std::vector<std::string> names;
  int listing = ::dup(folder);
  DIR* d = listing >= 0 ? ::fdopendir(listing) : nullptr;
  if (d == nullptr) {
    if (listing >= 0) ::close(listing);
    return names;
  }
  while (const dirent* e = ::readdir(d))
    if (scratch_kind(e->d_name, stem) != ScratchKind::None) names.emplace_back(e->d_name);
  ::closedir(d);
  std::vector<std::string> removed;
  for (const auto& name : names) {
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != ::geteuid()) continue;
    bool ours = scratch_kind(name, stem) == ScratchKind::Download ? S_ISREG(st.st_mode) : S_ISDIR(st.st_mode);
    if (ours && remove_tree_at(folder, name.c_str())) removed.push_back(name);
  }
  return removed;
}

std::string permission_hint(int e, const fs::path& dir) {
  if (e == EACCES || e == EPERM || e == EROFS)
    return fmt::format("no permission to write in {}, the folder of the installed program ({})", path_text_lossy(dir),
                       os_error(e));
  return fmt::format("cannot create a file in {}: {}", path_text_lossy(dir), os_error(e));
}

// Feeds the whole file to the verifier, from its start.
Status verify_file(int fd, Verifier& verifier) {
  if (::lseek(fd, 0, SEEK_SET) != 0) return err("cannot read the download back: " + os_error(errno));
  std::vector<unsigned char> buf(256 * 1024);
  while (true) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return err("cannot read the download back: " + os_error(errno));
    if (n == 0) break;
    verifier.update(buf.data(), static_cast<std::size_t>(n));
  }
  return verifier.finish();
}

std::string layout_refusal(std::string_view found) {
  return fmt::format("the update archive must hold only the regular file {}; it holds: {}", kArchiveExecutable, found);
}

// Judges each entry as it is read, so a hostile signed archive ends the unpacking at its first
// wrong entry instead of filling the disk: the first entry must be the program, within its cap,
// and nothing may follow it.
class LayoutCheck {
 public:
  explicit LayoutCheck(std::uint64_t program_max_bytes) : max_(program_max_bytes) {}
  LayoutCheck(const LayoutCheck&) = delete;
  LayoutCheck& operator=(const LayoutCheck&) = delete;

  ArchiveEntryCheck check() {
    return [this](const ArchiveEntry& e) { return judge(e); };
  }
  // The refusal that ended the unpacking, if it was this check's.
  const std::optional<std::string>& refusal() const { return refusal_; }

 private:
  Status judge(const ArchiveEntry& e) {
    std::string name = decode_utf8_lossy(e.path);
    if (!first_.empty()) refusal_ = layout_refusal(first_ + ", " + name);
    else if (e.path != kArchiveExecutable || e.kind != ArchiveEntry::Kind::File) refusal_ = layout_refusal(name);
    else if (!e.size || *e.size > max_)
      refusal_ = fmt::format("the update's program {} is larger than {} bytes", kArchiveExecutable, max_);
    first_ = name;
    return refusal_ ? err(*refusal_) : ok_status();
  }

  std::uint64_t max_;
  std::string first_;
  std::optional<std::string> refusal_;
};

// The archive must hold exactly one regular file, the executable, and nothing else.
Result<fs::path> staged_executable(const fs::path& staging) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(path_text_lossy(it->path().filename()));
  if (ec) return err("cannot read the unpacked update: " + ec.message());
  fs::path exe = staging / kArchiveExecutable;
  struct stat st {};
  bool regular = ::lstat(exe.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (names.size() != 1 || !regular) {
    std::string found;
    for (const auto& n : names) found += (found.empty() ? "" : ", ") + n;
    return err(layout_refusal(found.empty() ? "nothing" : found));
  }
  return exe;
}

Status fsync_path(const fs::path& p, int flags) {
  int fd = ::open(p.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return err(os_error(errno));
  int rc = ::fsync(fd);
  int e = errno;
  ::close(fd);
  if (rc != 0) return err(os_error(e));
  return ok_status();
}

class ProgressLogger {
 public:
  ProgressLogger(const ProgressLog& log) : log_(log) {}
  void operator()(std::uint64_t received, std::optional<std::uint64_t> total) {
    // One line per tenth of an announced size, else one per 4 MiB.
    std::uint64_t step = total && *total >= 10 ? *total / 10 : 4 * 1024 * 1024;
    if (received < next_ && !(total && received == *total)) return;
    next_ = (received / step + 1) * step;
    if (total) log_(fmt::format("[updater] downloaded {} of {} bytes", received, *total));
    else log_(fmt::format("[updater] downloaded {} bytes", received));
  }

 private:
  const ProgressLog& log_;
  std::uint64_t next_ = 0;
};

}  // namespace

std::string release_comment(std::string_view version, std::string_view platform) {
  return fmt::format("{} {} {}", kArchiveExecutable, version, platform);
}

Status check_release_comment(std::string_view trusted_comment, std::string_view version, std::string_view platform) {
  std::string expected = release_comment(version, platform);
  if (trusted_comment == expected) return ok_status();
  return err(fmt::format("the update archive is signed as {}, not as {}: it is another release's archive",
                         quote_for_diagnostic(trusted_comment), quote_for_diagnostic(expected)));
}

std::string_view current_platform() {
#if defined(__linux__) && defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__linux__) && defined(__aarch64__)
  return "linux-aarch64";
#else
#error "no update platform key for this build"
#endif
}

const fs::path& running_executable() {
  static const fs::path exe = [] {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p;
  }();
  return exe;
}

Result<std::optional<AvailableUpdate>> check_for_update(const UpdaterSettings& settings) {
  if (settings.endpoint.empty()) return err("no update endpoint is configured");
  http::GetOptions opts;
  opts.total_limit = settings.limits.manifest_time_limit;
  opts.max_body = settings.limits.manifest_max_bytes;
  opts.headers = {"Accept: application/json"};
  auto r = http::get_blocking(settings.endpoint, opts);
  if (r.error) {
    if (r.status && (*r.status < 200 || *r.status >= 300))
      return err(fmt::format("update manifest {}: HTTP status {}", settings.endpoint, http::status_text(*r.status)));
    return err(fmt::format("update manifest {} could not be fetched: {}", settings.endpoint, *r.error));
  }
  if (!r.status || *r.status != 200)
    return err(
        fmt::format("update manifest {}: HTTP status {}", settings.endpoint, http::status_text(r.status.value_or(0))));
  return evaluate_manifest(r.body, settings.current_version, settings.platform);
}

std::vector<std::string> remove_install_leftovers(const fs::path& install_target) {
  std::error_code ec;
  const auto place = install_place(install_target, ec);
  if (ec) return {};
  int folder = open_folder(place.dir);
  if (folder < 0) return {};
  std::vector<std::string> removed;
  // Only while no installation holds the folder; the lock goes with the descriptor.
  if (::flock(folder, LOCK_EX | LOCK_NB) == 0) removed = remove_scratch_in(folder, place.stem);
  ::close(folder);
  return removed;
}

Status download_and_install(const UpdaterSettings& settings, const AvailableUpdate& update, const ProgressLog& log) {
  // Everything that can be judged without the download is judged first.
  auto key = parse_public_key_base64(settings.pubkey);
  if (!key) return key.take_error();
  auto sig_text = decode_base64(update.signature);
  if (!sig_text) return err("the update's signature is " + sig_text.error());
  auto sig = parse_signature(*sig_text);
  if (!sig) return sig.take_error();
  // Kept to be judged once the global signature has shown it is the signer's own.
  const std::string signed_as = sig->trusted_comment;
  auto verifier = Verifier::start(*key, std::move(*sig));
  if (!verifier) return verifier.take_error();

  std::error_code ec;
  const auto [target, dir, stem] = install_place(settings.install_target, ec);
  struct stat target_st {};
  if (ec || ::stat(target.c_str(), &target_st) != 0 || !S_ISREG(target_st.st_mode))
    return err(fmt::format("the installed program {} is not a regular file", path_text_lossy(settings.install_target)));

  for (const auto& name : remove_install_leftovers(target))
    log(fmt::format("[updater] removed {}, left by an earlier installation", name));
  // Held shared, so installations never wait for each other, only for a removal of leftovers. A
  // folder that cannot be opened or locked does not stop the installation.
  int folder = open_folder(dir);
  if (folder >= 0) lock_shared(folder);
  Scratch scratch(folder);
  std::string archive_name = (dir / (stem + ".update-XXXXXX.tar.gz")).string();
  int fd = ::mkostemps(archive_name.data(), 7, O_CLOEXEC);
  if (fd < 0) return err(permission_hint(errno, dir));
  scratch.set_archive(archive_name, fd);

  log(fmt::format("[updater] downloading version {} from {}", update.version, update.url));
  http::DownloadOptions opts;
  opts.connect_limit = settings.limits.connect_limit;
  opts.stall_limit = settings.limits.stall_limit;
  opts.max_bytes = settings.limits.archive_max_bytes;
  ProgressLogger progress(log);
  opts.on_progress = [&progress](std::uint64_t got, std::optional<std::uint64_t> total) { progress(got, total); };
  auto dl = http::download_to_fd(update.url, fd, opts);
  if (dl.error) return err(fmt::format("download of {} failed: {}", update.url, *dl.error));

  if (auto v = verify_file(fd, *verifier); !v) return v;
  // The signature proves who made the archive, not which release it is: an older signed archive
  // replayed under a newer manifest would otherwise downgrade the program.
  if (auto r = check_release_comment(signed_as, update.version, settings.platform); !r) return r;
  log("[updater] signature verified");

  std::string staging_name = (dir / (stem + ".staging-XXXXXX")).string();
  if (::mkdtemp(staging_name.data()) == nullptr) return err(permission_hint(errno, dir));
  fs::path staging = staging_name;
  scratch.set_staging(staging);
  LayoutCheck layout(settings.limits.program_max_bytes);
  if (auto x = extract_archive_safely(archive_name, staging, "tar.gz", layout.check()); !x)
    return err(layout.refusal().value_or("the update archive could not be unpacked: " + x.error()));
  auto staged = staged_executable(staging);
  if (!staged) return staged.take_error();

  // The new program gets the old one's permission bits; nothing else the archive stored.
  if (::chmod(staged->c_str(), target_st.st_mode & 0777) != 0)
    return err("cannot set the new program's permissions: " + os_error(errno));
  if (auto s = fsync_path(*staged, O_RDONLY); !s) return err("cannot write the new program to disk: " + s.error());
  if (::rename(staged->c_str(), target.c_str()) != 0)
    return err(fmt::format("cannot replace {}: {}", path_text_lossy(target), os_error(errno)));
  // The rename itself reaches the disk with the folder.
  if (auto s = fsync_path(dir, O_RDONLY | O_DIRECTORY); !s)
    log(fmt::format("[updater] the folder {} could not be synced: {}", path_text_lossy(dir), s.error()));
  log(fmt::format("[updater] version {} installed at {}", update.version, path_text_lossy(target)));
  return ok_status();
}

}  // namespace cnui::updater
