#include "support/process.hpp"
#include "support/text.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace cnui {

namespace {

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

ExitStatus from_wait_status(int st) {
  ExitStatus s;
  if (WIFEXITED(st)) s.code = WEXITSTATUS(st);
  else if (WIFSIGNALED(st)) s.signal = WTERMSIG(st);
  return s;
}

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

Task<void> reap_pid(pid_t pid, int pidfd) {
  Child::Pipe waiter(co_await asio::this_coro::executor, pidfd);
  int st = 0;
  while (::waitpid(pid, &st, WNOHANG) == 0) {
    boost::system::error_code ec;
    co_await waiter.async_wait(Child::Pipe::wait_read, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
  }
}

Task<std::string> read_capped(Child::Pipe& pipe, std::size_t cap) {
  std::string out;
  char buf[8192];
  for (;;) {
    boost::system::error_code ec;
    std::size_t n = co_await pipe.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
    if (out.size() < cap) out.append(buf, std::min(n, cap - out.size()));
    if (ec) break;
  }
  co_return out;
}

Task<void> wait_child(ChildPtr child) { co_await child->wait(); }

}  // namespace

std::string ExitStatus::describe() const {
  if (code) return "exit status: " + std::to_string(*code);
  if (signal) {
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
    pidfd_ = -1;
    Runtime::get().spawn(reap_pid(pid, pidfd));
  } else if (pidfd_ >= 0) {
    ::close(pidfd_);
  }
}

std::optional<ExitStatus> Child::try_wait() {
  if (status_) return status_;
  int st = 0;
  pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == pid_) status_ = from_wait_status(st);
  else if (r < 0 && errno == ECHILD) status_ = ExitStatus{};  // reaped elsewhere; nothing to wait for
  return status_;
}

Task<ExitStatus> Child::wait() {
  if (auto s = try_wait()) co_return *s;
  Pipe waiter(co_await asio::this_coro::executor, ::dup(pidfd_));
  while (!try_wait()) {
    boost::system::error_code ec;
    co_await waiter.async_wait(Pipe::wait_read, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
  }
  co_return *status_;
}

bool Child::signal(int sig) const {
  if (status_ || pid_ <= 0) return false;
  return ::kill(pid_, sig) == 0;
}

bool Child::signal_group(int sig) const {
  if (pid_ <= 0) return false;
  return ::killpg(pid_, sig) == 0;
}

Result<ChildPtr> spawn(const SpawnOptions& opts) {
  // argv and envp built before anything is opened.
  std::vector<std::string> argv_s;
  argv_s.push_back(opts.program);
  argv_s.insert(argv_s.end(), opts.args.begin(), opts.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::map<std::string, std::string> envmap;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    auto eq = kv.find('=');
    if (eq == std::string_view::npos) continue;
    envmap[std::string(kv.substr(0, eq))] = std::string(kv.substr(eq + 1));
  }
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

  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (opts.new_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, 0);
  }
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, flags);

  Fd pin[2], pout[2], perr[2];
  auto make_pipe = [](Fd(&p)[2]) {
    int fds[2];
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
        return posix_spawn_file_actions_adddup2(&fa, child_reads ? p[0].fd : p[1].fd, target) == 0;
    }
    return false;
  };
  if (!setup(opts.in, pin, 0, true) || !setup(opts.out, pout, 1, false) || !setup(opts.err, perr, 2, false))
    return err("failed to set up the pipes of " + opts.program + ": " + std::strerror(errno));
  if (opts.cwd) posix_spawn_file_actions_addchdir_np(&fa, opts.cwd->c_str());

  pid_t pid = -1;
  int rc = opts.program.find('/') == std::string::npos
               ? ::posix_spawnp(&pid, opts.program.c_str(), &fa, &attr, argv.data(), envp.data())
               : ::posix_spawn(&pid, opts.program.c_str(), &fa, &attr, argv.data(), envp.data());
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
  Runtime::get().spawn(wait_child(std::move(child)));
}

Task<std::string> read_to_end(Child::Pipe& pipe) {
  co_return co_await read_capped(pipe, std::numeric_limits<std::size_t>::max());
}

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
    if (r < 0 && errno == EINTR) continue;
    status_ = ExitStatus{};  // reaped elsewhere
    break;
  }
  return *status_;
}

