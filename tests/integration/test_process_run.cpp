#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/process.hpp"
#include "task_runner.hpp"

namespace {

using namespace std::chrono_literals;
using cnui::ErrorKind;
using cnui::RunLimits;
using cnui::test::run_task;

cnui::SpawnOptions shell(std::string script) {
  cnui::SpawnOptions o;
  o.program = "/bin/sh";
  o.args = {"-c", std::move(script)};
  return o;
}

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    char tmpl[] = "/tmp/cnui-run-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

long read_pid(const std::filesystem::path& file) {
  for (int i = 0; i < 500; ++i) {
    std::ifstream in(file);
    long pid = 0;
    if (in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(10ms);
  }
  return 0;
}

// Runs `script` under `limits` with a 500 ms deadline it outlasts, and answers the pid the script
// wrote to the file named by its "$1" (0 when none came).
long pid_left_at_deadline(const std::string& script, RunLimits limits) {
  TempDir dir;
  auto file = dir.path / "pid";
  cnui::SpawnOptions o = shell(script);
  o.args.insert(o.args.end(), {"sh", file.string()});  // $0 and $1 of the script
  limits.deadline = 500ms;
  auto r = run_task(cnui::run(o, std::move(limits)));
  EXPECT_FALSE(r.ok());
  if (!r.ok()) {
    EXPECT_EQ(r.kind(), ErrorKind::TimedOut);
  }
  return read_pid(file);
}

}  // namespace

TEST(ProcessRun, CollectsBothStreamsAndTheExitStatus) {
  auto r = run_task(cnui::run(shell("printf out; printf err >&2; exit 3"), RunLimits{}));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->out, "out");
  EXPECT_EQ(r->err, "err");
  EXPECT_EQ(r->status.code, 3);
}

TEST(ProcessRun, FeedsInputOrASecretLineAndOtherwiseGivesNoInput) {
  struct Case {
    std::optional<std::string> input;
    std::optional<std::string> secret;
    std::string expected;
  };
  for (const Case& c : {Case{"hello", std::nullopt, "hello"}, Case{std::nullopt, "pw", "pw\n"},
                        Case{std::nullopt, "", "\n"}, Case{std::nullopt, std::nullopt, ""}}) {
    RunLimits limits;
    limits.deadline = 20s;
    limits.input = c.input;
    if (c.secret) limits.secret = cnui::SecretString(*c.secret);
    auto r = run_task(cnui::run(shell("cat"), std::move(limits)));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->out, c.expected);
  }
}

TEST(ProcessRun, KeepsAtMostTheCapOfEachStreamAndStillReadsToTheEnd) {
  RunLimits limits;
  limits.output_cap = 10;
  auto r = run_task(cnui::run(shell("head -c 200000 /dev/zero; head -c 5 /dev/zero >&2"), std::move(limits)));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->out.size(), 10u);
  EXPECT_EQ(r->err.size(), 5u);
  EXPECT_TRUE(r->status.success());
}

