#pragma once
// Children: spawn with pipes, optionally as leader of a new process group, environment on top of
// the inherited one, asynchronous wait through a pidfd, signals, and background reaping.
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/result.hpp"
#include "support/runtime.hpp"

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

// Runs a child to its end collecting both streams (no time-out). For short probes.
struct Output {
  ExitStatus status;
  std::string out;
  std::string err;
};
Task<Result<Output>> run_collect(SpawnOptions opts, std::string stdin_data = {});

// The same for callers that must block: both streams read to their end (polled together, so a
// child filling one pipe never deadlocks), then the child is reaped. No time-out; standard input
// is as `opts.in` says (Pipe counts as Null).
Result<Output> run_collect_sync(const SpawnOptions& opts);

}  // namespace cnui
