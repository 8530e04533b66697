/*
 * Installs or upgrades the command-line package through npm, and sets up a private Node.js runtime
 * first when none can be found. The runtime archive is streamed to a temporary file and hashed on
 * the way, compared with a pinned digest, unpacked into a staging folder and then renamed into
 * place. The package install holds one lock throughout and takes the runtime lock inside it, so
 * code that needs both must keep that order. Each stage is announced to the application as a
 * progress event, and failures return as error texts.
 */
#include "commands/provisioning.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <utility>

#include "commands/commands.hpp"
#include "commands/freshness.hpp"
#include "commands/locators.hpp"
#include "core/events.hpp"
#include "support/archive.hpp"
#include "support/build_config.hpp"
#include "support/diag.hpp"
#include "support/files.hpp"
#include "support/http.hpp"
#include "support/process.hpp"
#include "support/text.hpp"
#include "support/utf8.hpp"

namespace fs = std::filesystem;

namespace cnui::commands {

namespace {

std::string permission_advice() {
  return "Permission denied installing global npm package. Try one of:\n"
         " 1. Use a Node version manager (nvm/volta/fnm) to avoid sudo.\n"
         " 2. Run 'sudo npm install -g " +
         std::string(kCliPackage) +
         "' in a terminal.\n"
         "See: https://docs.npmjs.com/resolving-eacces-permissions-errors-when-installing-packages-globally";
}

// Held for a whole install, so a second request waits and then looks for the CLI again, normally
// finding the one just installed.
AsyncMutex& install_lock() {
  static AsyncMutex INSTALL_LOCK;
  return INSTALL_LOCK;
}

// Covers the search for a runtime as well as its download: a caller that had to wait finds the
// finished runtime instead of fetching it again.
AsyncMutex& node_runtime_lock() {
  static AsyncMutex NODE_RUNTIME_LOCK;
  return NODE_RUNTIME_LOCK;
}

// One progress event: the phase is a fixed key such as "downloading-node", the message is the
// sentence that goes with it.
struct InstallProgress {
  std::string phase;
  std::string message;
};
CNUI_JSON_WRITER(InstallProgress, (phase, "phase"), (message, "message"))

void emit_progress(const AppHandle& app, std::string_view phase, std::string message) {
  app.emit(events::kInstallProgress, to_json(InstallProgress{std::string(phase), std::move(message)}));
}

// Removes the downloaded archive whenever the runtime set-up ends, however it ends.
struct ArchiveCleanup {
  // Empty until the file has been created, and then nothing is removed.
  fs::path path;
  int fd = -1;  // open while the download writes it
  ~ArchiveCleanup() {
    if (fd >= 0) ::close(fd);
    std::error_code ec;
    if (!path.empty()) fs::remove(path, ec);
  }
};

void sodium_ready() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) diag::error("[install] libsodium failed to initialise");
  });
}

// Finishing consumes the hash state, so this can be called once per download. The text buffer
// holds 32 * 2 + 1 = 65 characters, the last for the terminating zero.
std::string sha256_hex(crypto_hash_sha256_state& state) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

// A new file of its own in the temporary folder for the download, owned by `into`. A fixed,
// predictable name there could be planted beforehand (a link to another file) by anyone who can
// write to that folder, so the name gets a random part and the file is created exclusively.
Status create_temp_archive(const NodeArchive& archive, ArchiveCleanup& into) {
  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec);
  if (ec) return err(os_error_text(ec));
  std::string suffix = "." + archive.kind;
  std::string name =
      (dir / fmt::format("corvantis-node-v{}-{}-XXXXXX", NODE_RUNTIME_VERSION, kNodeRuntimeArch)).string() + suffix;
  // The call needs the suffix length to find the six X's in front of it: 7 for ".tar.gz". It
  // writes the chosen characters into the name itself, so the path is stored after it.
  int fd = ::mkostemps(name.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
  if (fd < 0) return err(os_error_text(errno));
  into.path = name;
  into.fd = fd;
  return ok_status();
}

// The download's body goes to the file as it arrives, hashed on the way; nothing is held whole.
struct ArchiveSink {
  // Borrowed from ArchiveCleanup, which owns it; the sink does not close it.
  int fd = -1;
  crypto_hash_sha256_state hash{};
  // Outlives the transfer so that the installer can tell a disk failure from a network one.
  std::optional<std::string> write_error;

