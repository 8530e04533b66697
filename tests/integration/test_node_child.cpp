// The log pipeline's text rules, the cue grammar, the pass-phrase writer and the signal helpers,
// then the readers and the spawn against real children.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>

#include <atomic>
#include <chrono>

#include "commands/commands.hpp"
#include "commands/node_child.hpp"
#include "commands/node_output.hpp"
#include "supervision_fixture.hpp"
#include "task_runner.hpp"

using namespace cnui;
using namespace cnui::commands;
using namespace std::chrono_literals;
using cnui::test::FakeNodeHome;
using cnui::test::run_task;
using cnui::test::ScopedEnv;
using cnui::test::wait_until;

namespace {

// Collects events as the application would send them to the page.
class Events : public EventSink {
 public:
  // Events may arrive on another thread than the one running the test, so writers and readers
  // share the lock.
  void emit(const std::string& event, const json& payload) override {
    std::lock_guard g(m_);
    all_.push_back({event, payload});
    cv_.notify_all();
  }
  // Returns copies in order of arrival, so a caller can inspect them after the lock is gone while
  // further events come in.
  std::vector<json> named(const std::string& name) {
    std::lock_guard g(m_);
    std::vector<json> out;
    for (auto& [n, p] : all_)
      if (n == name) out.push_back(p);
    return out;
  }
  // Polls named() until at least n events have come, so extra events do not make it fail. It takes
  // the lock at each poll and must not be called with the lock held.
  bool wait_count(const std::string& name, std::size_t n, std::chrono::milliseconds limit) {
    return wait_until([&] { return named(name).size() >= n; }, limit);
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, json>> all_;
};

// Every call creates a fresh state registry. The data folder is only named here, not created,
// which lets a test pass a path that can never exist.
AppHandle make_app(std::shared_ptr<Events> events, const std::filesystem::path& data_dir) {
  AppPaths paths{data_dir, data_dir / "logs"};
  return AppHandle(std::move(events), paths, std::make_shared<StateRegistry>());
}

}  // namespace

// ---- signals --------------------------------------------------------------------------------

namespace {
// A signal handler may touch little more than lock-free atomics, so it just counts.
std::atomic<int> g_usr1{0};
void on_usr1(int) { g_usr1++; }
}  // namespace

// To kill(), pid 0 means the caller's own group and -1 every process it may signal, so a value
// passed through by mistake would hit the test run itself. Both helpers must refuse such values
// before any signal is sent.
TEST(Signals, GroupZeroAndNonPositivePidsAreRefused) {
  struct sigaction sa {
  }, old{};
  // The default action of SIGUSR1 ends the process. With a counting handler, a signal that does
  // get through shows up as a failed check instead.
  sa.sa_handler = on_usr1;
  sigaction(SIGUSR1, &sa, &old);
  g_usr1 = 0;
  auto r = kill_process_group(0, SIGUSR1);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "refusing to signal process group 0 (our own group)");
  EXPECT_FALSE(kill_process_group(-1, SIGUSR1).ok());
  EXPECT_FALSE(send_signal(0, SIGUSR1).ok());
  EXPECT_FALSE(send_signal(-1, SIGUSR1).ok());
  // Gives a signal that was sent after all time to arrive before the count is read.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(g_usr1.load(), 0);
  sigaction(SIGUSR1, &old, nullptr);
}

TEST(Signals, ReachARealGroupAndReportSystemErrors) {
  SpawnOptions o;
  o.program = "sh";
  // Makes three members: the shell, which leads the group, and its two sleeps.
  o.args = {"-c", "sleep 30 & sleep 30; wait"};
  o.new_process_group = true;
  o.out = o.err = Stdio::Null;
  auto child = spawn(o);
  ASSERT_TRUE(child.ok()) << child.error();
  pid_t pg = (*child)->pid();
  // A signal sent before the shell has forked both sleeps would not show that the whole group is
  // reached.
  ASSERT_TRUE(wait_until([&] { return cnui::test::group_members(pg).size() >= 3; }, 5s));
  EXPECT_TRUE(kill_process_group(pg, SIGKILL).ok());
  // Only the shell is our child and can be waited for; the end of the two sleeps has to be polled
  // for.
  auto st = run_task((*child)->wait());
  EXPECT_EQ(st.signal.value_or(0), SIGKILL);
  EXPECT_TRUE(wait_until([&] { return cnui::test::group_ended_now(pg); }, 5s)) << cnui::test::describe_group(pg);
  // Signal 0 delivers nothing and only checks that the target exists. The refusal concerns pid 0,
  // not signal number 0.
  EXPECT_TRUE(send_signal(::getpid(), 0).ok());
}