Result<Output> run_collect_sync(const SpawnOptions& given) {
  SpawnOptions opts = given;
  opts.out = Stdio::Pipe;
  opts.err = Stdio::Pipe;
  if (opts.in == Stdio::Pipe) opts.in = Stdio::Null;
  auto spawned = spawn(opts);
  if (!spawned) return spawned.take_error();
  ChildPtr child = std::move(spawned).value();
  // Take the descriptors out of the asynchronous wrappers and read them here with poll().
  auto out_pipe = child->take_stdout();
  auto err_pipe = child->take_stderr();
  Fd fds[2];
  fds[0].fd = out_pipe->release();
  fds[1].fd = err_pipe->release();
  std::string text[2];
  bool open[2] = {true, true};
  char buf[8192];
  while (open[0] || open[1]) {
    pollfd p[2];
    nfds_t n = 0;
    int which[2];
    for (int i = 0; i < 2; ++i)
      if (open[i]) {
        p[n] = pollfd{fds[i].fd, POLLIN, 0};
        which[n++] = i;
      }
    if (::poll(p, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (nfds_t k = 0; k < n; ++k) {
      if (!(p[k].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) continue;
      int i = which[k];
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) text[i].append(buf, static_cast<std::size_t>(got));
      else if (got == 0 || (errno != EINTR && errno != EAGAIN)) open[i] = false;
    }
  }
  ExitStatus st = child->wait_blocking();
  return Output{st, std::move(text[0]), std::move(text[1])};
}

namespace {

struct Pipes {
  std::unique_ptr<Child::Pipe> in, out, err;
};

// Feeds standard input, then reads both streams and waits; the pipes stay in `pipes` (owned by the
// caller's frame) so a deadline that cancels this leaves nothing dangling.
Task<RunResult> drive(ChildPtr child, Pipes& pipes, RunLimits& limits) {
  using namespace asio::experimental::awaitable_operators;
  RunResult r;
  if (limits.secret) {
    auto written = co_await write_secret_line(std::move(pipes.in), std::move(*limits.secret));
    limits.secret.reset();
    if (!written) {
      r.failure = RunFailure::StdinWrite;
      r.error = written.error();
      co_return r;
    }
  }
  try {
    if (limits.input) {
      // Fed alongside the reads: a child may answer before it has read all of its input.
      auto [fed, o, e, st] = co_await (write_all_and_close(std::move(pipes.in), *limits.input) &&
                                       read_capped(*pipes.out, limits.output_cap) &&
                                       read_capped(*pipes.err, limits.output_cap) && child->wait());
      r.output = Output{st, std::move(o), std::move(e)};
      if (!fed) {
        r.failure = RunFailure::StdinWrite;
        r.error = "failed to write to child stdin";
      }
      co_return r;
    }
    auto [o, e, st] = co_await (read_capped(*pipes.out, limits.output_cap) &&
                                read_capped(*pipes.err, limits.output_cap) && child->wait());
    r.output = Output{st, std::move(o), std::move(e)};
  } catch (const std::exception& ex) {
    r.failure = RunFailure::Read;
    r.error = ex.what();
  }
  co_return r;
}

}  // namespace

Task<Status> write_secret_line(std::unique_ptr<Child::Pipe> pipe, SecretString secret) {
  if (!pipe) co_return err("failed to write passphrase to child stdin: no standard input handle");
  boost::system::error_code ec;
  Status result = ok_status();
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
  secret.wipe();
  co_return result;
}

Task<RunResult> run(SpawnOptions opts, RunLimits limits) {
  const bool feeds = limits.secret || limits.input;
  opts.in = feeds ? Stdio::Pipe : Stdio::Null;
  opts.out = Stdio::Pipe;
  opts.err = Stdio::Pipe;
  opts.new_process_group = limits.kill_group;
  auto spawned = spawn(opts);
  for (auto& a : opts.args) std::fill(a.begin(), a.end(), '\0');
  if (!spawned) {
    limits.secret.reset();
    co_return RunResult{RunFailure::Spawn, spawned.error(), {}};
  }
  ChildPtr child = std::move(spawned).value();
  Pipes pipes;
  pipes.out = child->take_stdout();
  pipes.err = child->take_stderr();
  pipes.in = child->take_stdin();
  if (feeds && !pipes.in) {
    limits.secret.reset();
    co_await stop(child, kill_now(), limits.kill_group);
    co_return RunResult{RunFailure::NoStdin, "child stdin handle not piped", {}};
  }
  std::optional<RunResult> done;
  if (limits.deadline) done = co_await with_timeout(drive(child, pipes, limits), *limits.deadline);
  else done = co_await drive(child, pipes, limits);
  limits.secret.reset();
  // Our pipe ends close here, before any stop, as they always have.
  pipes = Pipes{};
  if (!done) done = RunResult{RunFailure::Deadline, {}, {}};
  switch (done->failure) {
    case RunFailure::None:
      break;
    case RunFailure::StdinWrite:
      co_await stop(child, kill_now(), limits.kill_group);
      break;
    default:
      if (limits.kill_on_deadline) co_await stop(child, kill_now(), limits.kill_group);
      else reap_in_background(child);
  }
  co_return std::move(*done);
}

Task<bool> stop(ChildPtr child, Escalation steps, bool group) {
  for (const StopStep& step : steps) {
    // A group outlives its leader: what the leader started may still hold the pipes.
    const bool leader_ended = child->reaped() || child->try_wait();
    if (leader_ended && !group) break;
    bool sent = group ? child->signal_group(step.signal) : child->signal(step.signal);
    if (!sent && errno == ESRCH) break;
    if (leader_ended) continue;
    if (step.wait > std::chrono::steady_clock::duration::zero()) {
      if (co_await with_timeout(child->wait(), step.wait)) break;
    }
  }
  bool ended = child->reaped() || child->try_wait().has_value();
  if (!ended) reap_in_background(child);
  co_return ended;
}

bool stop_blocking(Child& child, const Escalation& steps, bool group) {
  using clock = std::chrono::steady_clock;
  auto ended = [&child] { return child.reaped() || child.try_wait().has_value(); };
  for (const StopStep& step : steps) {
    if (ended()) return true;
    bool sent = group ? child.signal_group(step.signal) : child.signal(step.signal);
    if (!sent && errno == ESRCH) break;
    const auto until = clock::now() + step.wait;
    while (clock::now() < until) {
      if (ended()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  return ended();
}

}  // namespace cnui