  std::optional<std::string> operator()(std::string_view chunk) {
    // The hash takes the chunk while it is still whole, because the loop below shortens it.
    crypto_hash_sha256_update(&hash, reinterpret_cast<const unsigned char*>(chunk.data()), chunk.size());
    while (!chunk.empty()) {
      ssize_t n = ::write(fd, chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      // A write that accepts nothing is treated as an input/output error; otherwise the loop could
      // spin for ever.
      if (n <= 0) {
        write_error = os_error_text(n < 0 ? errno : EIO);
        return write_error;
      }
      // After a short write the rest goes round again: 16384 bytes with 4096 written leave 12288.
      chunk.remove_prefix(static_cast<std::size_t>(n));
    }
    return std::nullopt;
  }
};

// Exactly one of the three is set by collect. An output means that the program was run, not that
// it succeeded: its exit status is still to be checked.
struct Collected {
  std::optional<Output> output;
  std::optional<std::string> spawn_error;
  std::optional<std::string> task_error;
};

Task<Collected> collect(SpawnOptions opts) {
  Collected c;
  auto r = co_await run(std::move(opts), RunLimits{});
  if (r) c.output = std::move(r).value();
  else if (r.kind() == ErrorKind::Spawn) c.spawn_error = r.take_error().text;
  else c.task_error = r.take_error().text;
  co_return c;
}

}  // namespace

std::string npm_install_failure(std::string_view stderr_bytes) {
  std::string text = decode_utf8_lossy(stderr_bytes);
  std::string lower = ascii_lower(text);
  // The search runs on a lower-case copy, so "EACCES" is found, while the message below quotes the
  // end of the output in its original case.
  if (lower.find("eacces") != std::string::npos || lower.find("permission denied") != std::string::npos)
    return permission_advice();
  return "npm install failed: " + trim_unicode(utf8_tail(text, 1000));
}

