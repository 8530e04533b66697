/*
 * Starts child processes, moves data through their pipes, and stops and collects them. spawn()
 * yields a Child holding the pid, a pidfd that turns readable at exit, and our pipe ends; run()
 * builds on it, feeding, reading and waiting together under an optional deadline, then stopping or
 * collecting a child whose run failed. The cached status_ is the shared state: once it is set,
 * neither waitpid nor Child::signal() uses the pid again, as the kernel may have given the number
 * to another process. stop_pid() serves processes known by number only, which cannot be collected
 * here.
 */
#include "support/process.hpp"
#include "support/text.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

extern char** environ;

namespace cnui {

namespace {

// Gives -1 with errno set on failure. The kernel marks the descriptor close-on-exec, so later
// children do not inherit it.
int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Exit code 3 fills only `code`, death by SIGKILL only `signal` with 9. Anything else leaves both
// empty, which describe() words as an unknown status.
ExitStatus from_wait_status(int st) {
  ExitStatus s;
  if (WIFEXITED(st)) s.code = WEXITSTATUS(st);
  else if (WIFSIGNALED(st)) s.signal = WTERMSIG(st);
  return s;
}

// Owns one descriptor, -1 meaning none, so that each early return of spawn() closes what was
// opened. Hand it on by reference or through release(): a copy would close the same number twice.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

// Works on plain numbers because the Child they came from is being destroyed. The waiter takes
// over `pidfd` and closes it at the end. waitpid is asked before each wait, so a child that has
// already ended is collected without waiting, and an error (-1) ends the loop too.
Task<void> reap_pid(pid_t pid, int pidfd) {
  Child::Pipe waiter(co_await asio::this_coro::executor, pidfd);
  int st = 0;
  while (::waitpid(pid, &st, WNOHANG) == 0) {
    boost::system::error_code ec;
    co_await waiter.async_wait(Child::Pipe::wait_read, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
  }
}

// Appends without leaving a copy behind: when the text must grow, the storage it leaves is wiped.
void append_wiping(std::string& out, std::string_view more) {
  // Growth is done here because the string's own reallocation would free the old block with the
  // text still in it. Doubling keeps many small appends cheap: a full 8192-byte buffer that needs
  // 100 more goes to 16384.
  if (out.size() + more.size() > out.capacity()) {
    std::string bigger;
    bigger.reserve(std::max(out.capacity() * 2, out.size() + more.size()));
    bigger.append(out);
    wipe_string(out);
    out.swap(bigger);
  }
  out.append(more);
}

// A child's output may be a secret (an exported key): neither the read buffer nor storage the text
// outgrew keeps a copy.
Task<std::string> read_capped(Child::Pipe& pipe, std::size_t cap) {
  std::string out;
  char buf[8192];
  for (;;) {
    boost::system::error_code ec;
    std::size_t n = co_await pipe.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
    // Bytes past the cap are still read, then dropped, so a child that writes more does not block
    // on a full pipe. With a cap of 10000, reads of 8192 and 4096 bytes keep 8192 and 1808.
    if (out.size() < cap) append_wiping(out, std::string_view(buf, std::min(n, cap - out.size())));
    // End of file arrives as an error as well, so a normal end and a failed read both return what
    // was gathered.
    if (ec) break;
  }
  wipe_secret_bytes(buf, sizeof buf);
  co_return out;
}

// The coroutine's frame holds the ChildPtr, which keeps the Child alive until its wait is over.
Task<void> wait_child(ChildPtr child) { co_await child->wait(); }

}  // namespace

std::string ExitStatus::describe() const {
  if (code) return "exit status: " + std::to_string(*code);
  if (signal) {
    // Null for a number without a known name, and then the number stands alone; 9 gives "signal: 9
    // (SIGKILL)".
    const char* name = sigabbrev_np(*signal);
    return "signal: " + std::to_string(*signal) + (name ? std::string(" (SIG") + name + ")" : "");
  }
  return "unknown status";
}

Child::~Child() {
  if (!status_ && pid_ > 0) {
    // Nobody waits for it any more; collect it in the background so it never stays a zombie.
    pid_t pid = pid_;
    int pidfd = pidfd_;
    // The background task owns the descriptor from here on.
    pidfd_ = -1;
    Runtime::get().start_detached(reap_pid(pid, pidfd));
  } else if (pidfd_ >= 0) {
    ::close(pidfd_);
  }
}

std::optional<ExitStatus> Child::try_wait() {
  poll();
  return status_;
}

// waitpid reports a child's end just once, so the answer is kept in status_ and later calls are
// served from there.
Child::Poll Child::poll() {
  if (status_) return Poll::Ended;
  int st = 0;
  pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == 0) return Poll::Running;
  if (r == pid_) {
    status_ = from_wait_status(st);
    return Poll::Ended;
  }
  if (r < 0 && errno == ECHILD) {
    status_ = ExitStatus{};  // reaped elsewhere; nothing to wait for
    return Poll::Ended;
  }
  // Other failures leave status_ unset, so the next call asks the kernel again.
  return Poll::Unknown;
}

Task<ExitStatus> Child::wait() {
  if (auto s = try_wait()) co_return *s;
  // The waiter closes its descriptor when it goes. Giving it a duplicate leaves pidfd_ usable for
  // a further wait, as when stop() waits anew after each step, and for the destructor.
  Pipe waiter(co_await asio::this_coro::executor, ::dup(pidfd_));
  while (!try_wait()) {
    boost::system::error_code ec;
    co_await waiter.async_wait(Pipe::wait_read, asio::redirect_error(asio::use_awaitable, ec));
    // A cancelled wait must leave by throwing: the child is still running, so the loop would
    // otherwise start waiting again.
    if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
  }
  co_return *status_;
}

// errno is part of the answer, as ChildStop::send() tells a gone target from a refusal by ESRCH. A
// child that has ended but is not yet collected still holds its pid, so the signal goes to it and
// not to a stranger.
bool Child::signal(int sig) const {
  if (status_ || pid_ <= 0) {
    errno = ESRCH;  // collected: it is gone
    return false;
  }
  return ::kill(pid_, sig) == 0;
}

// Takes the child's pid as the group id, which holds only for a child spawned with
// new_process_group. Unlike signal() it still works after the child was collected, since other
// members can outlive their leader.
bool Child::signal_group(int sig) const {
  if (pid_ <= 0) return false;
  return kill_process_group(pid_, sig).ok();
}

Status kill_process_group(std::int32_t pgid, int sig) {
  if (pgid == 0) return err("refusing to signal process group 0 (our own group)");
  if (pgid < 0) return err("refusing to signal process group " + std::to_string(pgid));
  if (::killpg(pgid, sig) != 0) {
    const int e = errno;  // the stop steps tell a gone group from a refusal by it
    Status refused = err(std::strerror(e));
    // Building the message may overwrite errno, so it is put back last.
    errno = e;
    return refused;
  }
  return ok_status();
}

Status send_signal(std::int32_t pid, int sig) {
  // 0 and negative ids would reach our own group or every process we may signal.
  if (pid <= 0) return err("refusing to signal pid " + std::to_string(pid));
  if (::kill(pid, sig) != 0) return err(std::strerror(errno));
  return ok_status();
}

Result<ChildPtr> spawn(const SpawnOptions& opts) {
  // argv and envp built before anything is opened.
  std::vector<std::string> argv_s;
  argv_s.push_back(opts.program);
  argv_s.insert(argv_s.end(), opts.args.begin(), opts.args.end());
  std::vector<char*> argv;
  // The pointers lead into argv_s, which must be complete by now: growing it later would move the
  // strings. The same holds for env_s and envp.
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::map<std::string, std::string> envmap;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    auto eq = kv.find('=');
    if (eq == std::string_view::npos) continue;
    envmap[std::string(kv.substr(0, eq))] = std::string(kv.substr(eq + 1));
  }
  // Removal comes before setting, so a name found in both lists ends up set.
  for (const auto& k : opts.env_remove) envmap.erase(k);
  for (const auto& [k, v] : opts.env_set) envmap[k] = v;
  std::vector<std::string> env_s;
  for (auto& [k, v] : envmap) env_s.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  struct Cleanup {
    posix_spawn_file_actions_t* fa;
    posix_spawnattr_t* attr;
    ~Cleanup() {
      posix_spawn_file_actions_destroy(fa);
      posix_spawnattr_destroy(attr);
    }
  } cleanup{&fa, &attr};

