#include "support/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "support/secret.hpp"
#include "support/utf8.hpp"

namespace cnui {

FileRead read_file_bytes(const std::filesystem::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {std::nullopt, errno};
  std::string out;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    int e = n < 0 ? errno : 0;
    ::close(fd);
    if (e) {
      wipe_string(out);
      return {std::nullopt, e};
    }
    return {std::move(out), 0};
  }
}

namespace {
std::error_code last_error() { return {errno, std::generic_category()}; }

std::error_code write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return last_error();
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}
}  // namespace

std::error_code replace_file(const std::filesystem::path& path, std::string_view bytes) {
  namespace fs = std::filesystem;
  fs::path dest = path;
  std::error_code ec;
  if (fs::is_symlink(path, ec)) {
    fs::path target = fs::canonical(path, ec);
    if (!ec) dest = target;
  }
  const fs::path dir = dest.has_parent_path() ? dest.parent_path() : fs::path(".");
  std::string temp = (dir / ("." + dest.filename().string() + ".XXXXXX")).string();
  // Created 0600: the bytes may hold a secret.
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return last_error();
  // Written, flushed to the disk and closed before it takes the old file's place: a full disk or
  // an I/O error shows here, while the old file is still whole.
  ec = write_all(fd, bytes);
  if (!ec && ::fsync(fd) != 0) ec = last_error();
  if (::close(fd) != 0 && !ec) ec = last_error();
  if (!ec && ::rename(temp.c_str(), dest.c_str()) != 0) ec = last_error();
  if (ec) {
    ::unlink(temp.c_str());
    return ec;
  }
  // The rename reaches the disk with the folder; the new file is in place either way.
  if (int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return {};
}

namespace {
// Folders nested deeper than this are left in place rather than recursed into.
constexpr int kMaxTreeDepth = 64;

bool remove_tree_below(int dir_fd, const char* name, int depth) {
  if (::unlinkat(dir_fd, name, 0) == 0 || errno == ENOENT) return true;
  if (errno != EISDIR || depth >= kMaxTreeDepth) return false;
  int fd = ::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return false;
  }
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
  bool all = true;
  for (const auto& n : names) all = remove_tree_below(::dirfd(d), n.c_str(), depth + 1) && all;
  ::closedir(d);
  return all && ::unlinkat(dir_fd, name, AT_REMOVEDIR) == 0;
}
}  // namespace

bool remove_tree_at(int dir_fd, const char* name) { return remove_tree_below(dir_fd, name, 0); }

std::string path_text_lossy(const std::filesystem::path& p) { return decode_utf8_lossy(p.native()); }

}  // namespace cnui
