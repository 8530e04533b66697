#include "commands/node_lock.hpp"

#include <date/date.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "commands/commands.hpp"
#include "commands/locators.hpp"
#include "support/files.hpp"

namespace cnui::commands {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kMaxSignalPid = 2'147'483'647;

std::string os_error_text(int e) { return std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")"; }

bool in_signal_range(std::uint32_t pid) { return pid != 0 && pid <= kMaxSignalPid; }

// A zombie has ended; nothing it held is held any more.
bool is_zombie(std::uint32_t pid) {
  auto r = read_file_bytes(fs::path("/proc") / std::to_string(pid) / "stat");
  if (!r.bytes) return false;
  auto close = r.bytes->rfind(')');
  if (close == std::string::npos || close + 2 >= r.bytes->size()) return false;
  char state = (*r.bytes)[close + 2];
  return state == 'Z' || state == 'X';
}

}  // namespace

ordered_json to_json(const LockFile& l) {
  ordered_json j;
  j["pid"] = l.pid;
  j["startedAt"] = l.startedAt;
  j["source"] = l.source;
  return j;
}

ordered_json to_json(const ExternalLockInfo& i) {
  ordered_json j;
  j["pid"] = i.pid;
  j["source"] = i.source;
  j["startedAt"] = i.startedAt;
  j["ageSeconds"] = i.ageSeconds;
  j["isAlive"] = i.isAlive;
  return j;
}

ordered_json to_json(const ExternalNodeInfo& i) {
  ordered_json j;
  j["external"] = i.external;
  j["pid"] = json_or_null(i.pid);
  j["source"] = json_or_null(i.source);
  j["started_at"] = json_or_null(i.started_at);
  return j;
}

Result<LockFile> parse_lock_file(std::string_view text) {
  auto parsed = parse_json_strict(text);
  if (!parsed) return parsed.take_error();
  const json& v = *parsed;
  if (!v.is_object()) return err("invalid type: " + describe_json(v) + ", expected struct LockFile");
  JsonFields f(v);
  auto pid = f.unsigned_integer("pid");
  if (!pid) return pid.take_error();
  if (*pid > UINT32_MAX) return err("invalid value: integer `" + std::to_string(*pid) + "`, expected u32");
  auto started = f.string("startedAt");
  if (!started) return started.take_error();
  auto source = f.string("source");
  if (!source) return source.take_error();
  return LockFile{static_cast<std::uint32_t>(*pid), std::move(*started), std::move(*source)};
}

fs::path lock_path() { return corvantis_home() / "node.lock"; }

std::optional<LockFile> read_lock_file(const fs::path& path) {
  auto r = read_file_bytes(path);
  if (!r.bytes) return std::nullopt;
  auto lock = parse_lock_file(*r.bytes);
  if (!lock) return std::nullopt;
  return std::move(*lock);
}

bool pid_alive(std::uint32_t pid) {
  if (!in_signal_range(pid)) return false;
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  return !is_zombie(pid);
}

std::optional<ExternalNodeInfo> read_external_lock(std::optional<std::uint32_t> own_pid) {
  auto lock = read_lock_file(lock_path());
  if (!lock || !in_signal_range(lock->pid) || !pid_alive(lock->pid)) return std::nullopt;
  if (own_pid && *own_pid == lock->pid) return std::nullopt;
  return ExternalNodeInfo{true, lock->pid, lock->source, lock->startedAt};
}

void cleanup_lock_if_ours(std::optional<std::uint32_t> pid) {
  if (!pid) return;
  fs::path path = lock_path();
  auto lock = read_lock_file(path);
  if (!lock || lock->pid != *pid) return;
  std::error_code ec;
  fs::remove(path, ec);
  std::fprintf(stderr, "[corvantis-node-ui] released lock at %s\n", path.c_str());
}

std::uint64_t age_seconds_since(std::string_view text) {
  // RFC 3339: date "T" time with optional fraction, then "Z" or a numeric offset. "t", "z" and a
  // space for the "T" are accepted as the RFC allows.
  std::string s(text);
  if (s.size() > 10 && (s[10] == 't' || s[10] == ' ')) s[10] = 'T';
  if (!s.empty() && s.back() == 'z') s.back() = 'Z';
  if (s.size() < 20 || s[10] != 'T') return 0;
  using namespace std::chrono;
  sys_time<nanoseconds> tp;
  bool parsed = false;
  for (const char* fmt : {"%FT%TZ", "%FT%T%Ez"}) {
    std::istringstream in(s);
    in >> date::parse(fmt, tp);
    if (!in.fail() && in.peek() == std::char_traits<char>::eof()) {
      parsed = true;
      break;
    }
  }
  if (!parsed) return 0;
  auto age = duration_cast<seconds>(system_clock::now() - tp);
  // duration_cast truncates toward zero; floor matters only for negative ages, which become 0.
  return age.count() > 0 ? static_cast<std::uint64_t>(age.count()) : 0;
}