TEST(Signals, AGoneGroupGivesTheSystemsReason) {
  SpawnOptions o;
  o.program = "true";
  o.new_process_group = true;
  o.out = o.err = Stdio::Null;
  auto child = spawn(o);
  ASSERT_TRUE(child.ok());
  pid_t pid = (*child)->pid();
  // The child must be collected first: until then its zombie keeps the pid and the group in
  // existence, and signalling would still succeed.
  run_task((*child)->wait());
  auto r = kill_process_group(pid, SIGTERM);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "No such process");
  EXPECT_EQ(send_signal(pid, SIGTERM).error(), "No such process");
}

// ---- write_password_to_stdin ----------------------------------------------------------------

namespace {
// Returns what the program printed, with the writer's own result going through the pointer, which
// must stay valid until the task ends. Output is not read until the write has finished, so this
// suits short phrases that fit in the pipes. Text and phrase are taken by value, so the coroutine
// owns them across its suspensions.
Task<std::string> feed_and_collect(std::string program_text, SecretString pass, Status* result) {
  SpawnOptions o;
  o.program = "sh";
  o.args = {"-c", program_text};
  o.in = Stdio::Pipe;
  auto child = spawn(o);
  if (!child) co_return "spawn failed";
  auto out = (*child)->take_stdout();
  *result = co_await write_password_to_stdin((*child)->take_stdin(), std::move(pass));
  // Ends when the program closes its output, so the program must be able to finish from the input
  // it has been given.
  std::string text = co_await read_to_end(*out);
  co_await (*child)->wait();
  co_return text;
}

Task<Status> write_to_exited_child(SecretString pass) {
  SpawnOptions o;
  o.program = "true";
  o.in = Stdio::Pipe;
  o.out = o.err = Stdio::Null;
  auto child = spawn(o);
  if (!child) co_return err("spawn failed");
  auto in = (*child)->take_stdin();
  // Waiting first makes the outcome certain: the reading end of the pipe is gone before the first
  // byte is written. Writing earlier could succeed into the pipe's buffer.
  co_await (*child)->wait();
  co_return co_await write_password_to_stdin(std::move(in), std::move(pass));
}

Task<bool> bool_form(SecretString pass) {
  SpawnOptions o;
  o.program = "cat";
  o.in = Stdio::Pipe;
  // With its output discarded, cat cannot block on a full pipe, so its exit depends on its input
  // alone.
  o.out = Stdio::Null;
  auto child = spawn(o);
  bool r = (co_await write_password_to_stdin((*child)->take_stdin(), std::move(pass))).ok();
  co_await (*child)->wait();  // cat ends only because the pipe was closed
  co_return r;
}
}  // namespace

TEST(WritePassword, WritesThePhraseAndALineFeedThenCloses) {
  // The shell prints END only after cat has seen end of input, so its presence proves that the
  // writer closed the pipe.
  Status r = ok_status();
  // Every byte comes back: nothing trimmed, one line feed, then the end of input.
  EXPECT_EQ(run_task(feed_and_collect("cat; echo END", SecretString("  p\u00e4ss phrase "), &r)),
            "  p\u00e4ss phrase \nEND\n");
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(run_task(feed_and_collect("cat; echo END", SecretString(""), &r)), "\nEND\n");
  EXPECT_TRUE(r.ok());
  EXPECT_TRUE(run_task(bool_form(SecretString("x"))));
}

TEST(WritePassword, AClosedInputIsReportedWithTheStep) {
  // The phrase and its line feed are written as two steps, and the message names the one that
  // failed. Here it is the first step.
  auto r = run_task(write_to_exited_child(SecretString("secret")));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "failed to write passphrase to child stdin: Broken pipe");
  auto e = run_task(write_to_exited_child(SecretString("")));
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error(), "failed to write passphrase newline: Broken pipe");
  // A missing stream gives an error result instead of being dereferenced.
  EXPECT_FALSE(run_task(write_password_to_stdin(nullptr, SecretString("x"))).ok());
}

// ---- the readers ----------------------------------------------------------------------------

