#pragma once
// The node lock file "node.lock" in the home folder, written by the command-line program: reading
// it, the liveness test, and removing it when our own node has ended.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "support/result.hpp"
#include "support/strict_json.hpp"

namespace cnui::commands {

struct LockFile {
  std::uint32_t pid = 0;
  std::string started_at;
  std::string source;
};

struct ExternalLockInfo {
  std::uint32_t pid = 0;
  std::string source;  // "ui", "cli" or "unknown"
  std::string started_at;
  std::uint64_t age_seconds = 0;
  bool is_alive = false;
};

struct ExternalNodeInfo {
  bool external = false;
  std::optional<std::uint32_t> pid;
  std::optional<std::string> source, started_at;
};

CNUI_JSON_RECORD(LockFile, (pid, "pid", unsigned_integer32), (started_at, "startedAt", string),
                 (source, "source", string))
CNUI_JSON_WRITER(ExternalLockInfo, (pid, "pid"), (source, "source"), (started_at, "startedAt"),
                 (age_seconds, "ageSeconds"), (is_alive, "isAlive"))
CNUI_JSON_WRITER(ExternalNodeInfo, (external, "external"), (pid, "pid"), (source, "source"), (started_at, "started_at"))

// Strict reading of the file's text: exactly one JSON object with the three keys.
Result<LockFile> parse_lock_file(std::string_view text);

// corvantis_home() / "node.lock", resolved anew on every call.
std::filesystem::path lock_path();

// The file's record; none when missing, unreadable or bad.
std::optional<LockFile> read_lock_file(const std::filesystem::path& path);

// kill(pid, 0) succeeds or fails with EPERM, and the process is not a zombie. 0 and pids above
// INT32_MAX are never probed: not alive.
bool pid_alive(std::uint32_t pid);

// A live node that is not ours holds the lock: its record; none otherwise. Never fails, never
// changes the file.
std::optional<ExternalNodeInfo> read_external_lock(std::optional<std::uint32_t> own_pid);

// Removes the lock file when it names `pid` (our own node, which has ended).
void cleanup_lock_if_ours(std::optional<std::uint32_t> pid);

// Whole seconds since an RFC 3339 time, 0 when in the future or not parseable.
std::uint64_t age_seconds_since(std::string_view rfc3339);

}  // namespace cnui::commands
