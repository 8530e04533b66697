#pragma once
// Children: spawn with pipes, optionally as leader of a new process group, environment on top of
// the inherited one, asynchronous wait through a pidfd, signals, and background reaping; one run
// to the end, and stops as lists of steps, of a child (or its group) or of any process by pid.
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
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
  // The same question with its three answers: still running (neither ended nor a zombie), ended
  // (and reaped now, or before), or unknown because the question itself failed.
  enum class Poll { Running, Ended, Unknown };
  Poll poll();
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

// Signals every process of group `pgid`; group 0 (our own) and negative ids are refused. On the
// system's refusal errno stays as it set it.
Status kill_process_group(std::int32_t pgid, int sig);
// Signals one process; 0 and negative ids are refused.
Status send_signal(std::int32_t pid, int sig);

// Starts a child. Error text names the program and the system's reason.
Result<ChildPtr> spawn(const SpawnOptions& opts);

// Lets a child run on but collects it when it ends, so it never stays a zombie.
void reap_in_background(ChildPtr child);

// Asks the kernel for up to 1 MiB of room in the pipe (best effort: the default stays on a refusal).
// A child that writes faster than we read then blocks, and wakes, far less often.
void widen_pipe(Child::Pipe& pipe);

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

// Spawns `opts` with both output streams piped, feeds standard input as `limits` says, reads
// both streams to their end and waits for the exit, all within the deadline. Our copy of the
// arguments is wiped once the child has started (they may hold a key).
// The error's kind tells why the run ended early: TimedOut (the deadline ran out), Spawn (the
// child could not be started; the text is the system's reason), Io (its standard input could not
// be written), Failed (waiting for it failed).
Task<Result<Output>> run(SpawnOptions opts, RunLimits limits);

// The same run for a caller that must block: it drives `run` on the runtime and waits for it, so
// it must never be called on one of the runtime's own workers.
Result<Output> run_blocking_sync(SpawnOptions opts, RunLimits limits = {});

// Writes `secret` and a newline, closes the pipe and wipes the secret.
Task<Status> write_secret_line(std::unique_ptr<Child::Pipe> pipe, SecretString secret);

// --- one way to stop a process ----------------------------------------------------------------

// One step of an escalation: send `signal`, then give the process `wait` to end before the next.
struct StopStep {
  int signal;
  std::chrono::steady_clock::duration wait;
};
using Escalation = std::vector<StopStep>;

// The escalation every stop uses unless told otherwise: SIGKILL, no grace.
inline Escalation kill_now() { return {StopStep{SIGKILL, std::chrono::steady_clock::duration::zero()}}; }

// When a stop of our own child is over: a step's wait ends early, and no further step is sent.
enum class StopUntil {
  // The child has ended. Sent to the group, the first step always goes out: what the child
  // started may outlive it and still hold its pipes.
  Child,
  // The child has ended and nothing else of its group runs any more (a zombie counts as gone).
  Group,
  // Never early: every step is sent (a refused signal does not end the stop) and every wait runs
  // its full length.
  AllSteps,
};

struct StopOptions {
  bool group = false;  // every step goes to the child's whole process group
  StopUntil until = StopUntil::Child;
  // How often the process table is looked at when no event tells (Group, AllSteps, the blocking twin).
  std::chrono::steady_clock::duration poll = std::chrono::milliseconds(10);
  // Called once, as soon as a step or a wait finds that the child itself has ended (it is reaped then).
  std::function<void()> on_child_ended;
};

// Every step to the child's whole group, over when `until` says.
inline StopOptions whole_group(StopUntil until = StopUntil::Child) {
  StopOptions how;
  how.group = true;
  how.until = until;
  return how;
}

// Runs the steps against `child` as `how` says; true when the stop saw it over (a wait that ran
// out, or a last step without a wait, counts as not seen). A child still running at the end stays
// the caller's: dropping the last handle has it collected in the background.
Task<bool> stop(ChildPtr child, Escalation steps, StopOptions how = {});

// The blocking twin for the exit reaper and other synchronous callers: the same steps and
// judgement, polled every `how.poll`.
bool stop_blocking(Child& child, const Escalation& steps, StopOptions how = {});

// Whether a process runs: it exists (or exists and may not be signalled by us) and is not a zombie.
bool process_running(pid_t pid);

// Whether any process of the group runs; zombies do not count.
bool group_running(pid_t pgid);

// A stop of a process that is not our child, so its end is judged from outside.
struct PidStopOptions {
  // Whether it has ended; none: it no longer runs (process_running).
  std::function<bool()> ended;
  // Asked before every step after the first, when the process has not ended: true goes on, false
  // ends the stop quietly (nothing more is sent), an error ends it with that error.
  std::function<Result<bool>()> before_next;
  std::chrono::steady_clock::duration poll = std::chrono::milliseconds(100);
};

struct PidStopped {
  bool ended = false;                 // seen ended before a step or during a wait
  std::optional<int> refused_signal;  // a signal the system would not send; nothing after it was tried
  int error = 0;                      // errno of that refusal
};

// Signals `pid` step by step until it has ended; an error only when `before_next` gave one.
Task<Result<PidStopped>> stop_pid(pid_t pid, Escalation steps, PidStopOptions how = {});

}  // namespace cnui