  // A program started by exec inherits blocked and ignored signals. Clearing the mask and
  // restoring the defaults keeps our own settings from making the child deaf to the signals that
  // stop() sends.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (opts.new_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Group 0 means a new group whose id is the child's pid, which signal_group() relies on.
    posix_spawnattr_setpgroup(&attr, 0);
  }
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, flags);

  // The child's ends stay in these and close when spawn() returns. If we kept a write end of its
  // output open, our reads would never see end of file.
  Fd pin[2], pout[2], perr[2];
  auto make_pipe = [](Fd(&p)[2]) {
    int fds[2];
    // Close-on-exec keeps the ends out of other children; the dup2 in the child clears the flag on
    // the target number.
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    p[0].fd = fds[0];
    p[1].fd = fds[1];
    return true;
  };
  auto setup = [&](Stdio mode, Fd(&p)[2], int target, bool child_reads) -> bool {
    switch (mode) {
      case Stdio::Inherit:
        return true;
      case Stdio::Null:
        return posix_spawn_file_actions_addopen(&fa, target, "/dev/null", child_reads ? O_RDONLY : O_WRONLY, 0) == 0;
      case Stdio::Pipe:
        if (!make_pipe(p)) return false;
        // For standard input the child gets the read end p[0] and we keep p[1]; for the two
        // outputs it is the other way round.
        return posix_spawn_file_actions_adddup2(&fa, child_reads ? p[0].fd : p[1].fd, target) == 0;
    }
    return false;
  };
  if (!setup(opts.in, pin, 0, true) || !setup(opts.out, pout, 1, false) || !setup(opts.err, perr, 2, false))
    return err("failed to set up the pipes of " + opts.program + ": " + std::strerror(errno));
  // Takes effect in the child before the exec, so a relative program path containing a slash is
  // looked up from the new directory.
  if (opts.cwd) posix_spawn_file_actions_addchdir_np(&fa, opts.cwd->c_str());

  pid_t pid = -1;
  // A bare name is searched along the PATH of this process, not one given in env_set.
  int rc = opts.program.find('/') == std::string::npos
               ? ::posix_spawnp(&pid, opts.program.c_str(), &fa, &attr, argv.data(), envp.data())
               : ::posix_spawn(&pid, opts.program.c_str(), &fa, &attr, argv.data(), envp.data());
  // posix_spawn returns the error number rather than setting errno.
  if (rc != 0) return err(os_error_text(rc));

  auto child = ChildPtr(new Child());
  child->pid_ = pid;
  child->pidfd_ = pidfd_open(pid);
  auto ex = Runtime::get().executor();
  if (opts.in == Stdio::Pipe) child->in_ = std::make_unique<Child::Pipe>(ex, pin[1].release());
  if (opts.out == Stdio::Pipe) child->out_ = std::make_unique<Child::Pipe>(ex, pout[0].release());
  if (opts.err == Stdio::Pipe) child->err_ = std::make_unique<Child::Pipe>(ex, perr[0].release());
  return child;
}

