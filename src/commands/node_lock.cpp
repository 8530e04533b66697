#include "commands/node_lock.hpp"

#include <date/date.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <sstream>

#include "commands/commands.hpp"
#include "commands/locators.hpp"
#include "support/diag.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace cnui::commands {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kMaxSignalPid = 2'147'483'647;

bool in_signal_range(std::uint32_t pid) { return pid != 0 && pid <= kMaxSignalPid; }

}  // namespace

Result<LockFile> parse_lock_file(std::string_view text) { return parse_record_strict<LockFile>(text); }

fs::path lock_path() { return corvantis_home() / "node.lock"; }

std::optional<LockFile> read_lock_file(const fs::path& path) {
  auto r = read_file_bytes(path);
  if (!r.bytes) return std::nullopt;
  auto lock = parse_lock_file(*r.bytes);
  if (!lock) return std::nullopt;
  return std::move(*lock);
}

bool pid_alive(std::uint32_t pid) { return in_signal_range(pid) && process_running(static_cast<pid_t>(pid)); }

std::optional<ExternalNodeInfo> read_external_lock(std::optional<std::uint32_t> own_pid) {
  auto lock = read_lock_file(lock_path());
  if (!lock || !pid_alive(lock->pid)) return std::nullopt;
  if (own_pid && *own_pid == lock->pid) return std::nullopt;
  return ExternalNodeInfo{true, lock->pid, lock->source, lock->started_at};
}

void cleanup_lock_if_ours(std::optional<std::uint32_t> pid) {
  if (!pid) return;
  fs::path path = lock_path();
  auto lock = read_lock_file(path);
  if (!lock || lock->pid != *pid) return;
  std::error_code ec;
  fs::remove(path, ec);
  diag::info(diag::kApp, "released lock at {}", path.string());
}

namespace {

// Days from 1970-01-01 to a valid civil date (proleptic Gregorian); none for a date that does not
// exist (30 February, month 13...).
std::optional<std::int64_t> days_since_epoch(unsigned y, unsigned m, unsigned d) {
  date::year_month_day ymd{date::year{static_cast<int>(y)}, date::month{m}, date::day{d}};
  if (!ymd.ok()) return std::nullopt;
  return date::sys_days{ymd}.time_since_epoch().count();
}

// An RFC 3339 date-time: whole seconds since 1970 in UTC and the fraction's digits (any number of
// them); none when malformed (a field out of range included).
struct Instant {
  std::int64_t seconds;
  std::string_view fraction;
};

std::optional<Instant> parse_rfc3339(std::string_view s) {
  std::size_t i = 0;
  auto digits = [&](std::size_t n) -> std::optional<unsigned> {
    if (s.size() - i < n) return std::nullopt;
    unsigned v = 0;
    for (std::size_t k = 0; k < n; ++k, ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      v = v * 10 + static_cast<unsigned>(s[i] - '0');
    }
    return v;
  };
  auto sep = [&](std::string_view allowed) {
    if (i >= s.size() || allowed.find(s[i]) == std::string_view::npos) return false;
    ++i;
    return true;
  };
  auto year = digits(4);
  if (!year || !sep("-")) return std::nullopt;
  auto month = digits(2);
  if (!month || !sep("-")) return std::nullopt;
  auto day = digits(2);
  if (!day) return std::nullopt;
  auto days = days_since_epoch(*year, *month, *day);
  // "t" and a space for the "T" are accepted as the RFC allows.
  if (!days || !sep("Tt ")) return std::nullopt;
  auto hour = digits(2);
  if (!hour || *hour > 23 || !sep(":")) return std::nullopt;
  auto minute = digits(2);
  if (!minute || *minute > 59 || !sep(":")) return std::nullopt;
  auto second = digits(2);
  if (!second || *second > 60) return std::nullopt;  // 60: a leap second
  std::string_view fraction;
  if (sep(".")) {
    std::size_t from = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == from) return std::nullopt;
    fraction = s.substr(from, i - from);
  }
  std::int64_t offset = 0;
  if (sep("Zz")) {
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int sign = s[i++] == '-' ? -1 : 1;
    auto oh = digits(2);
    if (!oh || *oh > 23 || !sep(":")) return std::nullopt;
    auto om = digits(2);
    if (!om || *om > 59) return std::nullopt;
    offset = sign * static_cast<std::int64_t>(*oh * 3600 + *om * 60);
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  std::int64_t secs = *days * 86400 + *hour * 3600 + *minute * 60 + *second;
  return Instant{secs - offset, fraction};
}

}  // namespace

