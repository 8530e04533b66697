// Starting, stopping and querying the supervised node, and reaping it when the application exits.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "commands/commands.hpp"
#include "commands/locators.hpp"
#include "commands/node_lock.hpp"
#include "commands/node_supervision.hpp"

namespace cnui::commands {

namespace {

constexpr std::uint32_t kMaxSignalId = 2'147'483'647;

// What the page shows of the node: only the process is known here, the rest stays null.
struct NodeStatus {
  bool running = false;
  std::optional<std::string> peer_id;
  std::optional<std::int32_t> tier;
  std::optional<std::string> wallet;
  std::optional<double> balance_sol;
  std::optional<double> balance_vyr;
  std::optional<double> staked_vyr;
  std::optional<std::uint32_t> pid;
};
CNUI_JSON_WRITER(NodeStatus, (running, "running"), (peer_id, "peer_id"), (tier, "tier"), (wallet, "wallet"),
                 (balance_sol, "balance_sol"), (balance_vyr, "balance_vyr"), (staked_vyr, "staked_vyr"), (pid, "pid"))

ordered_json node_status_json(bool running, std::optional<std::uint32_t> pid) {
  NodeStatus status;
  status.running = running;
  if (running) status.pid = pid;
  return to_json(status);
}

std::optional<std::uint32_t> pid_of(const ChildPtr& child) {
  if (!child || child->pid() <= 0) return std::nullopt;
  return static_cast<std::uint32_t>(child->pid());
}

bool is_alive(std::optional<std::uint32_t> pid) { return pid && *pid != 0 && pid_alive(*pid); }

// Gone when we have collected it ourselves or the system no longer knows a live process by that id.
bool child_gone(Child& child, std::uint32_t pid) {
  if (child.try_wait()) return true;
  return !is_alive(pid);
}

// What stop and the exit reaper do to the state before they signal anything.
ChildPtr clear_for_stop(NodeProcess& p) {
  p.restart_requested = false;
  if (p.cached_password) p.cached_password->wipe();
  p.cached_password.reset();
  p.self_update_nonce.clear();
  p.generation += 1;
  return std::move(p.child);
}

// Whether any process of the group still runs. A zombie counts as gone: a worker orphaned by the
// leader may wait a while for whoever adopts it to collect it, and it holds nothing any more.
bool group_running(pid_t pgid) {
  DIR* proc = ::opendir("/proc");
  if (!proc) return ::killpg(pgid, 0) == 0 || errno == EPERM;
  bool running = false;
  while (dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    char path[sizeof "/proc//stat" + sizeof e->d_name];
    std::snprintf(path, sizeof path, "/proc/%s/stat", e->d_name);
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buf[512];
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) continue;
    buf[n] = '\0';
    // "pid (comm) state ppid pgrp ...": the command name may hold anything, so parse after its last ')'.
    const char* close = std::strrchr(buf, ')');
    char state = 0;
    long ppid = 0, pgrp = 0;
    if (!close || std::sscanf(close + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3) continue;
    if (pgrp == pgid && state != 'Z' && state != 'X') {
      running = true;
      break;
    }
  }
  ::closedir(proc);
  return running;
}

std::string some_or_none(std::optional<std::uint32_t> pid) {
  return pid ? fmt::format("Some({})", *pid) : std::string("None");
}

}  // namespace

Answer start_node(AppHandle app, NodeProcessHandle state, SecretString password) {
  AsyncLock lock = co_await state->mutex.lock();
  NodeProcess& p = state->process;
  if (p.child) co_return err("Node is already running");
  if (auto ext = read_external_lock(std::nullopt)) {
    co_return err(fmt::format("A Corvantis node is already running {} (PID {}). Stop it first.",
                              ext->source && *ext->source == "ui" ? "from another desktop session" : "from the CLI",
                              ext->pid.value_or(0)));
  }
  auto spawned = co_await spawn_node_into_state(app, state, password, false);
  if (!spawned) co_return spawned.take_error();
  p.cached_password = std::move(password);  // the previous one is wiped by the assignment
  co_return json(node_status_json(true, *spawned));
}

Answer stop_node(NodeProcessHandle state) {
  AsyncLock lock = co_await state->mutex.lock();
  ChildPtr child = clear_for_stop(state->process);
  if (!child) co_return err("No node running");
  auto pid = pid_of(child);
  if (pid && *pid <= kMaxSignalId) {
    (void)kill_process_group(static_cast<std::int32_t>(*pid), SIGTERM);
    co_await sleep_for(std::chrono::milliseconds(500));
    (void)kill_process_group(static_cast<std::int32_t>(*pid), SIGKILL);
  }
  if (!child->reaped() && !child->try_wait()) {
    if (!child->signal(SIGKILL) && errno != ESRCH) co_return err(std::strerror(errno));
  }
  try {
    co_await child->wait();
  } catch (const std::exception& e) {
    co_return err(e.what());
  }
  child.reset();
  cleanup_lock_if_ours(pid);
  co_return json(true);
}

Answer node_status(NodeProcessHandle state) {
  AsyncLock lock = co_await state->mutex.lock();
  NodeProcess& p = state->process;
  bool running = false;
  std::optional<std::uint32_t> pid;
  if (p.child) {
    pid = pid_of(p.child);
    if (p.child->try_wait()) {
      running = false;
    } else {
      running = is_alive(pid);
    }
    if (!running) p.child.reset();  // forgotten: no signal, nothing else changes
  }
  co_return json(node_status_json(running, pid));
}

// Serialised straight from the entries: a full buffer is some 20 MB, and a copied list and then
// its serialisation would hold it twice more.
Task<JsonText> get_node_logs(NodeProcessHandle state) {
  AsyncLock lock = co_await state->mutex.lock();
  auto buffer = state->process.log_buffer;
  AsyncLock buffer_lock = co_await buffer->mutex.lock();
  co_return json_array_text(buffer->entries);
}

void reap_on_exit(const NodeProcessHandle& state) {
  using namespace std::chrono_literals;
  if (!state) return;
  AsyncLock lock;
  for (int attempt = 0; attempt < 3; ++attempt) {
    lock = state->mutex.try_lock();
    if (lock.owns()) break;
    std::this_thread::sleep_for(10ms);
  }
  if (!lock.owns()) {
    if (auto lf = read_lock_file(lock_path()); lf && lf->pid >= 1 && lf->pid <= kMaxSignalId)
      (void)send_signal(static_cast<std::int32_t>(lf->pid), SIGTERM);
    std::fprintf(stderr, "[corvantis-node-ui] reap_on_exit: lock contention, fell back to PID-only kill\n");
    return;
  }

  ChildPtr child = clear_for_stop(state->process);
  if (!child) return;
  auto pid = pid_of(child);
  bool signalable = pid && *pid <= kMaxSignalId;
  if (signalable) {
    auto pgid = static_cast<std::int32_t>(*pid);
    (void)kill_process_group(pgid, SIGTERM);
    // The whole group shares the polling budget: workers that outlive the leader get the rest of it
    // to finish their own shutdown, and only what still runs at its end is killed.
    bool leader_gone = false;
    for (int poll = 0; poll < 20; ++poll) {
      std::this_thread::sleep_for(100ms);
      if (!leader_gone && child_gone(*child, *pid)) {
        leader_gone = true;
        std::fprintf(stderr, "[corvantis-node-ui] reap_on_exit: pid=%u exited cleanly\n", *pid);
        child->try_wait();
        cleanup_lock_if_ours(pid);
      }
      if (leader_gone && !group_running(pgid)) return;
    }
    (void)kill_process_group(pgid, SIGKILL);
    if (leader_gone) return;
  }
  (void)child->signal(SIGKILL);
  std::fprintf(stderr, "[corvantis-node-ui] reap_on_exit: killed child pid=%s\n", some_or_none(pid).c_str());
  cleanup_lock_if_ours(pid);
  // Collect it before the process ends so it does not linger as a zombie; a child that still has
  // not ended is left to the background reaper.
  for (int i = 0; i < 50 && !child->try_wait(); ++i) std::this_thread::sleep_for(10ms);
}

}  // namespace cnui::commands