namespace {
// Runs a script and feeds both of its streams through the readers until they end. If the spawn
// fails it returns quietly, and the empty buffer then fails the caller's checks.
Task<void> pump_child(std::string script, AppHandle app, std::shared_ptr<LogBuffer> buf) {
  SpawnOptions o;
  o.program = "sh";
  o.args = {"-c", script};
  auto child = spawn(o);
  if (!child) co_return;
  using namespace asio::experimental::awaitable_operators;
  // The && operator runs both readers at the same time and completes when both are done. One after
  // the other would stall a script that fills the pipe not being read. The child is collected only
  // after that.
  co_await (pump_log_stream((*child)->take_stdout(), app, buf, LogStream::Stdout) &&
            pump_log_stream((*child)->take_stderr(), app, buf, LogStream::Stderr));
  co_await (*child)->wait();
}
}  // namespace

TEST(LogReaders, LinesBecomeEntriesAndEvents) {
  auto events = std::make_shared<Events>();
  cnui::test::TempHome home;
  auto app = make_app(events, home.root() / "data");
  auto buf = std::make_shared<LogBuffer>();
  // CRLF, an empty line, an invalid byte, an overlong line, a coloured prefix, a last line without
  // a line feed; then one line on standard error.
  std::string script =
      "printf 'one\\r\\n\\n\\033[31m12:00:00.5 WARN\\033[0m hot\\nbad \\377 byte\\n'; "
      "head -c 9000 /dev/zero | tr '\\0' z; printf '\\nlast'; "
      "sleep 0.2; printf 'oops\\n12:00:00 ERROR e1\\n' >&2";
  run_task(pump_child(script, app, buf));

  // "last" ends only with the stream, so the two streams' entries are compared apart.
  std::vector<std::string> out, err;
  for (const auto& e : buf->entries) {
    // The entry for an empty line is the 15-byte stamp and nothing else, hence "at least" and not
    // "more than".
    ASSERT_GE(e.size(), 15u);
    EXPECT_EQ(e[0], '[');
    EXPECT_EQ(e.substr(13, 2), "] ");
    std::string body(e.substr(15));  // "[HH:MM:SS.mmm] " is 15 bytes
    (body.rfind("[stderr] ", 0) == 0 || body.rfind("[error] ", 0) == 0 ? err : out).push_back(body);
  }
  // The carriage return, the colour codes and the "12:00:00.5 WARN" prefix are gone, the byte 0xFF
  // has become U+FFFD, and the 9000-byte line is cut to 2048 bytes plus a marker. The warning has
  // no tag in the buffer; its level shows only in the event.
  EXPECT_EQ(out, (std::vector<std::string>{"one", "", "hot", "bad \ufffd byte", std::string(2048, 'z') + " [truncated]",
                                           "last"}));
  // Tags follow the recognised level first and the stream second: plain text on standard error is
  // "[stderr]", while a line marked ERROR is "[error]".
  EXPECT_EQ(err, (std::vector<std::string>{"[stderr] oops", "[error] e1"}));

  auto logs = events->named("node-log");
  // One event for each entry: six lines from standard output and two from standard error.
  ASSERT_EQ(logs.size(), 8u);
  std::vector<json> by_level;
  for (auto& l : logs) {
    EXPECT_EQ(l["timestamp"].get<std::string>().size(), 12u);
    if (l["message"] == "hot" || l["message"] == "" || l["message"] == "oops" || l["message"] == "e1")
      by_level.push_back(json{{"level", l["level"]}, {"message", l["message"]}});
  }
  // Arrival order across the two streams is not fixed. JSON objects compare key by key and "level"
  // sorts before "message", so the expected list below is in order of level.
  std::sort(by_level.begin(), by_level.end());
  EXPECT_EQ(by_level, (std::vector<json>{{{"level", "error"}, {"message", "e1"}},
                                         {{"level", "stderr"}, {"message", "oops"}},
                                         {{"level", "stdout"}, {"message", ""}},
                                         {{"level", "warn"}, {"message", "hot"}}}));
}

TEST(LogReaders, TheBufferKeepsTheNewestEntries) {
  auto events = std::make_shared<Events>();
  cnui::test::TempHome home;
  auto app = make_app(events, home.root() / "data");
  auto buf = std::make_shared<LogBuffer>();
  // 10050 lines overrun the buffer by 50, so the first entry left must read 51 and the last 10050.
  run_task(pump_child("seq 1 10050", app, buf));
  ASSERT_EQ(buf->entries.size(), LogBuffer::kMaxEntries);
  // Entries pushed out make room in order, and the storage they leave holds only the new line.
  for (std::size_t i = 0; i < buf->entries.size(); ++i)
    ASSERT_EQ(buf->entries[i].substr(15), std::to_string(51 + i)) << i;
  // The limit applies to the buffer only; lines that were pushed out have still been sent as
  // events.
  EXPECT_EQ(events->named("node-log").size(), 10050u);
}