void reap_in_background(ChildPtr child) {
  if (!child || child->reaped()) return;
  Runtime::get().start_detached(wait_child(std::move(child)));
}

// Best effort: when the kernel refuses, the pipe keeps its former size and works as before.
void widen_pipe(Child::Pipe& pipe) {
  constexpr int kRoom = 1 << 20;  // the most an unprivileged process may ask by default
  (void)::fcntl(pipe.native_handle(), F_SETPIPE_SZ, kRoom);
}

Task<std::string> read_to_end(Child::Pipe& pipe) {
  co_return co_await read_capped(pipe, std::numeric_limits<std::size_t>::max());
}

// `data` is only a view, so its owner must outlive the task. Closing the pipe gives the child its
// end of file; one that reads to the end would otherwise wait on.
Task<bool> write_all_and_close(std::unique_ptr<Child::Pipe> pipe, std::string_view data) {
  if (!pipe) co_return false;
  boost::system::error_code ec;
  co_await asio::async_write(*pipe, asio::buffer(data.data(), data.size()),
                             asio::redirect_error(asio::use_awaitable, ec));
  pipe->close();
  co_return !ec;
}

ExitStatus Child::wait_blocking() {
  if (auto s = try_wait()) return *s;
  int st = 0;
  for (;;) {
    pid_t r = ::waitpid(pid_, &st, 0);
    if (r == pid_) {
      status_ = from_wait_status(st);
      break;
    }
    // A signal handler interrupted the wait and the child may still be running.
    if (r < 0 && errno == EINTR) continue;
    status_ = ExitStatus{};  // reaped elsewhere
    break;
  }
  return *status_;
}