std::string node_dist_url() {
  std::string url = build::kDefaultNodeDistUrl;
  // An empty variable counts as unset. Trailing slashes are dropped below because the caller adds
  // its own: a base ending in "/dist//" becomes one ending in "/dist".
  if (auto v = env_text("CORVANTIS_NODE_DIST_URL"); v && !v->empty()) url = *v;
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// The digest is fixed here even when the environment names another server, so a mirror must serve
// exactly the same bytes. A change of NODE_RUNTIME_VERSION needs new digests for both platforms,
// or every download ends in a mismatch.
NodeArchive bundled_node_archive_url() {
#if defined(__APPLE__) && defined(__x86_64__)
  constexpr const char* platform = "darwin-x64";
  constexpr const char* digest = "00df9c5df3e4ec6848c26b70fb47bf96492f342f4bed6b17f12d99b3a45eeecc";
#elif defined(__linux__) && defined(__x86_64__)
  constexpr const char* platform = "linux-x64";
  constexpr const char* digest = "eeaccb0378b79406f2208e8b37a62479c70595e20be6b659125eb77dd1ab2a29";
#else
#error "no pinned Node.js runtime archive for this platform"
#endif
  std::string url = node_dist_url() + fmt::format("/v{}", NODE_RUNTIME_VERSION) +
                    fmt::format("/node-v{}-{}.tar.gz", NODE_RUNTIME_VERSION, platform);
  return NodeArchive{std::move(url), "tar.gz", digest};
}

// Must run under the runtime lock, as it does from ensure_node_runtime: the staging and
// destination names are fixed, and two runs at once would delete each other's files.
Task<Result<fs::path>> install_node_runtime(AppHandle app, NodeArchive archive, fs::path home) {
  emit_progress(app, "downloading-node", fmt::format("Downloading Node.js v{} (~30 MB)...", NODE_RUNTIME_VERSION));

  ArchiveCleanup cleanup;
  if (auto made = create_temp_archive(archive, cleanup); !made)
    co_return err("Failed to write Node archive to temp dir: " + made.error());
  sodium_ready();
  ArchiveSink sink;
  sink.fd = cleanup.fd;
  crypto_hash_sha256_init(&sink.hash);

  http::GetOptions opts;
  // No limit on the total time, so a slow connection may finish; the archive's own stall and size
  // limits still apply.
  opts.total_limit = std::nullopt;
  opts.stall_limit = archive.stall_limit;
  opts.max_body = archive.max_bytes;
  // Captured by reference because the hash and the write error are read from this same sink after
  // the download.
  opts.body_sink = [&sink](std::string_view chunk) { return sink(chunk); };
  auto resp = co_await http::get(archive.url, opts);
  // The exchange leaves -1 behind, so the cleanup does not close a number that may by then belong
  // to another file. The result is kept because a delayed write error can surface at close, and
  // errno is saved before another call can change it.
  int closed = ::close(std::exchange(cleanup.fd, -1));
  int close_errno = errno;
  // The status decides before the body: an error answer cut short is still that answer.
  if (resp.status && (*resp.status < 200 || *resp.status > 299))
    co_return err("Node download HTTP " + http::status_text(*resp.status));
  // Looked at before the transfer's own error, so a full disk is not reported as a failed
  // download.
  if (sink.write_error) co_return err("Failed to write Node archive to temp dir: " + *sink.write_error);
  if (resp.error) {
    // A status means that the server had begun to answer, so it was the body that failed.
    if (resp.status) co_return err("Node download body read failed: " + *resp.error);
    co_return err("Node download failed: " + *resp.error);
  }
  if (closed != 0) co_return err("Failed to write Node archive to temp dir: " + os_error_text(close_errno));

  // The digest is checked before anything is unpacked; a mismatch leaves nothing behind.
  std::string actual = sha256_hex(sink.hash);
  if (!equal_ignoring_ascii_case(actual, archive.sha256)) {
    auto slash = archive.url.rfind('/');
    std::string file = slash == std::string::npos ? archive.url : archive.url.substr(slash + 1);
    co_return err(fmt::format("SHA256 mismatch for {}: expected {}, got {}", file, archive.sha256, actual));
  }

  std::error_code ec;
  // An empty home folder setting means the current folder, which exists.
  if (!home.empty()) fs::create_directories(home, ec);
  if (ec) co_return err("Failed to create corvantis home: " + os_error_text(ec));

  // Staging sits in the same home folder as the destination, since a rename cannot move a folder
  // from one file system to another.
  fs::path staging = home / fmt::format("node-staging-v{}-{}", NODE_RUNTIME_VERSION, kNodeRuntimeArch);
  // Leftovers of an interrupted run would mix with the new files. An error here is dropped, and
  // creating the folder decides whether to go on.
  fs::remove_all(staging, ec);
  ec.clear();
  fs::create_directories(staging, ec);
  if (ec) co_return err("Failed to create staging dir: " + os_error_text(ec));

  Status unpacked = ok_status();
  try {
    // The lambda owns copies of the path, folder and kind, so the work does not depend on this
    // function's locals.
    auto unpack = [file = cleanup.path, staging, kind = archive.kind] {
      return extract_archive_safely(file, staging, kind);
    };
    unpacked = co_await run_blocking(unpack);
  } catch (const std::exception& e) {
    co_return err(std::string("Extraction task panicked: ") + e.what());
  }
  if (!unpacked) co_return err(unpacked.error());

  fs::directory_iterator it(staging, ec);
  if (ec) co_return err("Failed to read staging dir: " + os_error_text(ec));
  // The archive is expected to wrap everything in one folder. Plain files beside it are passed
  // over and the first folder met is taken; iteration order is unspecified, so a second folder
  // would make the choice arbitrary.
  std::optional<fs::path> top;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code kind_ec;
    if (it->is_directory(kind_ec)) {
      top = it->path();
      break;
    }
  }
  if (!top) co_return err("Extracted archive contained no top-level directory");

  fs::path dest = home / "node";
  if (dest.has_parent_path()) {
    fs::create_directories(dest.parent_path(), ec);
    if (ec) co_return err("Failed to create install parent dir: " + os_error_text(ec));
  }
  // The old runtime is removed this late so that a failed download or unpacking leaves it
  // untouched. symlink_status looks at the entry itself, so a dangling link is found too, and
  // remove_all deletes a link without following it.
  if (fs::exists(fs::symlink_status(dest, ec))) {
    fs::remove_all(dest, ec);
    if (ec) co_return err("Failed to clear stale runtime dir: " + os_error_text(ec));
  }
  ec.clear();
  fs::rename(*top, dest, ec);
  if (ec)
    co_return err(fmt::format("Failed to move extracted runtime into place: {} (from {} to {})", os_error_text(ec),
                              top->string(), dest.string()));
  // The result does not matter: the next run clears the same folder before using it.
  fs::remove_all(staging, ec);

  SpawnOptions xattr;
  xattr.program = "xattr";
  xattr.args = {"-dr", "com.apple.quarantine", path_text_lossy(dest)};
  co_await collect(std::move(xattr));  // outcome ignored: only macOS has the program and the attribute

  fs::path bin = home / "node" / "bin" / "node";
  if (fs::exists(bin, ec)) {
    emit_progress(app, "node-ready", fmt::format("Node.js v{} installed", NODE_RUNTIME_VERSION));
    co_return bin;
  }
  co_return err("Node runtime install completed but binary not found at " + bin.string());
}

