/*
 * Finds the node and npm programs and the folder of the CLI package by testing candidate places in
 * order of preference; the first that qualifies wins. The package search tries the development
 * checkout, then the home and system folders, and only then asks npm for its global root. That
 * last step needs locate_npm_binary, which itself starts from locate_node_binary. augmented_path
 * supplies both the fallback search in which_in_path and the PATH of the npm child. Nothing is
 * cached, so a later call sees a changed environment or a fresh installation.
 */
#include "commands/locators.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/build_config.hpp"
#include "support/diag.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/utf8.hpp"

namespace cnui::commands {

namespace fs = std::filesystem;

namespace {

// Folders of ~/.nvm/versions/node, names sorted byte-wise in descending order.
std::vector<fs::path> nvm_version_dirs(const fs::path& home) {
  std::vector<fs::path> dirs;
  std::error_code ec;
  fs::directory_iterator it(home / ".nvm/versions/node", ec);
  if (ec) return dirs;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    // A separate error code, so an entry that cannot be examined is skipped without ending the
    // walk.
    std::error_code e2;
    if (fs::is_directory(it->path(), e2)) dirs.push_back(it->path());
  }
  std::sort(dirs.begin(), dirs.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().native() > b.filename().native();  // std::string compares bytes as unsigned char
  });
  return dirs;
}

bool root_qualifies(const fs::path& root, bool check_name) {
  if (!exists_entry(root / "dist/index.js") || !exists_entry(root / "package.json")) return false;
  if (!check_name) return true;
  auto text = read_file_bytes(root / "package.json").bytes;
  // With the name test on, a package.json that is unreadable or not UTF-8 disqualifies the folder.
  if (!text || !is_valid_utf8(*text)) return false;
  // Appended rather than `"\"" + std::string(...)`: g++ 12 at -O3 misreads that operator+ as an
  // overlapping copy (-Wrestrict).
  std::string name = "\"";
  name += kCliPackage;
  name += '"';
  // A plain text search, not a JSON parse: it accepts one space or none after the colon, and no
  // other spacing.
  return text->find("\"name\": " + name) != std::string::npos || text->find("\"name\":" + name) != std::string::npos;
}

// Blocks while npm runs. A missing npm, a failed run and blank output all give none, so the caller
// simply has one candidate fewer.
std::optional<std::string> npm_global_root() {
  auto npm = locate_npm_binary();
  if (!npm) return std::nullopt;
  SpawnOptions opts;
  opts.program = npm->string();
  opts.args = {"root", "-g"};
  // npm is usually a script that looks up node through PATH, and the inherited PATH may lack the
  // folder that holds it.
  opts.env_set["PATH"] = augmented_path();
  auto out = run_blocking_sync(std::move(opts));
  if (!out || !out->status.success()) return std::nullopt;
  std::string root = trim_unicode(decode_utf8_lossy(out->out));
  if (root.empty()) return std::nullopt;
  return root;
}

// Why a file of a development checkout must not be run, or none. Its entry script gets the pass
// phrase, so nobody but the user (or root) may have been able to write it: the file and every folder
// above it, up to the user's home folder (or "/" outside it), must be owned by the user or root and
// not writable by group or others. Links are resolved first, so the real location is judged.
std::optional<std::string> untrusted_reason(const fs::path& file) {
  std::error_code ec;
  fs::path cur = fs::canonical(file, ec);
  if (ec) return path_text_lossy(file) + " cannot be resolved: " + ec.message();
  // Stays empty when no home folder is known or it cannot be resolved; the walk then goes on up to
  // "/".
  fs::path stop;
  if (auto h = user_home()) stop = fs::weakly_canonical(*h, ec);
  const uid_t me = ::geteuid();
  for (;; cur = cur.parent_path()) {
    struct stat st;
    if (::stat(cur.c_str(), &st) != 0) return path_text_lossy(cur) + " cannot be read: " + std::strerror(errno);
    if (st.st_uid != me && st.st_uid != 0)
      return path_text_lossy(cur) + " is owned by another user (uid " + std::to_string(st.st_uid) + ")";
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return path_text_lossy(cur) + " is writable by group or others";
    if (cur == stop || cur == cur.parent_path()) return std::nullopt;
  }
}

// The development checkout qualifies without a name test, but only when it is configured and trusted.
bool dev_checkout_qualifies(const fs::path& root) {
  if (root.empty() || !root_qualifies(root, false)) return false;
  // Both files are checked, since each has its own mode and owner even though they share most
  // parent folders.
  for (const char* rel : {"dist/index.js", "package.json"}) {
    if (auto why = untrusted_reason(root / rel)) {
      diag::warn(diag::kApp, "development checkout {} skipped: {}", path_text_lossy(root), *why);
      return false;
    }
  }
  return true;
}

}  // namespace

// An unset variable and one that is not valid UTF-8 both give none; a variable set to nothing
// gives an empty string, which callers must tell apart themselves.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string_view s(v);
  if (!is_valid_utf8(s)) return std::nullopt;
  return std::string(s);
}