namespace {

struct Pipes {
  std::unique_ptr<Child::Pipe> in, out, err;
};

// Feeds standard input, then reads both streams and waits; the pipes stay in `pipes` (owned by the
// caller's frame) so a deadline that cancels this leaves nothing dangling.
Task<Result<Output>> drive(ChildPtr child, Pipes& pipes, RunLimits& limits) {
  using namespace asio::experimental::awaitable_operators;
  // The secret's write closes standard input, so a secret and an input exclude each other: with
  // both set, the input finds no pipe and the run ends in an Io error.
  if (limits.secret) {
    auto written = co_await write_secret_line(std::move(pipes.in), std::move(*limits.secret));
    limits.secret.reset();
    if (!written) co_return err(written.error(), ErrorKind::Io);
  }
  try {
    if (limits.input) {
      // Fed alongside the reads: a child may answer before it has read all of its input.
      auto [fed, o, e, st] = co_await (write_all_and_close(std::move(pipes.in), *limits.input) &&
                                       read_capped(*pipes.out, limits.output_cap) &&
                                       read_capped(*pipes.err, limits.output_cap) && child->wait());
      if (!fed) co_return err("failed to write to child stdin", ErrorKind::Io);
      co_return Output{st, std::move(o), std::move(e)};
    }
    // Both streams are read at once, since a child blocked on a full error pipe would never finish
    // its output. The child's end alone does not complete this: a descendant that holds the write
    // ends keeps the reads going.
    auto [o, e, st] = co_await (read_capped(*pipes.out, limits.output_cap) &&
                                read_capped(*pipes.err, limits.output_cap) && child->wait());
    co_return Output{st, std::move(o), std::move(e)};
  } catch (const std::exception& ex) {
    // A cancelled Child::wait() throws; here it becomes an ordinary failed result.
    co_return err(ex.what());
  }
}

// The run's result travels in an optional: co_spawn wants a default-constructible result.
Task<std::optional<Result<Output>>> run_held(SpawnOptions opts, RunLimits limits) {
  co_return co_await run(std::move(opts), std::move(limits));
}

}  // namespace

Task<Status> write_secret_line(std::unique_ptr<Child::Pipe> pipe, SecretString secret) {
  if (!pipe) co_return err("failed to write passphrase to child stdin: no standard input handle");
  boost::system::error_code ec;
  Status result = ok_status();
  // An empty secret still sends the newline, so the child reads an empty line rather than end of
  // file.
  if (!secret.empty()) {
    co_await asio::async_write(*pipe, asio::buffer(secret.view().data(), secret.size()),
                               asio::redirect_error(asio::use_awaitable, ec));
    if (ec) result = err("failed to write passphrase to child stdin: " + ec.message());
  }
  if (result.ok()) {
    static const char nl = '\n';
    co_await asio::async_write(*pipe, asio::buffer(&nl, 1), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) result = err("failed to write passphrase newline: " + ec.message());
  }
  boost::system::error_code ignored;
  pipe->close(ignored);
  // Only now, as the write's buffer pointed into the secret; failed writes come through here too.
  secret.wipe();
  co_return result;
}