std::uint64_t age_seconds_since(std::string_view text) {
  // Whole seconds and a digit-wise fraction, so that no year and no number of fraction digits can
  // overflow a nanosecond count.
  auto at = parse_rfc3339(text);
  if (!at) return 0;
  using namespace std::chrono;
  const auto now = system_clock::now().time_since_epoch();
  const std::int64_t now_s = floor<seconds>(now).count();
  const auto now_ns = static_cast<std::uint64_t>(duration_cast<nanoseconds>(now - floor<seconds>(now)).count());
  // The fraction of `at` as nanoseconds, and whether digits beyond the ninth make it larger still.
  std::uint64_t frac_ns = 0;
  for (std::size_t k = 0; k < 9; ++k) frac_ns = frac_ns * 10 + (k < at->fraction.size() ? at->fraction[k] - '0' : 0);
  bool beyond = at->fraction.size() > 9 && at->fraction.substr(9).find_first_not_of('0') != std::string_view::npos;
  // now - at, rounded down: one second less when the fraction of `at` exceeds that of now.
  std::int64_t age = now_s - at->seconds;
  if (frac_ns > now_ns || (frac_ns == now_ns && beyond)) --age;
  return age > 0 ? static_cast<std::uint64_t>(age) : 0;
}

namespace {

// Held only while the child's pid is read, never while the file is touched.
Task<std::optional<std::uint32_t>> read_own_pid(NodeProcessHandle state) {
  auto guard = co_await state->mutex.lock();
  if (!state->process.child) co_return std::nullopt;
  co_return static_cast<std::uint32_t>(state->process.child->pid());
}

// The same node still holds the lock: the pid alone could have been reused by another one.
bool same_holder(const LockFile& now, const LockFile& first) {
  return now.pid == first.pid && now.started_at == first.started_at;
}

std::string changed_text(const char* when, const LockFile& first) {
  return std::string("Lock file changed ") + when + " (PID " + std::to_string(first.pid) + " / startedAt " +
         first.started_at + " no longer the owner); aborting to avoid killing an unrelated process.";
}

// A node that will not end on SIGTERM within five seconds gets SIGKILL.
Escalation release_steps() {
  using namespace std::chrono_literals;
  return {{SIGTERM, 5s}, {SIGKILL, 0s}};
}

Result<json> remove_lock(const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return err("Failed to remove lock file: " + os_error_text(errno));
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
  info.started_at = lock->started_at;
  info.age_seconds = age_seconds_since(lock->started_at);
  info.is_alive = pid_alive(lock->pid);
  co_return json(to_json(info));
}

Answer external_node_info(NodeProcessHandle state) {
  auto own = co_await read_own_pid(state);
  auto info = read_external_lock(own).value_or(ExternalNodeInfo{});
  co_return json(to_json(info));
}

Answer force_release_lock() {
  using std::chrono::milliseconds;
  fs::path path = lock_path();
  if (!exists_entry(path)) co_return json(nullptr);

  auto first_read = read_file_bytes(path);
  if (!first_read.bytes) co_return err("Failed to read lock file: " + os_error_text(first_read.error));
  auto parsed = parse_lock_file(*first_read.bytes);
  if (!parsed) co_return err("Lock file is corrupt: " + parsed.error());
  const LockFile first = std::move(*parsed);
  const pid_t pid = static_cast<pid_t>(first.pid);

  if (!pid_alive(first.pid)) co_return remove_lock(path);

  // The file may have changed hands since it was read: never signal a pid that no longer owns it.
  auto again = read_file_bytes(path);
  if (!again.bytes) {
    if (again.error == ENOENT) co_return json(nullptr);
    co_return err("Lock file became unreadable before termination: " + os_error_text(again.error));
  }
  auto reparsed = parse_lock_file(*again.bytes);
  if (!reparsed) co_return err("Lock file became unreadable before termination: " + reparsed.error());
  if (!same_holder(*reparsed, first)) co_return err(changed_text("before termination", first));

  PidStopOptions how;  // over once it no longer runs (a zombie holds nothing)
  how.poll = milliseconds(250);
  // Before SIGKILL: a file that is gone needs nothing more; one that changed hands stops us.
  how.before_next = [&path, &first]() -> Result<bool> {
    auto late = read_file_bytes(path);
    if (!late.bytes) return false;
    auto late_parsed = parse_lock_file(*late.bytes);
    if (!late_parsed) return err("Lock file became unreadable mid-release: " + late_parsed.error());
    if (!same_holder(*late_parsed, first)) return err(changed_text("during termination", first));
    return true;
  };
  auto stopped = co_await stop_pid(pid, release_steps(), std::move(how));
  if (!stopped) co_return stopped.take_error();
  if (stopped->refused_signal) {
    const char* what = *stopped->refused_signal == SIGKILL ? "Failed to SIGKILL PID " : "Failed to terminate PID ";
    co_return err(what + std::to_string(first.pid) + ": " + os_error_text(stopped->error));
  }
  co_return remove_lock(path);
}

}  // namespace cnui::commands