// ---- the spawn against the stand-in node ---------------------------------------------------

namespace {

class SpawnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The spawn finds the binary, the package and the lock file through these variables, so they
    // must be set before any test body runs.
    env_ = std::make_unique<ScopedEnv>(fake_.env());
    events_ = std::make_shared<Events>();
    app_ = std::make_unique<AppHandle>(make_app(events_, fake_.data_dir() / "app"));
    state_ = std::make_shared<NodeProcessState>();
  }
  void TearDown() override {
    // Ends whatever node a test has left running, also after a failed assertion. The reaper
    // receives only the state and finds the lock file through the environment, so the fake
    // environment must still be in force.
    reap_on_exit(state_);
    env_.reset();
  }
  // The result has two layers: an error, or success with an optional pid. That is why tests check
  // r.ok() and then read the pid as **r.
  Result<std::optional<std::uint32_t>> spawn_locked(std::string pass, bool restart = false) {
    return run_task(spawn_locked_task(*app_, state_, SecretString(pass), restart));
  }
  static Task<Result<std::optional<std::uint32_t>>> spawn_locked_task(AppHandle app, NodeProcessHandle st,
                                                                      SecretString pass, bool restart) {
    // The spawn is called with the state's mutex held. The lock lives in the coroutine's frame, so
    // it is kept across every suspension of the spawn until the result is returned.
    AsyncLock l = co_await st->mutex.lock();
    co_return co_await spawn_node_into_state(app, st, std::move(pass), restart);
  }
  // Runs f on the process record under the state's lock and hands its result back by value, so
  // tests copy out the fields they want to compare. Calling it while the test itself holds the
  // lock would wait forever.
  template <class F>
  auto with_state(F f) {
    return run_task(with_state_task<F>(state_, std::move(f)));
  }
  template <class F>
  static Task<std::invoke_result_t<F, NodeProcess&>> with_state_task(NodeProcessHandle st, F f) {
    AsyncLock l = co_await st->mutex.lock();
    co_return f(st->process);
  }

  // Declared first and so destroyed last, after the handles that refer to its folders.
  FakeNodeHome fake_;
  std::unique_ptr<ScopedEnv> env_;
  std::shared_ptr<Events> events_;
  std::unique_ptr<AppHandle> app_;
  NodeProcessHandle state_;
};

}  // namespace

TEST_F(SpawnTest, StartsTheNodeWithItsEnvironmentAndThePassPhraseOnStdin) {
  // The recorded line is what the child really read, so it shows both the phrase and its line
  // feed. The final hang keeps the node alive while the state is inspected.
  fake_.scenario({{"start",
                   {{{"read_stdin_line", true}},
                    {{"record_stdin", (fake_.root() / "stdin.txt").string()}},
                    {{"out", "12:00:00 INFO started"}},
                    {{"hang", true}}}}});
  auto r = spawn_locked("correct horse battery");
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(r->has_value());
  auto run = fake_.wait_runs(1);
  ASSERT_TRUE(run);
  EXPECT_EQ((*run)["argv"], json::array({"start"}));
  EXPECT_EQ((*run)["pid"], **r);
  EXPECT_EQ((*run)["pgid"], **r);  // leader of its own group
  const json& env = (*run)["env"];
  EXPECT_EQ(env["CORVANTIS_PASSPHRASE_FROM_STDIN"], "true");
  EXPECT_EQ(env["CORVANTIS_LAUNCH_SOURCE"], "ui");
  EXPECT_EQ(env["NODE_ENV"], "production");
  EXPECT_EQ(env["AGENT_BRAIN_PATH"], (fake_.data_dir() / "app" / "agent-brain.json").string());
  // The test never creates this folder itself, yet it must exist by the time the node has run.
  EXPECT_TRUE(std::filesystem::is_directory(fake_.data_dir() / "app"));
  // The child's nonce must equal the one kept in the state, compared further down. A restart cue
  // quotes it back, as the scenarios of later tests do.
  std::string nonce = env["CORVANTIS_SELF_UPDATE_NONCE"];
  EXPECT_EQ(nonce.size(), 32u);
  EXPECT_TRUE(
      wait_until([&] { return cnui::test::slurp(fake_.root() / "stdin.txt") == "correct horse battery\n"; }, 10s));
  ASSERT_TRUE(events_->wait_count("node-log", 1, 10s));
  // The time and level in front of the text have been parsed off, just as in the reader tests.
  EXPECT_EQ(events_->named("node-log")[0]["message"], "started");

  // The fields are copied out under the lock as one tuple, so they belong to the same moment. The
  // generation starts at 0 and the first spawn makes it 1.
  auto [gen, nonce_kept, held] =
      with_state([](NodeProcess& p) { return std::make_tuple(p.generation, p.self_update_nonce, bool(p.child)); });
  EXPECT_EQ(gen, 1u);
  EXPECT_EQ(nonce_kept, nonce);
  EXPECT_TRUE(held);
  // Not a restart: no restart event.
  EXPECT_TRUE(events_->named("node-self-update-restarted").empty());
  // The pass phrase went nowhere else.
  std::string all = cnui::test::slurp(fake_.run_log());
  EXPECT_EQ(all.find("correct horse"), std::string::npos);
}