TEST(ProcessRun, ASpawnFailureSaysSo) {
  cnui::SpawnOptions o;
  o.program = "/nonexistent/program";
  auto r = run_task(cnui::run(o, RunLimits{}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.kind(), ErrorKind::Spawn);
  EXPECT_FALSE(r.error().empty());
}

TEST(ProcessRun, TheDeadlineKillsTheWholeGroupWhenAsked) {
  RunLimits limits;
  limits.kill_group = true;
  long grandchild = pid_left_at_deadline("sleep 30 & echo $! > \"$1\"; wait", std::move(limits));
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(cnui::test::wait_gone(grandchild));
}

TEST(ProcessRun, TheDeadlineCanLeaveTheChildRunning) {
  RunLimits limits;
  limits.kill_on_deadline = false;
  long pid = pid_left_at_deadline("echo $$ > \"$1\"; exec sleep 30", std::move(limits));
  ASSERT_GT(pid, 0);
  EXPECT_FALSE(cnui::test::process_gone(pid));
  ::kill(static_cast<pid_t>(pid), SIGKILL);
  EXPECT_TRUE(cnui::test::wait_gone(pid));
}

// The question `node_status` asks of its child: running, ended (reaped now, or by someone else
// before), and the same answer again once reaped.
TEST(ProcessPoll, TellsRunningFromEndedAndReapsOnce) {
  using Poll = cnui::Child::Poll;
  cnui::SpawnOptions o = shell("sleep 30");
  o.out = o.err = cnui::Stdio::Null;
  auto child = cnui::spawn(o);
  ASSERT_TRUE(child.ok());
  auto& c = **child;
  EXPECT_EQ(c.poll(), Poll::Running);
  EXPECT_FALSE(c.reaped());
  ASSERT_TRUE(c.signal(SIGKILL));
  // Ended is seen once the kernel has it; until then it still runs.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  Poll p = Poll::Running;
  while ((p = c.poll()) == Poll::Running && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(p, Poll::Ended);
  ASSERT_TRUE(c.reaped());
  EXPECT_EQ(c.try_wait()->signal, SIGKILL);
  EXPECT_EQ(c.poll(), Poll::Ended);

  // Reaped by someone else: ended too, with no status of its own.
  auto other = cnui::spawn(shell("exit 4"));
  ASSERT_TRUE(other.ok());
  int st = 0;
  ASSERT_EQ(::waitpid((*other)->pid(), &st, 0), (*other)->pid());
  EXPECT_EQ((*other)->poll(), Poll::Ended);
  EXPECT_FALSE((*other)->try_wait()->code);
}

TEST(ProcessStop, EscalatesWhenTheFirstSignalIsIgnored) {
  cnui::SpawnOptions o = shell("trap '' TERM; while :; do sleep 1; done");
  o.out = cnui::Stdio::Null;
  o.err = cnui::Stdio::Null;
  o.new_process_group = true;
  auto child = cnui::spawn(o);
  ASSERT_TRUE(child) << child.error();
  std::this_thread::sleep_for(200ms);  // the trap is set
  cnui::Escalation steps = {{SIGTERM, 300ms}, {SIGKILL, 10s}};
  EXPECT_TRUE(run_task(cnui::stop(*child, steps, cnui::whole_group())));
  ASSERT_TRUE((*child)->reaped());
  EXPECT_EQ((*child)->try_wait()->signal, SIGKILL);
}

TEST(ProcessStop, TheBlockingTwinStopsAtTheFirstSignalThatWorks) {
  cnui::SpawnOptions o = shell("exec sleep 30");
  o.out = cnui::Stdio::Null;
  o.err = cnui::Stdio::Null;
  auto child = cnui::spawn(o);
  ASSERT_TRUE(child) << child.error();
  cnui::Escalation steps = {{SIGTERM, 10s}, {SIGKILL, 10s}};
  EXPECT_TRUE(cnui::stop_blocking(**child, steps));
  EXPECT_EQ((*child)->try_wait()->signal, SIGTERM);
}

namespace {

bool wait_file(const std::filesystem::path& file) {
  for (int i = 0; i < 1000 && !std::filesystem::exists(file); ++i) std::this_thread::sleep_for(10ms);
  return std::filesystem::exists(file);
}

cnui::ChildPtr spawn_quiet(std::string script, bool group = false) {
  cnui::SpawnOptions o = shell(std::move(script));
  o.out = cnui::Stdio::Null;
  o.err = cnui::Stdio::Null;
  o.new_process_group = group;
  auto child = cnui::spawn(o);
  if (!child) throw std::runtime_error(child.error());
  return *child;
}

}  // namespace

// A leader that ends on SIGTERM and a worker of its group that ignores it and needs a while:
// the worker gets whatever is left of the one budget, and only one that outlasts it is killed.
TEST(ProcessStop, TheGroupSharesOneBudgetAndOnlyWhatOutlastsItIsKilled) {
  struct Case {
    const char* worker_needs;
    std::chrono::milliseconds budget;
    bool clean;
  };
  for (const Case& c : {Case{"0.4", 5s, true}, Case{"30", 600ms, false}}) {
    SCOPED_TRACE(c.worker_needs);
    TempDir dir;
    auto ready = dir.path / "ready", done = dir.path / "done", pid_file = dir.path / "pid";
    auto child = spawn_quiet("(trap '' TERM; : > '" + ready.string() + "'; sleep " + c.worker_needs + "; : > '" +
                                 done.string() + "') & echo $! > '" + pid_file.string() + "'; exec sleep 30",
                             true);
    long worker = read_pid(pid_file);
    ASSERT_GT(worker, 0);
    ASSERT_TRUE(wait_file(ready));

    int told = 0;
    bool group_left_when_told = false;
    cnui::StopOptions how = cnui::whole_group(cnui::StopUntil::Group);
    how.poll = 50ms;
    how.on_child_ended = [&] {
      ++told;
      group_left_when_told = !cnui::test::process_gone(worker);
    };
    EXPECT_EQ(cnui::stop_blocking(*child, {{SIGTERM, c.budget}, {SIGKILL, 0ms}}, std::move(how)), c.clean);

    EXPECT_EQ(told, 1) << "the leader's end is told once";
    EXPECT_TRUE(group_left_when_told) << "told at once, not when the group was over";
    ASSERT_TRUE(child->reaped());
    EXPECT_EQ(child->try_wait()->signal, SIGTERM);
    if (c.clean) {
      EXPECT_TRUE(cnui::test::process_gone(worker)) << "over only once the whole group is";
    } else {
      EXPECT_TRUE(cnui::test::wait_gone(worker));
    }
    EXPECT_EQ(std::filesystem::exists(done), c.clean) << "a worker killed at the end never finishes";
  }
}

// Steps that are not needed are never sent: the stop is over before them.
TEST(ProcessStop, AStopThatIsOverSendsNothingMore) {
  // A child that has already ended is not signalled at all.
  auto ended = spawn_quiet("exit 0");
  while (!cnui::test::process_gone(ended->pid())) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(run_task(cnui::stop(ended, {{SIGTERM, 5s}, {SIGKILL, 5s}})));
  EXPECT_EQ(ended->try_wait()->code, 0);

  // The same for a whole group that has ended, and its leader's end is still told.
  auto group = spawn_quiet("exit 0", true);
  while (!cnui::test::process_gone(group->pid())) std::this_thread::sleep_for(10ms);
  int told = 0;
  cnui::StopOptions how = cnui::whole_group(cnui::StopUntil::Group);
  how.on_child_ended = [&] { ++told; };
  EXPECT_TRUE(cnui::stop_blocking(*group, {{SIGTERM, 5s}, {SIGKILL, 5s}}, std::move(how)));
  EXPECT_EQ(told, 1);
  EXPECT_EQ(group->try_wait()->code, 0);

  // Sent to a group, the first step goes out even when the leader has ended: what it started
  // still runs. Then the leader's end is enough.
  TempDir dir;
  auto pid_file = dir.path / "pid";
  auto leader = spawn_quiet("sleep 30 & echo $! > '" + pid_file.string() + "'", true);
  long left_behind = read_pid(pid_file);
  ASSERT_GT(left_behind, 0);
  while (!cnui::test::process_gone(leader->pid())) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(run_task(cnui::stop(leader, {{SIGTERM, 5s}, {SIGKILL, 5s}}, cnui::whole_group())));
  EXPECT_TRUE(cnui::test::wait_gone(left_behind));
}

// A process judged from outside: signalled by pid, over when the caller's predicate (or the
// process table) says so, and asked between steps whether to go on.
TEST(ProcessStop, ByPidWithThePredicateAndTheCheckBetweenSteps) {
  enum class OnTerm { Dies, Ignores, Marks };
  struct Case {
    const char* name;
    OnTerm on_term;
    bool own_predicate;  // over once the marker file exists
    cnui::Result<bool> between;
    bool ended;
    int calls;        // of the check between steps
    std::string end;  // how the process ended; empty: nothing ended it, it still runs
  };
  const Case cases[] = {
      {"ends on SIGTERM", OnTerm::Dies, false, true, true, 0, "signal: 15 (SIGTERM)"},
      {"ignores it, the check lets SIGKILL go", OnTerm::Ignores, false, true, false, 1, "signal: 9 (SIGKILL)"},
      {"ignores it, the check halts", OnTerm::Ignores, false, false, false, 1, ""},
      {"the predicate says it is over", OnTerm::Marks, true, true, true, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto marker = dir.path / "marker", ready = dir.path / "ready";
    std::string trap = c.on_term == OnTerm::Ignores ? "trap '' TERM; "
                       : c.on_term == OnTerm::Marks ? "trap \": > '" + marker.string() + "'\" TERM; "
                                                    : "";
    auto child = spawn_quiet(trap + ": > '" + ready.string() + "'; while :; do sleep 0.05; done");
    ASSERT_TRUE(wait_file(ready));
    int calls = 0;
    cnui::PidStopOptions how;
    how.poll = 20ms;
    if (c.own_predicate) how.ended = [&] { return std::filesystem::exists(marker); };
    how.before_next = [&] {
      ++calls;
      return c.between;
    };
    auto r = run_task(cnui::stop_pid(child->pid(), {{SIGTERM, 500ms}, {SIGKILL, 0ms}}, std::move(how)));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->ended, c.ended);
    EXPECT_FALSE(r->refused_signal);
    EXPECT_EQ(calls, c.calls);
    if (c.end.empty()) {
      std::this_thread::sleep_for(100ms);
      EXPECT_FALSE(child->try_wait()) << "nothing more was sent";
      child->signal(SIGKILL);
    }
    auto status = child->wait_blocking();
    if (!c.end.empty()) {
      EXPECT_EQ(status.describe(), c.end);
    }
  }
}

// What ends a stop by pid before its steps are through: the check's error, a signal the system
// refuses, a pid that would reach a whole group.
TEST(ProcessStop, ByPidReportsWhatStoppedIt) {
  auto child = spawn_quiet("trap '' TERM; while :; do sleep 0.05; done");
  std::this_thread::sleep_for(200ms);  // the trap is set
  cnui::PidStopOptions how;
  how.poll = 20ms;
  how.before_next = [] { return cnui::Result<bool>(cnui::err("the file changed hands")); };
  auto r = run_task(cnui::stop_pid(child->pid(), {{SIGTERM, 100ms}, {SIGKILL, 0ms}}, how));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "the file changed hands");
  EXPECT_FALSE(child->try_wait()) << "no SIGKILL after the check failed";

  // A signal number the system does not know.
  r = run_task(cnui::stop_pid(child->pid(), {{1000, 0ms}, {SIGKILL, 0ms}}));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->refused_signal, 1000);
  EXPECT_EQ(r->error, EINVAL);
  EXPECT_FALSE(child->try_wait()) << "nothing after the refused signal";

  for (pid_t bad : {0, -1, -child->pid()}) {
    r = run_task(cnui::stop_pid(bad, {{SIGKILL, 0ms}}));
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.kind(), cnui::ErrorKind::Refused);
  }
  EXPECT_FALSE(child->try_wait());
  child->signal(SIGKILL);
  EXPECT_EQ(child->wait_blocking().signal, SIGKILL);
}