// A runtime found on the system comes first, then the private one from an earlier run, and the
// download is the last resort.
Task<Result<fs::path>> ensure_node_runtime(AppHandle app, NodeArchive archive) {
  AsyncLock held = co_await node_runtime_lock().lock();
  if (auto node = locate_node_binary()) co_return *node;
  fs::path bundled = bundled_node_bin_path();
  std::error_code ec;
  if (fs::exists(bundled, ec)) co_return bundled;
  co_return co_await install_node_runtime(std::move(app), std::move(archive), corvantis_home());
}

Task<Result<fs::path>> ensure_node_runtime(AppHandle app) {
  co_return co_await ensure_node_runtime(std::move(app), bundled_node_archive_url());
}

// An existing CLI is returned as it is when it is up to date or when its freshness cannot be
// decided, so a failed check does not block its use. A missing or outdated one goes through
// runtime, npm lookup, install and a second search.
Task<Result<std::string>> install_corvantis_node_with(AppHandle app, NodeArchive archive) {
  AsyncLock held = co_await install_lock().lock();

  auto found = co_await run_blocking([] { return find_corvantis_node(); });
  if (found) {
    CliFreshness decision = co_await check_cli_freshness(*found);
    if (auto* up = std::get_if<UpToDate>(&decision)) {
      emit_progress(app, "already-installed", fmt::format("CLI already up-to-date (v{})", up->installed));
      co_return std::move(*found);
    }
    if (auto* und = std::get_if<Undecided>(&decision)) {
      diag::warn("[install] freshness check failed: {}; keeping existing CLI", und->reason);
      emit_progress(app, "already-installed", "CLI present, freshness check skipped");
      co_return std::move(*found);
    }
    // With the other two outcomes returned above, this must be an Upgrade; a further alternative
    // added to CliFreshness would make std::get throw here.
    const auto& upg = std::get<Upgrade>(decision);
    emit_progress(app, "upgrading", fmt::format("CLI v{} -> v{}, upgrading...", upg.from, upg.to));
  }

  auto node = co_await ensure_node_runtime(app, std::move(archive));
  if (!node) co_return err("Node runtime setup failed: " + node.error());

  // The npm that belongs to the chosen node is preferred, and another one is looked for when there
  // is none.
  std::optional<fs::path> npm = npm_for(*node);
  if (!npm) npm = locate_npm_binary();
  if (!npm) co_return err("npm not found alongside node binary. Reinstall Node.js to ensure npm is included.");

  // npm is itself a Node script that finds its interpreter through PATH, so both npm calls below
  // get this value.
  std::string path = node_run_path(*node);
  emit_progress(app, "starting", fmt::format("Installing {} from npm registry...", kCliPackage));

  // npm keeps its own configuration (a mirror in ~/.npmrc included): only PATH and, for the install,
  // the prefix are set. The legacy package goes from npm's own global prefix; whatever happens is of
  // no consequence.
  SpawnOptions uninstall;
  uninstall.program = npm->string();
  uninstall.args = {"uninstall", "-g", std::string(kLegacyCliPackage)};
  uninstall.env_set = {{"PATH", path}};
  co_await collect(std::move(uninstall));

  auto home = user_home();
  if (!home) co_return err("Could not resolve home dir");
  fs::path prefix = *home / ".corvantis/npm-global";
  std::error_code ec;
  fs::create_directories(prefix, ec);

  SpawnOptions install;
  install.program = npm->string();
  // --force lets npm overwrite command files that are already in the prefix.
  install.args = {"install", "-g", "--force", std::string(kCliPackage)};
  // One prefix setting only: a lower-case one inherited from the environment would compete with it.
  install.env_remove = {"npm_config_prefix"};
  install.env_set = {{"PATH", path}, {"NPM_CONFIG_PREFIX", prefix.string()}};
  // A prompt from npm reads end of file instead of waiting for an answer that nobody can type.
  install.in = Stdio::Null;
  Collected run = co_await collect(std::move(install));
  if (run.spawn_error) co_return err("Failed to launch npm: " + *run.spawn_error);
  if (run.task_error) co_return err("Failed to spawn npm install task: " + *run.task_error);
  // The output can be dereferenced because both error cases have returned by now.
  if (!run.output->status.success()) co_return err(npm_install_failure(run.output->err));

  // A zero exit status does not prove that the command landed where the application looks for it,
  // so the search is repeated.
  auto again = co_await run_blocking([] { return find_corvantis_node(); });
  if (!again)
    co_return err(fmt::format("Install reported success but {} not found. Try restarting the app.", kCliPackage));
  emit_progress(app, "complete", "Installation complete");
  co_return std::move(*again);
}

Answer install_corvantis_node(AppHandle app) {
  auto r = co_await install_corvantis_node_with(std::move(app), bundled_node_archive_url());
  if (!r) co_return r.take_error();
  co_return json(std::move(*r));
}

}  // namespace cnui::commands