TEST_F(SpawnTest, ErrorsLeaveTheStateUntouched) {
  fake_.remove_package();
  auto r = spawn_locked("pw");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("ERR_CLI_MISSING", 0), 0u) << r.error();
  // The generation still at 0 shows that the package lookup fails before the state is changed.
  EXPECT_EQ(with_state([](NodeProcess& p) { return p.generation; }), 0u);
}

TEST_F(SpawnTest, ANodeBinaryThatCannotStartIsReported) {
  // The file exists, so the override is accepted, but it has no execute bit. The failure therefore
  // comes from starting it: EACCES, error 13.
  auto bad = fake_.root() / "not-executable";
  { std::ofstream(bad) << "x"; }
  ScopedEnv e({"CORVANTIS_NODE_BIN=" + bad.string()});
  auto r = spawn_locked("pw");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to spawn node process: Permission denied (os error 13)");
  EXPECT_FALSE(with_state([](NodeProcess& p) { return bool(p.child); }));
}

TEST_F(SpawnTest, AnUncreatableDataFolderOnlyDropsTheBrainPath) {
  // A plain file where a parent folder is needed makes creation fail for every user, root
  // included, which a folder without write permission would not.
  auto file = fake_.root() / "blocker";
  { std::ofstream(file) << "x"; }
  // Replaces the fixture's handle before the spawn, so the spawn sees the path that cannot be
  // created.
  app_ = std::make_unique<AppHandle>(make_app(events_, file / "app"));
  fake_.scenario({{"start", {{{"hang", true}}}}});
  ::testing::internal::CaptureStderr();
  auto r = spawn_locked("pw");
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_NE(err.find("[start_node] could not create app_data_dir \"" + (file / "app").string() + "\": "),
            std::string::npos)
      << err;
  EXPECT_NE(err.find(" -- node will fall back to moduleDir-relative path\n"), std::string::npos);
  auto run = fake_.wait_runs(1);
  ASSERT_TRUE(run);
  // The variable is left out altogether rather than set to a path that does not exist, and the
  // spawn still succeeds.
  EXPECT_FALSE((*run)["env"].contains("AGENT_BRAIN_PATH"));
}

TEST_F(SpawnTest, ACueWithoutACachedPassPhraseReportsWalletLocked) {
  fake_.scenario({{"start",
                   {{{"out_env", "[SELF_UPDATE_RESTART] nonce=${CORVANTIS_SELF_UPDATE_NONCE} v1.2.3 pid=${PID}"}},
                    {{"exit", 0}}}}});
  ::testing::internal::CaptureStderr();
  // The spawn hands the phrase to the child and does not cache it in the state. That leaves the
  // cue with nothing to restart with and leads to the wallet-locked event.
  auto r = spawn_locked("pw");
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(events_->wait_count("node-self-update-restart-failed", 1, 10s));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(events_->named("node-self-update-restart-failed")[0],
            (json{{"reason", "wallet-locked"},
                  {"message", "Auto-restart blocked: wallet locked. Click Start to unlock and resume."}}));
  EXPECT_NE(err.find("[corvantis-node-ui] auto-respawn blocked: wallet locked, no cached password\n"),
            std::string::npos);
  // Both parts are needed for a later start: the child handle has been given up and the restart
  // request is not left pending.
  EXPECT_FALSE(with_state([](NodeProcess& p) { return bool(p.child) || p.restart_requested; }));
  // Still one run: the blocked restart must not have started a second node.
  EXPECT_EQ(fake_.runs().size(), 1u);
  // The released child is collected: no zombie of ours.
  EXPECT_TRUE(wait_until([&] { return !cnui::test::proc_state(static_cast<pid_t>(**r)); }, 10s));
}