Task<Result<Output>> run(SpawnOptions opts, RunLimits limits) {
  const bool feeds = limits.secret || limits.input;
  // Without anything to feed, the child reads end of file at once instead of sharing our standard
  // input.
  opts.in = feeds ? Stdio::Pipe : Stdio::Null;
  opts.out = Stdio::Pipe;
  opts.err = Stdio::Pipe;
  opts.new_process_group = limits.kill_group;
  auto spawned = spawn(opts);
  for (auto& a : opts.args) std::fill(a.begin(), a.end(), '\0');
  if (!spawned) {
    limits.secret.reset();
    co_return err(spawned.error(), ErrorKind::Spawn);
  }
  ChildPtr child = std::move(spawned).value();
  Pipes pipes;
  pipes.out = child->take_stdout();
  pipes.err = child->take_stderr();
  pipes.in = child->take_stdin();
  std::optional<Result<Output>> done;
  // drive() borrows `pipes` and `limits` from this frame. An empty result means that the deadline
  // passed, and becomes the TimedOut error below.
  if (limits.deadline) done = co_await with_timeout(drive(child, pipes, limits), *limits.deadline);
  else done = co_await drive(child, pipes, limits);
  limits.secret.reset();
  // Our pipe ends close here, before any stop, as they always have.
  pipes = Pipes{};
  if (!done) done = Result<Output>(err("timed out", ErrorKind::TimedOut));
  // From here on the child may still be running. kill_on_deadline applies to each failure that
  // gets this far, not to the deadline alone.
  if (done->ok()) co_return std::move(*done);
  // A child we could not feed is of no use; otherwise the caller decides.
  if (done->kind() == ErrorKind::Io || limits.kill_on_deadline)
    co_await stop(child, kill_now(), limits.kill_group ? whole_group() : StopOptions{});
  else reap_in_background(child);
  co_return std::move(*done);
}

// Blocks the calling thread until the runtime has finished the run, so it must not be called from
// a thread the runtime needs for that.
Result<Output> run_blocking_sync(SpawnOptions opts, RunLimits limits) {
  return *asio::co_spawn(Runtime::get().executor(), run_held(std::move(opts), std::move(limits)), asio::use_future)
              .get();
}

namespace {

using Clock = std::chrono::steady_clock;

// The next pause of a polled wait: `poll`, or what is left of the wait when that is less.
Clock::duration slice(Clock::time_point until, Clock::duration poll) {
  // With a poll of 50 ms, a wait of 120 ms is slept as about 50, 50 and 20; a time already past
  // gives zero instead of a negative pause.
  return std::clamp(until - Clock::now(), Clock::duration::zero(), poll);
}

// A process's state letter and group, from /proc; none when it cannot be read.
struct ProcStat {
  char state;
  long pgrp;
};

std::optional<ProcStat> read_proc_stat(const char* pid_text) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%s/stat", pid_text);
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buf[512];
  // One short read is enough, because the wanted fields stand at the start of the line.
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  buf[n] = '\0';
  // "pid (comm) state ppid pgrp ...": the command name may hold anything, so parse after its last ')'.
  const char* close = std::strrchr(buf, ')');
  ProcStat st{};
  long ppid = 0;
  // For "42 (a) b) S 1 40 ..." the scan starts after the second ')' and gives state S, parent 1
  // and group 40. Fewer than three fields count as unreadable.
  if (!close || std::sscanf(close + 1, " %c %ld %ld", &st.state, &ppid, &st.pgrp) != 3) return std::nullopt;
  return st;
}

// Both have stopped running: Z waits to be collected, X is on its way out.
bool is_zombie(char state) { return state == 'Z' || state == 'X'; }

// What the stop of a child and its blocking twin share: where a step goes and when it is over.
class ChildStop {
 public:
  // Keeps references only, so the child and the options must outlive it; stop() and
  // stop_blocking() hold both for the whole run.
  ChildStop(Child& child, const StopOptions& how) : child_(child), how_(how) {}

  // Before step `index`: whether the stop is over already.
  bool over_before(std::size_t index) {
    // With a group, the first step is sent even if the child has already ended, because other
    // members may still be running.
    if (how_.until == StopUntil::Child) return child_ended() && (index > 0 || !how_.group);
    return over_now();
  }
  // Whether a wait may end now.
  bool over_now() {
    switch (how_.until) {
      case StopUntil::Child:
        return child_ended();
      case StopUntil::Group:
        // The child is asked first, which also collects it; the scan of /proc is made only once it
        // has ended.
        return child_ended() && !group_running(child_.pid());
      case StopUntil::AllSteps:
        child_ended();  // still told at once
        return false;
    }
    return false;
  }
  // Sends a step; false when the target is gone, so nothing more can be sent.
  bool send(int sig) const {
    const bool sent = how_.group ? child_.signal_group(sig) : child_.signal(sig);
    // Only ESRCH counts as gone. After another refusal, such as EPERM, the waits and later steps
    // still go ahead.
    return sent || how_.until == StopUntil::AllSteps || errno != ESRCH;
  }
  bool child_ended() {
    if (!seen_ended_ && (child_.reaped() || child_.try_wait())) {
      // Set before the callback runs, so it is called at most once however often the end is asked
      // for.
      seen_ended_ = true;
      if (how_.on_child_ended) how_.on_child_ended();
    }
    return seen_ended_;
  }

