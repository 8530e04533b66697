#pragma once
// Children: spawn with pipes, optionally as leader of a new process group, environment on top of
// the inherited one, asynchronous wait through a pidfd, signals, and background reaping.
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/result.hpp"
#include "support/runtime.hpp"
#include "support/secret.hpp"

namespace cnui {

enum class Stdio { Null, Pipe, Inherit };

struct SpawnOptions {
  std::string program;                         // path or name looked up in the parent's PATH by execvp rules
  std::vector<std::string> args;               // without argv[0]
  std::map<std::string, std::string> env_set;  // added to / overriding the inherited environment
  std::vector<std::string> env_remove;
  std::optional<std::filesystem::path> cwd;
  bool new_process_group = false;  // the child leads a group of its own (pgid == pid)
  Stdio in = Stdio::Null;
  Stdio out = Stdio::Pipe;
  Stdio err = Stdio::Pipe;
};

struct ExitStatus {
  std::optional<int> code;    // set when the child exited
  std::optional<int> signal;  // set when a signal ended it
  bool success() const { return code && *code == 0; }
  std::string describe() const;  // "exit status: 1" / "signal: 9 (SIGKILL)"
};

class Child {
 public:
  using Pipe = asio::posix::stream_descriptor;

  ~Child();  // does not signal; an unreaped child is handed to the background reaper
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }

  // Each pipe can be taken once; the caller then owns it (closing it closes the child's end).
  std::unique_ptr<Pipe> take_stdin() { return std::move(in_); }
  std::unique_ptr<Pipe> take_stdout() { return std::move(out_); }
  std::unique_ptr<Pipe> take_stderr() { return std::move(err_); }

  // Waits for the child to end and reaps it; later calls return the same status.
  Task<ExitStatus> wait();
  // Reaps without waiting: none while it runs.
  std::optional<ExitStatus> try_wait();
  bool reaped() const { return status_.has_value(); }
  // Blocks the calling thread until the child ends and reaps it (for synchronous callers).
  ExitStatus wait_blocking();

  // Signals the child (or its group when it leads one); false when the signal could not be sent.
  bool signal(int sig) const;
  bool signal_group(int sig) const;

 private:
  friend Result<std::shared_ptr<Child>> spawn(const SpawnOptions&);
  Child() = default;
  pid_t pid_ = -1;
  int pidfd_ = -1;
  std::unique_ptr<Pipe> in_, out_, err_;
  std::optional<ExitStatus> status_;
};

using ChildPtr = std::shared_ptr<Child>;

// Starts a child. Error text names the program and the system's reason.
Result<ChildPtr> spawn(const SpawnOptions& opts);

// Lets a child run on but collects it when it ends, so it never stays a zombie.
void reap_in_background(ChildPtr child);

// Reads a pipe to its end (the text as read; no decoding).
Task<std::string> read_to_end(Child::Pipe& pipe);

// Writes all of `data` and closes the pipe; false on a write failure.
Task<bool> write_all_and_close(std::unique_ptr<Child::Pipe> pipe, std::string_view data);

// A child's status and both streams as read.
struct Output {
  ExitStatus status;
  std::string out;
  std::string err;
};

// The same for callers that must block: both streams read to their end (polled together, so a
// child filling one pipe never deadlocks), then the child is reaped. No time-out; standard input
// is as `opts.in` says (Pipe counts as Null).
Result<Output> run_collect_sync(const SpawnOptions& opts);

// --- one way to run a child to its end -----------------------------------------------------------

// How a run is bounded and fed. Whatever ends the run early, the child is collected in the
// background afterwards, so it never stays a zombie.
struct RunLimits {
  // One limit for the write, both reads and the wait together; none waits as long as it takes.
  std::optional<std::chrono::steady_clock::duration> deadline;
  // Written to standard input, which is then closed. None: standard input is /dev/null.
  std::optional<std::string> input;
  // A pass phrase written with a newline after it, then closed; our copy is wiped.
  std::optional<SecretString> secret;
  // Spawns the child as a group leader and sends every stop to the whole group, so what the
  // child started cannot keep the pipes open.
  bool kill_group = false;
  // SIGKILL at the deadline or when reading fails. Off: the child is left running (it may still
  // finish its work). A failed write to standard input always kills it.
  bool kill_on_deadline = true;
  // Bytes kept of each stream; the rest is read and dropped so the child never blocks on a pipe.
  std::size_t output_cap = std::numeric_limits<std::size_t>::max();
};

enum class RunFailure { None, Spawn, NoStdin, StdinWrite, Read, Deadline };

// The child's status and both streams, or why the run ended early (`error` holds the system's
// text for Spawn, StdinWrite and Read).
struct RunResult {
  RunFailure failure = RunFailure::None;
  std::string error;
  Output output;
  bool ok() const { return failure == RunFailure::None; }
};

// Spawns `opts` with both output streams piped, feeds standard input as `limits` says, reads
// both streams to their end and waits for the exit, all within the deadline. Our copy of the
// arguments is wiped once the child has started (they may hold a key).
Task<RunResult> run(SpawnOptions opts, RunLimits limits);

// Writes `secret` and a newline, closes the pipe and wipes the secret.
Task<Status> write_secret_line(std::unique_ptr<Child::Pipe> pipe, SecretString secret);

// --- one way to stop a child -----------------------------------------------------------------------

// One step of an escalation: send `signal`, then give the process `wait` to end before the next.
struct StopStep {
  int signal;
  std::chrono::steady_clock::duration wait;
};
using Escalation = std::vector<StopStep>;

// The escalation every stop uses unless told otherwise: SIGKILL, no grace.
inline Escalation kill_now() { return {StopStep{SIGKILL, std::chrono::steady_clock::duration::zero()}}; }

// Runs the steps against `child` (its group when `group`) until it has ended; true when it did.
// The child is then collected in the background whether or not it ended.
Task<bool> stop(ChildPtr child, Escalation steps, bool group = false);

// The blocking twin for the exit reaper and other synchronous callers: the same steps, polled
// with try_wait. A child still running at the end is left to the caller.
bool stop_blocking(Child& child, const Escalation& steps, bool group = false);

}  // namespace cnui