TEST_F(SpawnTest, ARespawnThatCannotFindTheProgramReportsSpawnFailed) {
  // The pause between "waiting" and the cue leaves the test time to store a phrase and remove the
  // package before the restart is attempted.
  fake_.scenario({{"start",
                   {{{"read_stdin_line", true}},
                    {{"write_lock", {{"source", "ui"}}}},
                    {{"out", "waiting"}},
                    {{"sleep", 300}},
                    {{"out_env", "[SELF_UPDATE_RESTART] nonce=${CORVANTIS_SELF_UPDATE_NONCE} v2.0.0 pid=${PID}"}},
                    {{"exit", 0}}}}});
  auto r = spawn_locked("pw");
  ASSERT_TRUE(r.ok()) << r.error();
  with_state([](NodeProcess& p) {
    // Stored by hand because the spawn does not do it; without it the cue would end in
    // wallet-locked and never reach the package lookup.
    p.cached_password = SecretString("pw");
    return 0;
  });
  ASSERT_TRUE(events_->wait_count("node-log", 1, 10s));  // loaded and running
  fake_.remove_package();
  ASSERT_TRUE(events_->wait_count("node-self-update-restart-failed", 1, 15s));
  auto ev = events_->named("node-self-update-restart-failed")[0];
  EXPECT_EQ(ev["reason"], "spawn-failed");
  EXPECT_EQ(ev["message"].get<std::string>().rfind("ERR_CLI_MISSING", 0), 0u);
  auto [held, cached] =
      with_state([](NodeProcess& p) { return std::make_pair(bool(p.child), bool(p.cached_password)); });
  EXPECT_FALSE(held);
  EXPECT_TRUE(cached);  // kept for a later Start
}

TEST_F(SpawnTest, ARestartSpawnAnnouncesItsPid) {
  fake_.scenario({{"start", {{{"hang", true}}}}});
  // The flag alone makes the difference: the same spawn without it sends no such event.
  auto r = spawn_locked("pw", true);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(events_->wait_count("node-self-update-restarted", 1, 5s));
  EXPECT_EQ(events_->named("node-self-update-restarted")[0], (json{{"pid", **r}}));
}

// ---- exit reaping and stop through the library ---------------------------------------------

namespace {

// The reaper blocks the calling thread until it is done, so its whole output falls between the
// start and the end of the capture.
std::string reap_capturing(const NodeProcessHandle& st) {
  ::testing::internal::CaptureStderr();
  reap_on_exit(st);
  return ::testing::internal::GetCapturedStderr();
}

// The reaper's diagnostics and how long it blocked.
std::pair<std::string, std::chrono::steady_clock::duration> reap_timed(const NodeProcessHandle& st) {
  auto t0 = std::chrono::steady_clock::now();
  std::string err = reap_capturing(st);
  return {err, std::chrono::steady_clock::now() - t0};
}

std::string exited_cleanly_line(pid_t pid) {
  return "[corvantis-node-ui] reap_on_exit: pid=" + std::to_string(pid) + " exited cleanly\n";
}

// The source is "cli" although the tests start their nodes as "ui", so releasing such a lock
// depends on the pid in it and not on who is said to have written it.
json lock_json(std::uint64_t pid) { return {{"pid", pid}, {"startedAt", "2026-01-01T00:00:00Z"}, {"source", "cli"}}; }

}  // namespace

TEST_F(SpawnTest, ReapingANodeThatEndsOnSigtermIsClean) {
  fake_.scenario({{"start", {{{"out", "up"}}, {{"hang", true}}}}});
  auto r = spawn_locked("secret-pass");
  ASSERT_TRUE(r.ok()) << r.error();
  with_state([](NodeProcess& p) {
    p.cached_password = SecretString("secret-pass");
    return 0;
  });
  // Waits for "up" so that the signal reaches a node that is already running its scenario.
  ASSERT_TRUE(events_->wait_count("node-log", 1, 10s));
  pid_t pid = static_cast<pid_t>(**r);
  // A lock naming our node that the node will not remove itself.
  { std::ofstream(fake_.lock_file()) << lock_json(static_cast<std::uint64_t>(pid)).dump(); }

  auto [err, took] = reap_timed(state_);
  EXPECT_NE(err.find(exited_cleanly_line(pid)), std::string::npos) << err;
  EXPECT_NE(err.find("[corvantis-node-ui] released lock at "), std::string::npos) << err;
  EXPECT_EQ(err.find("killed child"), std::string::npos);
  // Well below the reaper's budget of about two seconds, so it must have noticed the exit while
  // polling and not sat out the full time.
  EXPECT_LT(took, 1500ms);
  EXPECT_FALSE(std::filesystem::exists(fake_.lock_file()));
  EXPECT_FALSE(cnui::test::proc_state(pid));  // collected before the reaper returned: no zombie
  EXPECT_TRUE(cnui::test::group_gone(pid));
  auto [gen, cached, nonce, held] = with_state([](NodeProcess& p) {
    return std::make_tuple(p.generation, p.cached_password.has_value(), p.self_update_nonce, bool(p.child));
  });
  // The spawn made it 1 and the reaper raised it once more. The phrase and the nonce are cleared
  // in the same pass, so a late cue finds nothing to restart with.
  EXPECT_EQ(gen, 2u);
  EXPECT_FALSE(cached);
  EXPECT_EQ(nonce, "");
  EXPECT_FALSE(held);
  // The second run of the exit hook finds nothing.
  EXPECT_EQ(reap_capturing(state_), "");
}