 private:
  Child& child_;
  const StopOptions& how_;
  bool seen_ended_ = false;
};

}  // namespace

Task<bool> stop(ChildPtr child, Escalation steps, StopOptions how) {
  ChildStop s(*child, how);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (s.over_before(i)) co_return true;
    if (!s.send(steps[i].signal)) co_return s.over_now();
    // No wait means that the next step follows at once, without looking whether this one worked.
    if (steps[i].wait <= Clock::duration::zero()) continue;
    if (how.until == StopUntil::Child) {
      // The child's own end is an event: no polling.
      if (s.child_ended() || co_await with_timeout(child->wait(), steps[i].wait)) co_return s.child_ended();
      continue;
    }
    for (const auto until = Clock::now() + steps[i].wait; Clock::now() < until;) {
      co_await sleep_for(slice(until, how.poll));
      if (s.over_now()) co_return true;
    }
  }
  // False says that the wanted end was not seen, not that the child lives: a last step without a
  // wait returns before its signal can show any effect.
  co_return false;
}

// Polls in the StopUntil::Child case too, as the event-driven wait needs a coroutine. A step with
// no wait skips the loop by itself.
bool stop_blocking(Child& child, const Escalation& steps, StopOptions how) {
  ChildStop s(child, how);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (s.over_before(i)) return true;
    if (!s.send(steps[i].signal)) return s.over_now();
    for (const auto until = Clock::now() + steps[i].wait; Clock::now() < until;) {
      std::this_thread::sleep_for(slice(until, how.poll));
      if (s.over_now()) return true;
    }
  }
  return false;
}

bool process_running(pid_t pid) {
  if (pid <= 0) return false;
  // Signal 0 only tests for existence, and EPERM means that the process exists but belongs to
  // someone else.
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  auto st = read_proc_stat(std::to_string(pid).c_str());
  // An unreadable state counts as running, so a live process is not taken for an ended one.
  return !st || !is_zombie(st->state);
}

bool group_running(pid_t pgid) {
  DIR* proc = ::opendir("/proc");
  // Without /proc, zombies cannot be told apart, so a group made up only of them counts as
  // running.
  if (!proc) return ::killpg(pgid, 0) == 0 || errno == EPERM;
  bool running = false;
  while (dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    auto st = read_proc_stat(e->d_name);
    // A process that vanished during the scan gives no state and is passed over.
    if (st && st->pgrp == pgid && !is_zombie(st->state)) {
      running = true;
      break;
    }
  }
  ::closedir(proc);
  return running;
}

Task<Result<PidStopped>> stop_pid(pid_t pid, Escalation steps, PidStopOptions how) {
  // 0 and negative ids would reach our own group or every process we may signal.
  if (pid <= 0) co_return err("refusing to signal pid " + std::to_string(pid), ErrorKind::Refused);
  if (!how.ended) how.ended = [pid] { return !process_running(pid); };
  PidStopped r;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (how.ended()) {
      r.ended = true;
      break;
    }
    // Asked before the second and later steps only, once ended() has said no. An error from it
    // becomes the result; a plain no ends the stop with `ended` false.
    if (i > 0 && how.before_next) {
      auto go = how.before_next();
      if (!go) co_return go.take_error();
      if (!*go) break;
    }
    // A process that vanished since the check above lands here as well, with ESRCH in `error` and
    // `ended` still false.
    if (::kill(pid, steps[i].signal) != 0) {
      r.refused_signal = steps[i].signal;
      r.error = errno;
      break;
    }
    for (const auto until = Clock::now() + steps[i].wait; Clock::now() < until;) {
      co_await sleep_for(slice(until, how.poll));
      if (how.ended()) {
        r.ended = true;
        co_return r;
      }
    }
  }
  // After a last step without a wait, `ended` stays false even if its signal is about to take
  // effect.
  co_return r;
}

}  // namespace cnui