namespace {

// Held only while the child's pid is read, never while the file is touched.
Task<std::optional<std::uint32_t>> read_own_pid(NodeProcessHandle state) {
  auto guard = co_await state->mutex.lock();
  if (!state->process.child) co_return std::nullopt;
  co_return static_cast<std::uint32_t>(state->process.child->pid());
}

std::string changed_text(const char* when, const LockFile& first) {
  return std::string("Lock file changed ") + when + " (PID " + std::to_string(first.pid) + " / startedAt " +
         first.startedAt + " no longer the owner); aborting to avoid killing an unrelated process.";
}

Result<json> remove_lock(const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return err("Failed to remove lock file: " + os_error_text(errno));
  return json(nullptr);
}

}  // namespace

Answer check_external_lock(NodeProcessHandle state) {
  auto own = co_await read_own_pid(state);
  fs::path path = lock_path();
  if (!exists_entry(path)) co_return json(nullptr);
  auto lock = read_lock_file(path);
  if (!lock) co_return json(nullptr);
  if (own && *own == lock->pid) co_return json(nullptr);
  ExternalLockInfo info;
  info.pid = lock->pid;
  info.source = (lock->source == "ui" || lock->source == "cli") ? lock->source : "unknown";
  info.startedAt = lock->startedAt;
  info.ageSeconds = age_seconds_since(lock->startedAt);
  info.isAlive = pid_alive(lock->pid);
  co_return json(to_json(info));
}

Answer external_node_info(NodeProcessHandle state) {
  auto own = co_await read_own_pid(state);
  auto info = read_external_lock(own).value_or(ExternalNodeInfo{});
  co_return json(to_json(info));
}

Answer force_release_lock() {
  using namespace std::chrono;
  fs::path path = lock_path();
  if (!exists_entry(path)) co_return json(nullptr);

  auto first_read = read_file_bytes(path);
  if (!first_read.bytes) co_return err("Failed to read lock file: " + os_error_text(first_read.error));
  auto parsed = parse_lock_file(*first_read.bytes);
  if (!parsed) co_return err("Lock file is corrupt: " + parsed.error());
  const LockFile first = std::move(*parsed);
  const pid_t pid = static_cast<pid_t>(first.pid);

  if (!in_signal_range(first.pid) || !pid_alive(first.pid)) co_return remove_lock(path);

  // The file may have changed hands since it was read: never signal a pid that no longer owns it.
  auto again = read_file_bytes(path);
  if (!again.bytes) {
    if (again.error == ENOENT) co_return json(nullptr);
    co_return err("Lock file became unreadable before termination: " + os_error_text(again.error));
  }
  auto reparsed = parse_lock_file(*again.bytes);
  if (!reparsed) co_return err("Lock file became unreadable before termination: " + reparsed.error());
  if (reparsed->pid != first.pid || reparsed->startedAt != first.startedAt)
    co_return err(changed_text("before termination", first));

  if (::kill(pid, SIGTERM) != 0)
    co_return err("Failed to terminate PID " + std::to_string(first.pid) + ": " + os_error_text(errno));
  const auto deadline = steady_clock::now() + seconds(5);
  for (;;) {
    co_await sleep_for(milliseconds(250));
    if (!pid_alive(first.pid)) break;
    if (steady_clock::now() >= deadline) break;
  }
  if (!pid_alive(first.pid)) co_return remove_lock(path);

  auto late = read_file_bytes(path);
  if (!late.bytes) co_return remove_lock(path);
  auto late_parsed = parse_lock_file(*late.bytes);
  if (!late_parsed) co_return err("Lock file became unreadable mid-release: " + late_parsed.error());
  if (late_parsed->pid != first.pid || late_parsed->startedAt != first.startedAt)
    co_return err(changed_text("during termination", first));
  if (::kill(pid, SIGKILL) != 0)
    co_return err("Failed to SIGKILL PID " + std::to_string(first.pid) + ": " + os_error_text(errno));
  co_return remove_lock(path);
}

}  // namespace cnui::commands
