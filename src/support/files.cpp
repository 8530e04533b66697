#include "support/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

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

std::string path_text_lossy(const std::filesystem::path& p) { return decode_utf8_lossy(p.native()); }

}  // namespace cnui