TEST_F(SpawnTest, ReapingANodeThatIgnoresSigtermKillsItsGroupAfterThePolls) {
  // The grandchild belongs to the node's group, so it tells a kill of the whole group from a kill
  // of the node alone.
  fake_.scenario({{"start",
                   {{{"ignore_sigterm", true}},
                    {{"grandchild", (fake_.root() / "gc.pid").string()}},
                    {{"out", "up"}},
                    {{"hang", true}}}}});
  auto r = spawn_locked("pw");
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(events_->wait_count("node-log", 1, 10s));
  pid_t pid = static_cast<pid_t>(**r);
  auto [err, took] = reap_timed(state_);
  EXPECT_NE(err.find("[corvantis-node-ui] reap_on_exit: killed child pid=Some(" + std::to_string(pid) + ")\n"),
            std::string::npos)
      << err;
  // The lower bound shows that the full polling time was granted before SIGKILL, the upper one
  // that nothing waited much longer after it.
  EXPECT_GE(took, 1900ms);
  EXPECT_LT(took, 4000ms);
  EXPECT_TRUE(cnui::test::group_gone(pid)) << cnui::test::describe_group(pid);
  EXPECT_FALSE(cnui::test::proc_state(pid));
}

// A worker of the node's group that needs time after SIGTERM keeps the rest of the reaper's budget
// once the leader has gone; only one that outlasts the budget is killed.
TEST_F(SpawnTest, ReapingGivesTheGroupsWorkersTheWholeBudget) {
  // One worker per case: how long it needs after SIGTERM, whether it gets to finish, and the
  // bounds on the reaper's time.
  struct Case {
    int worker_ms;
    bool clean;
    std::chrono::milliseconds at_least, below;
  };
  // A worker that needs 1000 ms finishes within the budget, and the reaper returns before 1800 ms.
  // One that needs 5000 ms outlasts it and is killed, so the reaper returns after roughly two
  // seconds and not five.
  for (const Case& c : {Case{1000, true, 900ms, 1800ms}, Case{5000, false, 1900ms, 4000ms}}) {
    SCOPED_TRACE(c.worker_ms);
    // The duration is part of both names, so files left by the first round cannot satisfy the
    // checks of the second.
    auto worker_pid = fake_.root() / ("worker-" + std::to_string(c.worker_ms) + ".pid");
    auto done = fake_.root() / ("worker-" + std::to_string(c.worker_ms) + ".done");
    fake_.scenario({{"start",
                     {{{"write_lock", {{"source", "ui"}}}},
                      {{"slow_worker", {{"pid", worker_pid.string()}, {"done", done.string()}, {"ms", c.worker_ms}}}},
                      {{"out", "up"}},
                      {{"hang", true}}}}});
    auto r = spawn_locked("pw");
    ASSERT_TRUE(r.ok()) << r.error();
    pid_t pid = static_cast<pid_t>(**r);
    // The file can exist before its content is written, so the size is checked too. The worker
    // must be running before the reaper sends its signal.
    ASSERT_TRUE(wait_until(
        [&] { return std::filesystem::exists(worker_pid) && std::filesystem::file_size(worker_pid) > 0; }, 10s));
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(fake_.lock_file()); }, 10s));

    auto [err, took] = reap_timed(state_);
    // Holds in both cases: the line is about the leader, which ends on SIGTERM, and says nothing
    // about a worker killed later.
    EXPECT_NE(err.find(exited_cleanly_line(pid)), std::string::npos) << err;
    EXPECT_EQ(err.find("killed child"), std::string::npos) << err;
    // The worker writes this file as it finishes, so its absence in the second case shows that the
    // worker was cut short.
    EXPECT_EQ(std::filesystem::exists(done), c.clean);
    if (c.clean) {
      EXPECT_EQ(cnui::test::slurp(done), "clean");
    }
    EXPECT_GE(took, c.at_least);
    EXPECT_LT(took, c.below);
    EXPECT_TRUE(cnui::test::group_gone(pid)) << cnui::test::describe_group(pid);
    EXPECT_FALSE(std::filesystem::exists(fake_.lock_file()));
  }
}

