// Starting, stopping and querying the supervised node, and reaping it when the application exits.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "commands/commands.hpp"
#include "commands/locators.hpp"
#include "commands/node_child.hpp"
#include "commands/node_lock.hpp"
#include "support/diag.hpp"

namespace cnui::commands {

namespace {

constexpr std::uint32_t kMaxSignalId = 2'147'483'647;

// What the page shows of the node: only the process is known here, the rest stays null. Written
// as text straight away: the page polls it every few seconds, and an eight-member value built,
// serialised and freed for each poll cost more than the rest of the call.
JsonText node_status_text(bool running, std::optional<std::uint32_t> pid) {
  constexpr std::string_view kRunning = R"({"running":true)", kStopped = R"({"running":false)";
  constexpr std::string_view kNulls =
      R"(,"peer_id":null,"tier":null,"wallet":null,"balance_sol":null,"balance_vyr":null,"staked_vyr":null,"pid":)";
  char digits[std::numeric_limits<std::uint32_t>::digits10 + 1];
  std::string_view tail = "null";
  if (running && pid) tail = std::string_view(digits, std::to_chars(std::begin(digits), std::end(digits), *pid).ptr);
  JsonText out;
  out.text.reserve(kStopped.size() + kNulls.size() + tail.size() + 1);
  out.text += running ? kRunning : kStopped;
  out.text += kNulls;
  out.text += tail;
  out.text += '}';
  return out;
}

std::optional<std::uint32_t> pid_of(const ChildPtr& child) {
  if (!child || child->pid() <= 0) return std::nullopt;
  return static_cast<std::uint32_t>(child->pid());
}

bool is_alive(std::optional<std::uint32_t> pid) { return pid && *pid != 0 && pid_alive(*pid); }

// What stop and the exit reaper do to the state before they signal anything.
ChildPtr clear_for_stop(NodeProcess& p) {
  p.restart_requested = false;
  if (p.cached_password) p.cached_password->wipe();
  p.cached_password.reset();
  p.self_update_nonce.clear();
  p.generation += 1;
  return std::move(p.child);
}

// Stop: SIGTERM to the group, its full half second whatever ends meanwhile, then SIGKILL to the group.
Escalation stop_steps() {
  using namespace std::chrono_literals;
  return {{SIGTERM, 500ms}, {SIGKILL, 0ms}};
}

// The exit reaper: SIGTERM to the group, then one budget of 20 polls of 100 ms for all of it (a
// worker that outlives the leader gets the rest to finish its own shutdown), then SIGKILL to
// whatever still runs.
constexpr auto kReapPoll = std::chrono::milliseconds(100);
Escalation reap_steps() {
  using namespace std::chrono_literals;
  return {{SIGTERM, 20 * kReapPoll}, {SIGKILL, 0ms}};
}

std::string some_or_none(std::optional<std::uint32_t> pid) {
  return pid ? fmt::format("Some({})", *pid) : std::string("None");
}

}  // namespace

Task<Result<JsonText>> start_node(AppHandle app, NodeProcessHandle state, SecretString password) {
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
  co_return node_status_text(true, *spawned);
}

Answer stop_node(NodeProcessHandle state) {
  AsyncLock lock = co_await state->mutex.lock();
  ChildPtr child = clear_for_stop(state->process);
  if (!child) co_return err("No node running");
  auto pid = pid_of(child);
  if (pid && *pid <= kMaxSignalId) co_await stop(child, stop_steps(), whole_group(StopUntil::AllSteps));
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

namespace {

// The status with the state locked by the caller. Never waits: one reap without waiting. A child
// that is neither reaped nor ended exists and is no zombie, which is all that the signal-0 probe
// and the /proc read of the liveness test would tell, so they run only when that question fails.
JsonText status_of(NodeProcess& p) {
  bool running = false;
  std::optional<std::uint32_t> pid;
  if (p.child) {
    pid = pid_of(p.child);
    switch (p.child->poll()) {
      case Child::Poll::Ended:
        running = false;
        break;
      case Child::Poll::Running:
        running = pid.has_value();
        break;
      case Child::Poll::Unknown:
        running = is_alive(pid);
        break;
    }
    if (!running) p.child.reset();  // forgotten: no signal, nothing else changes
  }
  return node_status_text(running, pid);
}

}  // namespace

Task<JsonText> node_status(NodeProcessHandle state) {
  AsyncLock lock = co_await state->mutex.lock();
  co_return status_of(state->process);
}

std::optional<JsonText> try_node_status(const NodeProcessHandle& state) {
  AsyncLock lock = state->mutex.try_lock();
  if (!lock.owns()) return std::nullopt;
  return status_of(state->process);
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
    diag::warn(diag::kApp, "reap_on_exit: lock contention, fell back to PID-only kill");
    return;
  }

  ChildPtr child = clear_for_stop(state->process);
  if (!child) return;
  auto pid = pid_of(child);
  bool signalable = pid && *pid <= kMaxSignalId;
  if (signalable) {
    bool leader_gone = false;
    StopOptions how = whole_group(StopUntil::Group);
    how.poll = kReapPoll;
    how.on_child_ended = [&] {
      leader_gone = true;
      diag::info(diag::kApp, "reap_on_exit: pid={} exited cleanly", *pid);
      cleanup_lock_if_ours(pid);
    };
    stop_blocking(*child, reap_steps(), std::move(how));
    if (leader_gone) return;
  }
  // Collected before the process ends so it does not linger as a zombie; a child that still has
  // not ended is left to the background reaper.
  stop_blocking(*child, {{SIGKILL, 500ms}});
  diag::info(diag::kApp, "reap_on_exit: killed child pid={}", some_or_none(pid));
  cleanup_lock_if_ours(pid);
}

}  // namespace cnui::commands