// stat follows links, so a dangling link counts as absent. A folder counts as present, and the
// execute permission is not tested.
bool exists_entry(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

std::optional<fs::path> user_home() {
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when the system states no limit; a fixed 16384 bytes is used then. The
  // strings in pw point into this buffer, so it must outlive their use.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd pw;
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir && *found->pw_dir)
    return fs::path(found->pw_dir);
  return std::nullopt;
}

fs::path corvantis_home() {
  if (auto v = env_text("CORVANTIS_HOME")) return fs::path(*v);
  if (auto h = user_home()) return *h / ".corvantis";
  return fs::path(".") / ".corvantis";
}

// The fixed folders come before the inherited PATH and therefore win over it. Of the nvm versions
// only the first in the sorted list is added.
std::string augmented_path() {
  std::string inherited = env_text("PATH").value_or("");
  std::vector<std::string> list = {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin"};
  if (auto h = user_home()) {
    list.push_back(path_text_lossy(*h / ".volta/bin"));
    list.push_back(path_text_lossy(*h / ".nvm/current/bin"));
    auto versions = nvm_version_dirs(*h);
    if (!versions.empty()) list.push_back(path_text_lossy(versions.front() / "bin"));
  }
  std::string out;
  for (const auto& e : list) {
    if (!out.empty()) out += ':';
    out += e;
  }
  if (!inherited.empty()) out += ":" + inherited;
  return out;
}

std::optional<fs::path> which_in_path(std::string_view name) {
  std::string list = augmented_path();
  std::size_t pos = 0;
  // For "/a:/b" (size 5) pos goes 0, 3, 6: the last entry has no colon, so colon becomes 5 and the
  // next pos lies past the end.
  while (pos <= list.size()) {
    std::size_t colon = list.find(':', pos);
    if (colon == std::string::npos) colon = list.size();
    std::string folder = list.substr(pos, colon - pos);
    pos = colon + 1;
    // An empty entry is skipped instead of meaning the current folder, as it would in a shell.
    if (folder.empty()) continue;
    fs::path candidate = fs::path(folder) / std::string(name);
    if (exists_entry(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<fs::path> locate_node_binary() {
  // An override that points at nothing is ignored and the normal search goes on.
  if (auto v = env_text("CORVANTIS_NODE_BIN"); v && exists_entry(*v)) return fs::path(*v);
  std::vector<fs::path> candidates = {"/opt/homebrew/bin/node", "/usr/local/bin/node", "/usr/bin/node",
                                      "/snap/bin/node"};
  if (auto h = user_home()) {
    candidates.push_back(*h / ".nvm/current/bin/node");
    for (const auto& d : nvm_version_dirs(*h)) candidates.push_back(d / "bin/node");
    candidates.push_back(*h / ".volta/bin/node");
    candidates.push_back(*h / ".local/share/fnm/aliases/default/bin/node");
  }
  for (const auto& c : candidates)
    if (exists_entry(c)) return c;
  return which_in_path("node");
}

std::optional<fs::path> npm_for(const fs::path& node) {
  fs::path parent = node.parent_path();
  if (parent.empty()) return std::nullopt;
  fs::path npm = parent / "npm";
  if (exists_entry(npm)) return npm;
  return std::nullopt;
}

// Prefers the npm beside the chosen node, so that both come from the same installation; PATH is
// searched only when there is none.
std::optional<fs::path> locate_npm_binary() {
  if (auto node = locate_node_binary())
    if (auto npm = npm_for(*node)) return npm;
  return which_in_path("npm");
}

fs::path bundled_node_bin_path() { return corvantis_home() / "node" / "bin/node"; }

Result<std::string> find_corvantis_node_with(const fs::path& dev_checkout) {
  const std::string pkg(kCliPackage);
  if (dev_checkout_qualifies(dev_checkout)) return path_text_lossy(dev_checkout);
  if (auto h = user_home()) {
    for (const char* rel : {".corvantis/npm-global/lib/node_modules/", ".corvantis/node/lib/node_modules/"}) {
      fs::path root = *h / (rel + pkg);
      if (root_qualifies(root, true)) return path_text_lossy(root);
    }
  }
  for (const char* base : {"/opt/homebrew/lib/node_modules", "/usr/local/lib/node_modules"}) {
    fs::path root = std::string(base) + "/" + pkg;
    if (root_qualifies(root, true)) return path_text_lossy(root);
  }
  // Last because it has to start a process, while the earlier candidates cost only file checks.
  if (auto global = npm_global_root()) {
    std::string root = *global + "/" + pkg;
    if (root_qualifies(root, true)) return root;
  }
  return err("ERR_CLI_MISSING: Could not locate " + pkg +
             ". Expected it at ../node relative to this "
             "binary, globally installed via npm, or installed under ~/.corvantis. Run install_corvantis_node to fetch "
             "it.");
}

Result<std::string> find_corvantis_node() { return find_corvantis_node_with(fs::path(build::kDevCheckout)); }

}  // namespace cnui::commands
