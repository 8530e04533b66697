#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/process.hpp"
#include "task_runner.hpp"

namespace {

using namespace std::chrono_literals;
using cnui::RunFailure;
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
  EXPECT_EQ(r.failure, RunFailure::Deadline);
  return read_pid(file);
}

}  // namespace

TEST(ProcessRun, CollectsBothStreamsAndTheExitStatus) {
  auto r = run_task(cnui::run(shell("printf out; printf err >&2; exit 3"), RunLimits{}));
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.output.out, "out");
  EXPECT_EQ(r.output.err, "err");
  EXPECT_EQ(r.output.status.code, 3);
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
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.output.out, c.expected);
  }
}

TEST(ProcessRun, KeepsAtMostTheCapOfEachStreamAndStillReadsToTheEnd) {
  RunLimits limits;
  limits.output_cap = 10;
  auto r = run_task(cnui::run(shell("head -c 200000 /dev/zero; head -c 5 /dev/zero >&2"), std::move(limits)));
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.output.out.size(), 10u);
  EXPECT_EQ(r.output.err.size(), 5u);
  EXPECT_TRUE(r.output.status.success());
}

TEST(ProcessRun, ASpawnFailureSaysSo) {
  cnui::SpawnOptions o;
  o.program = "/nonexistent/program";
  auto r = run_task(cnui::run(o, RunLimits{}));
  EXPECT_EQ(r.failure, RunFailure::Spawn);
  EXPECT_FALSE(r.error.empty());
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

TEST(ProcessStop, EscalatesWhenTheFirstSignalIsIgnored) {
  cnui::SpawnOptions o = shell("trap '' TERM; while :; do sleep 1; done");
  o.out = cnui::Stdio::Null;
  o.err = cnui::Stdio::Null;
  o.new_process_group = true;
  auto child = cnui::spawn(o);
  ASSERT_TRUE(child) << child.error();
  std::this_thread::sleep_for(200ms);  // the trap is set
  cnui::Escalation steps = {{SIGTERM, 300ms}, {SIGKILL, 10s}};
  EXPECT_TRUE(run_task(cnui::stop(*child, steps, true)));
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
