/*
 * Starts the node process, records it in the shared state and reacts when its output ends.
 * spawn_node_into_state launches the child, hands the pass phrase to a detached writer and starts
 * detached readers. When stdout ends, stdout_reader calls handle_node_eof, which releases the
 * child and, if a restart was requested, calls spawn_node_into_state again. Each launch raises the
 * generation number, which ties a reader to its own child.
 */
#include "commands/node_child.hpp"

#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "commands/cli_command_builder.hpp"
#include "commands/node_lock.hpp"
#include "commands/node_output.hpp"
#include "core/events.hpp"
#include "support/diag.hpp"
#include "support/files.hpp"
#include "support/utf8.hpp"

namespace cnui::commands {

namespace {

// Runs detached, so nobody receives its result: a failed write shows up only in the log.
Task<void> stdin_seeder(std::unique_ptr<Child::Pipe> pipe, SecretString pass) {
  auto r = co_await write_password_to_stdin(std::move(pipe), std::move(pass));
  if (!r) diag::error(diag::kApp, "failed to seed wallet passphrase via stdin: {}", r.error());
}

Task<void> handle_node_eof(AppHandle app, NodeProcessHandle state, std::uint64_t generation);

// build_node_command on the blocking pool (it may run npm to find the package).
Task<Result<SpawnOptions>> build_start_command_off_thread(AppHandle app) {
  const std::vector<std::string> args = {"start"};
  // The references stay valid because this coroutine's frame, which holds app and args, is
  // suspended until the blocking call returns.
  auto build = [&app, &args] { return build_node_command(app, args); };
  co_return co_await run_blocking(build);
}

Task<void> stdout_reader(std::unique_ptr<Child::Pipe> pipe, AppHandle app, std::string nonce, NodeProcessHandle state,
                         std::shared_ptr<LogBuffer> buffer, std::uint64_t generation) {
  // Named, not a temporary inside the co_await: g++ 12 destroys such a temporary twice.
  std::optional<CueWatch> cue = CueWatch{std::move(nonce), state, generation};
  co_await pump_log_stream(std::move(pipe), app, std::move(buffer), LogStream::Stdout, std::move(cue));
  co_await handle_node_eof(std::move(app), std::move(state), generation);
}

Task<void> handle_node_eof(AppHandle app, NodeProcessHandle state, std::uint64_t generation) {
  // Held through a respawn as well, so a start or stop requested meanwhile waits for its outcome.
  AsyncLock lock = co_await state->mutex.lock();
  NodeProcess& p = state->process;
  // Stopping or a later launch raises the generation. If this reader belongs to generation 3 and a
  // stop made it 4, the state is no longer its concern and must stay untouched.
  if (p.generation != generation) co_return;
  bool restart = p.restart_requested;
  std::optional<std::uint32_t> pid;
  if (p.child) {
    if (p.child->pid() > 0) pid = static_cast<std::uint32_t>(p.child->pid());
    p.child.reset();  // no signal; the process module collects it when it ends
  }
  p.restart_requested = false;
  // Uses the ended child's pid and comes before the respawn, which puts a new child in place.
  cleanup_lock_if_ours(pid);
  if (!restart) co_return;
  if (p.cached_password) {
    // The launch consumes and wipes its own copy; the cached one stays for the next self-update.
    SecretString clone = *p.cached_password;
    auto r = co_await spawn_node_into_state(app, state, std::move(clone), true);
    if (r) {
      std::string shown = *r ? fmt::format("Some({})", **r) : std::string("None");
      diag::info(diag::kApp, "auto-respawned after self-update: pid={}", shown);
    } else {
      diag::error(diag::kApp, "auto-respawn after self-update failed: {}", r.error());
      app.emit(events::kSelfUpdateRestartFailed, {{"reason", "spawn-failed"}, {"message", r.error()}});
    }
  } else {
    diag::warn(diag::kApp, "auto-respawn blocked: wallet locked, no cached password");
    app.emit(events::kSelfUpdateRestartFailed,
             {{"reason", "wallet-locked"},
              {"message", "Auto-restart blocked: wallet locked. Click Start to unlock and resume."}});
  }
}

}  // namespace

Task<Status> write_password_to_stdin(std::unique_ptr<Child::Pipe> stdin_pipe, SecretString pass) {
  co_return co_await write_secret_line(std::move(stdin_pipe), std::move(pass));
}

// The caller must hold state->mutex, as the state is changed here without locking. It is changed
// only after the child runs and its stdin was taken, so an earlier error leaves it as it was.
// Success can still carry no pid.
Task<Result<std::optional<std::uint32_t>>> spawn_node_into_state(AppHandle app, NodeProcessHandle state,
                                                                 SecretString pass, bool is_self_update_restart) {
  // The same value goes to the child's environment, the state and the stdout reader's CueWatch, so
  // all three agree on this launch.
  std::string nonce = make_self_update_nonce();

  // The package search may run npm: keep it off the runtime's workers.
  auto build = co_await build_start_command_off_thread(app);
  if (!build) co_return build.take_error();
  SpawnOptions opts = std::move(build).value();
  opts.env_set["CORVANTIS_PASSPHRASE_FROM_STDIN"] = "true";
  opts.env_set["CORVANTIS_LAUNCH_SOURCE"] = "ui";
  opts.env_set["CORVANTIS_SELF_UPDATE_NONCE"] = nonce;
  opts.env_set["NODE_ENV"] = "production";
  opts.in = opts.out = opts.err = Stdio::Pipe;

  const std::filesystem::path& data_dir = app.paths().data_dir;
  if (!data_dir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(data_dir, ec);
    if (ec) {
      diag::warn("[start_node] could not create app_data_dir {}: {} -- node will fall back to moduleDir-relative path",
                 quote_for_diagnostic(path_text_lossy(data_dir)), ec.message());
    } else {
      opts.env_set["AGENT_BRAIN_PATH"] = (data_dir / "agent-brain.json").string();
    }
  }
  // The group id then equals the child's pid, which lets stop_node and reap_on_exit signal the
  // node together with its workers.
  opts.new_process_group = true;

  auto spawned = spawn(opts);
  if (!spawned) co_return err("Failed to spawn node process: " + spawned.error());
  ChildPtr child = std::move(spawned).value();
  auto in = child->take_stdin();
  if (!in) co_return err("child stdin handle not piped");  // dropping `child` leaves it running, collected later

  // The writer gets its own copy before the local one is wiped. It is detached so that a child
  // slow to read its input does not hold up the launch.
  Runtime::get().start_detached(stdin_seeder(std::move(in), pass));
  pass.wipe();

  std::optional<std::uint32_t> pid;
  if (child->pid() > 0) pid = static_cast<std::uint32_t>(child->pid());
  auto out = child->take_stdout();
  auto errp = child->take_stderr();

  NodeProcess& p = state->process;
  p.child = std::move(child);  // a child still held would be released without a signal
  p.restart_requested = false;
  // Must be raised before the readers start: stdout_reader carries this number and handle_node_eof
  // compares it with the state.
  p.generation += 1;
  p.self_update_nonce = nonce;
  std::uint64_t generation = p.generation;
  auto buffer = p.log_buffer;

  if (is_self_update_restart) app.emit(events::kSelfUpdateRestarted, {{"pid", json_or_null(pid)}});
  // Only the stdout reader watches for the cue and handles the end of the process; stderr is
  // merely logged, so the end is handled once.
  if (out && errp) {
    Runtime::get().start_detached(stdout_reader(std::move(out), app, nonce, state, buffer, generation));
    Runtime::get().start_detached(pump_log_stream(std::move(errp), app, buffer, LogStream::Stderr));
  }
  co_return pid;
}

}  // namespace cnui::commands