TEST_F(SpawnTest, ReapingUnderContentionSignalsTheLockFilesPidOnly) {
  // Another process named by the lock file; the state is held by someone else.
  SpawnOptions o;
  // Started without a group of its own, so the sleeper leads none and only a signal to its very
  // pid can end it.
  o.program = "sleep";
  o.args = {"30"};
  o.out = o.err = Stdio::Null;
  auto other = spawn(o);
  ASSERT_TRUE(other.ok());
  { std::ofstream(fake_.lock_file()) << lock_json((*other)->pid()).dump(); }
  // The test holds the state itself, so the reaper cannot get it and has to take the pid from the
  // lock file.
  AsyncLock held = state_->mutex.try_lock();
  ASSERT_TRUE(held.owns());
  std::string err = reap_capturing(state_);
  EXPECT_EQ(err, "[corvantis-node-ui] reap_on_exit: lock contention, fell back to PID-only kill\n");
  // SIGTERM and not SIGKILL: this fallback asks the process to end and does not wait for it.
  auto st = run_task((*other)->wait());
  EXPECT_EQ(st.signal.value_or(0), SIGTERM);

  // pid 0, a bad file, or no file: only the line.
  for (std::string text : {lock_json(0).dump(), std::string("not json"), std::string()}) {
    if (text.empty()) std::filesystem::remove(fake_.lock_file());
    else std::ofstream(fake_.lock_file()) << text;
    EXPECT_EQ(reap_capturing(state_),
              "[corvantis-node-ui] reap_on_exit: lock contention, fell back to PID-only kill\n");
  }
  // Must come before with_state, which waits for the same lock.
  held.release();
  EXPECT_EQ(with_state([](NodeProcess& p) { return p.generation; }), 0u);  // untouched
}

namespace {
// Reduces the result to a value that is easy to carry through a future: nothing on error,
// otherwise the JSON that stop_node returned.
Task<std::optional<json>> stop_task(NodeProcessHandle st) {
  auto r = co_await stop_node(st);
  if (!r) co_return std::nullopt;
  co_return *r;
}
}  // namespace

TEST_F(SpawnTest, ReapingWhileStopWaitsFallsBackAndStopStillSucceeds) {
  fake_.scenario({{"start", {{{"write_lock", {{"source", "ui"}}}}, {{"out", "up"}}, {{"hang", true}}}}});
  auto r = spawn_locked("pw");
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(events_->wait_count("node-log", 1, 10s));
  // The reaper's fallback takes the pid from this file, so the file has to be there before the
  // reaper runs.
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(fake_.lock_file()); }, 5s));
  // Runs on the runtime's own threads, leaving the test thread free to call the blocking reaper
  // while the stop is still in progress.
  auto stopping = asio::co_spawn(Runtime::get().io(), stop_task(state_), asio::use_future);
  std::this_thread::sleep_for(150ms);  // stop_node now waits its 500 ms holding the state
  std::string err = reap_capturing(state_);
  EXPECT_EQ(err, "[corvantis-node-ui] reap_on_exit: lock contention, fell back to PID-only kill\n");
  // Blocks until the stop has finished. The signal from the reaper may end the node early, and the
  // stop must still report success.
  auto stopped = stopping.get();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(*stopped, json(true));
  EXPECT_TRUE(cnui::test::group_gone(static_cast<pid_t>(**r)));
}

TEST_F(SpawnTest, StopWithoutANodeStillClearsTheState) {
  // Sets the fields that a node would have left behind, although no child is held.
  with_state([](NodeProcess& p) {
    p.cached_password = SecretString("pw");
    p.restart_requested = true;
    p.self_update_nonce = "abc";
    return 0;
  });
  auto r = run_task(stop_node(state_));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "No node running");
  auto [gen, cached, restart, nonce] = with_state([](NodeProcess& p) {
    return std::make_tuple(p.generation, p.cached_password.has_value(), p.restart_requested, p.self_update_nonce);
  });
  // The generation rises from 0 to 1 even though the stop reports an error, so clearing the state
  // does not depend on there being a node to end.
  EXPECT_EQ(gen, 1u);
  EXPECT_FALSE(cached);
  EXPECT_FALSE(restart);
  EXPECT_EQ(nonce, "");
}
