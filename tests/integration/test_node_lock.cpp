/*
 * Tests how the node's lock file is read, judged and released, both in-process and through the
 * bridge. The fixture tests call the C++ routines directly on a temporary home set through the
 * environment, while the command tests send requests to a separate bridge process. A case usually
 * writes a lock naming a chosen pid, makes the call, then checks the answer, the file and the fate
 * of the process. Those processes are mostly real children of the test, so it can see which signal
 * ended them, and it must collect them itself.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "bridge_client.hpp"
#include "commands/commands.hpp"
#include "commands/node_lock.hpp"
#include "core_support.hpp"
#include "samples.hpp"
#include "task_runner.hpp"
#include "test_env.hpp"

using namespace cnui::test;
namespace c = cnui::commands;
using json = nlohmann::ordered_json;

namespace {

// The pid is 64 bits wide so that values beyond a real process id can be written. The member order
// is fixed by ordered_json.
std::string lock_text(std::uint64_t pid, const std::string& started = "2026-01-01T00:00:00Z",
                      const std::string& source = "cli") {
  return json{{"pid", pid}, {"startedAt", started}, {"source", source}}.dump();
}

// Exit statuses of a child of this test that the code under test signalled.
int wait_signal(pid_t pid) {
  // Works only for a direct child that nobody has collected yet, and blocks until that child ends.
  int st = 0;
  ::waitpid(pid, &st, 0);
  // A normal exit gives -1, which equals no signal number, so comparing with SIGTERM or SIGKILL
  // then fails clearly.
  return WIFSIGNALED(st) ? WTERMSIG(st) : -1;
}

// A process that ignores SIGTERM (ready once it has said so).
pid_t start_term_ignorer(const fs::path& ready) {
  // The script creates the ready file after it has set SIGTERM to be ignored. Returning sooner
  // would let an early SIGTERM kill the interpreter while it starts. The caller ends the process
  // with SIGKILL or has the code under test do so.
  pid_t pid = start_process({"/usr/bin/python3", "-c",
                             "import signal,time,sys\nsignal.signal(signal.SIGTERM, signal.SIG_IGN)\n"
                             "open(sys.argv[1],'w').close()\ntime.sleep(120)\n",
                             ready.string()});
  wait_for_path(ready, std::chrono::seconds(20));
  return pid;
}

// True also for a zombie, so it can be used before the child has been collected.
bool gone(pid_t pid) { return !c::pid_alive(static_cast<std::uint32_t>(pid)); }

// Members are built in order and destroyed in reverse: lock is computed from tmp, so tmp must stay
// before it, and env is destroyed while the temporary home still exists.
struct LockRoutines : ::testing::Test {
  TempHome tmp;
  EnvGuard env;
  fs::path lock = tmp.corvantis() / "node.lock";
  void SetUp() override { env.set("CORVANTIS_HOME", tmp.corvantis().string()); }
};

}  // namespace

TEST(LockRecord, Liveness) {
  EXPECT_TRUE(c::pid_alive(static_cast<std::uint32_t>(::getpid())));
  EXPECT_TRUE(c::pid_alive(1)) << "pid 1 is alive and not ours";
  // As a signed pid_t, 2147483648 turns negative and 4294967295 becomes -1. With 0 or a negative
  // value kill addresses groups or all processes, so such numbers must be turned down before any
  // probe.
  for (std::uint32_t never : {0u, 2147483648u, 4294967295u}) EXPECT_FALSE(c::pid_alive(never)) << never;
  EXPECT_FALSE(c::pid_alive(static_cast<std::uint32_t>(dead_pid())));
  // A process that has ended but was not reaped yet holds nothing any more.
  pid_t zombie = start_process({"/bin/true"});
  // Waits at most 200 times 10 ms, about two seconds, for the process to end, without collecting
  // it.
  for (int i = 0; i < 200 && !gone(zombie); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Signal 0 still succeeds on a zombie, so liveness cannot rest on kill alone. The check has to
  // come before the waitpid below, which removes the entry.
  EXPECT_FALSE(c::pid_alive(static_cast<std::uint32_t>(zombie)));
  ::waitpid(zombie, nullptr, 0);
  Sleeper s;
  EXPECT_TRUE(c::pid_alive(static_cast<std::uint32_t>(s.pid())));
}

TEST_F(LockRoutines, ReadExternalLockReportsOnlyALiveForeignNode) {
  Sleeper live;
  const auto p = static_cast<std::uint32_t>(live.pid());
  EXPECT_EQ(c::lock_path(), lock);
  EXPECT_FALSE(c::read_external_lock(std::nullopt)) << "no file";

  write_file(lock, lock_text(p, "2026-02-03T04:05:06Z", "UI"));
  auto info = c::read_external_lock(std::nullopt);
  ASSERT_TRUE(info);
  // The source is passed on as written, "UI" included, and the exact text also fixes the order of
  // the keys.
  EXPECT_EQ(c::to_json(*info).dump(), R"({"external":true,"pid":)" + std::to_string(p) +
                                          R"(,"source":"UI","started_at":"2026-02-03T04:05:06Z"})");
  // Only an equal pid marks the lock as our own; having some other node of ours does not hide it.
  EXPECT_TRUE(c::read_external_lock(p + 1));
  EXPECT_FALSE(c::read_external_lock(p)) << "our own node";

  // The last text names pid twice, first p and then 1. Both are alive, so taking either value
  // would report a node; an empty result shows that the duplicate key makes the record invalid.
  for (std::string text :
       {lock_text(0), lock_text(4294967295u), lock_text(2147483648u), lock_text(static_cast<std::uint32_t>(dead_pid())),
        std::string("{broken"), R"({"pid":)" + std::to_string(p) + R"(,"pid":1,"startedAt":"x","source":"cli"})"}) {
    write_file(lock, text);
    EXPECT_FALSE(c::read_external_lock(std::nullopt)) << text;
    EXPECT_EQ(read_file_if_any(lock), text) << "reading never changes the file";
  }
}

TEST_F(LockRoutines, CleanupRemovesOnlyOurOwnLock) {
  write_file(lock, lock_text(4242));
  // The file names 4242. Neither having no node of our own nor owning 4243 gives the right to
  // delete it.
  for (std::optional<std::uint32_t> other : {std::optional<std::uint32_t>{}, std::optional<std::uint32_t>{4243u}}) {
    ::testing::internal::CaptureStderr();
    c::cleanup_lock_if_ours(other);
    // The release message goes with an actual removal, so a lock left in place must produce no
    // output.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(fs::exists(lock));
  }
  ::testing::internal::CaptureStderr();
  c::cleanup_lock_if_ours(4242);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[corvantis-node-ui] released lock at " + lock.string() + "\n");
  EXPECT_FALSE(fs::exists(lock));

  // A file that cannot be parsed has no provable owner, so it stays even though the caller names a
  // pid.
  write_file(lock, "{not json");
  ::testing::internal::CaptureStderr();
  c::cleanup_lock_if_ours(4242);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(read_file_if_any(lock), "{not json");
  fs::remove(lock);
  c::cleanup_lock_if_ours(4242);  // no file: nothing happens
}

TEST_F(LockRoutines, OurOwnRunningNodeIsNotReportedUntilItHasEnded) {
  auto state = std::make_shared<cnui::NodeProcessState>();
  cnui::SpawnOptions o;
  o.program = "/bin/sleep";
  o.args = {"60"};
  o.out = o.err = cnui::Stdio::Null;
  auto child = cnui::spawn(o);
  ASSERT_TRUE(child.ok()) << child.error();
  // Storing the child in the shared state is what makes its pid our own for the two commands
  // below.
  state->process.child = *child;
  const auto p = static_cast<std::uint32_t>((*child)->pid());
  write_file(lock, lock_text(p, "2026-01-01T00:00:00Z", "ui"));

  auto checked = run_task(c::check_external_lock(state));
  ASSERT_TRUE(checked.ok());
  EXPECT_EQ(*checked, json(nullptr));
  auto info = run_task(c::external_node_info(state));
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(*info, json::parse(R"({"external":false,"pid":null,"source":null,"started_at":null})"));

  (*child)->signal(SIGKILL);
  // The wait collects the process and the reset then clears our claim to it. With the claim gone,
  // the same lock is reported again, this time as a dead holder.
  run_task((*child)->wait());
  state->process.child.reset();
  checked = run_task(c::check_external_lock(state));
  ASSERT_TRUE(checked.ok());
  EXPECT_EQ((*checked)["pid"], p);
  // check_external_lock describes the record even when its process is dead, so that a stale file
  // can be shown.
  EXPECT_EQ((*checked)["isAlive"], false);
  EXPECT_EQ((*checked)["source"], "ui");
}

TEST_F(LockRoutines, AnotherUsersNodeCannotBeTerminated) {
  // Drop to another user for the call (keeping the saved id to come back): the node is ours as root.
  Sleeper root_owned;
  write_file(lock, lock_text(static_cast<std::uint32_t>(root_owned.pid())));
  // The other user must be able to enter both folders and read the lock; otherwise the call would
  // fail on the file and not on the signal.
  fs::permissions(tmp.root(), fs::perms(0755));
  fs::permissions(tmp.corvantis(), fs::perms(0755));
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  struct AsOtherUser {
    // The group is changed first, because after giving up user 0 the process could no longer do
    // it. The saved ids stay 0, which is what permits the way back.
    bool ok = ::setresgid(65534, 65534, 0) == 0 && ::setresuid(65534, 65534, 0) == 0;
    // Restores in the opposite order, user first. As a destructor it also runs when the assertion
    // inside the block returns early.
    ~AsOtherUser() {
      [[maybe_unused]] int a = ::setresuid(0, 0, 0);
      [[maybe_unused]] int b = ::setresgid(0, 0, 0);
    }
  };
  // Starts as a success, so the later check for an error can pass only if the call really replaced
  // it.
  cnui::Result<json> r = json(nullptr);
  bool alive = false;
  {
    AsOtherUser other;
    ASSERT_TRUE(other.ok);
    alive = c::pid_alive(static_cast<std::uint32_t>(root_owned.pid()));
    r = run_task(c::force_release_lock());
  }
  // The results are judged after root is back, so the checks on the file and process are not
  // limited by the other user's rights.
  EXPECT_EQ(::geteuid(), 0u);
  EXPECT_TRUE(alive) << "EPERM counts as alive";
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "Failed to terminate PID " + std::to_string(root_owned.pid()) + ": Operation not permitted (os error 1)");
  EXPECT_TRUE(fs::exists(lock));
  EXPECT_FALSE(gone(root_owned.pid()));
}

TEST(LockCommands, CheckExternalLockReportsTheFileAsIs) {
  TempHome home;
  BridgeClient b(home.env());
  fs::path lock = home.corvantis() / "node.lock";
  EXPECT_EQ(b.call("check_external_lock")["ok"], json(nullptr));
  EXPECT_EQ(b.call("external_node_info")["ok"],
            json::parse(R"({"external":false,"pid":null,"source":null,"started_at":null})"));

  Sleeper live;
  const auto p = static_cast<std::uint32_t>(live.pid());
  struct Case {
    std::string source, reported;
  };
  // The two commands differ: check_external_lock accepts only "cli" and "ui" in exact case and
  // turns the rest into "unknown", while external_node_info returns the source unchanged.
  for (const auto& cs :
       std::vector<Case>{{"cli", "cli"}, {"ui", "ui"}, {"UI", "unknown"}, {"", "unknown"}, {"daemon", "unknown"}}) {
    // 90.5 seconds ago must count as at least 90 whole seconds. The upper bound of 92 leaves room
    // for a slow call.
    std::string started = rfc3339_ago(std::chrono::milliseconds(90500));
    write_file(lock, lock_text(p, started, cs.source));
    json a = b.call("check_external_lock")["ok"];
    EXPECT_EQ(a["pid"], p);
    EXPECT_EQ(a["source"], cs.reported);
    EXPECT_EQ(a["startedAt"], started);
    EXPECT_GE(a["ageSeconds"].get<std::uint64_t>(), 90u);
    EXPECT_LE(a["ageSeconds"].get<std::uint64_t>(), 92u);
    EXPECT_EQ(a["isAlive"], true);
    json info = b.call("external_node_info")["ok"];
    EXPECT_EQ(info, (json{{"external", true}, {"pid", p}, {"source", cs.source}, {"started_at", started}}));
  }
  // Dead or impossible pids are reported, not alive; the page offers to clean them.
  for (std::uint32_t pid : {0u, 4294967295u, static_cast<std::uint32_t>(dead_pid())}) {
    // A start time that cannot be parsed is echoed back and gives an age of 0; it does not void
    // the record.
    write_file(lock, lock_text(pid, "not a time"));
    json a = b.call("check_external_lock")["ok"];
    EXPECT_EQ(
        a, (json{{"pid", pid}, {"source", "cli"}, {"startedAt", "not a time"}, {"ageSeconds", 0}, {"isAlive", false}}));
    EXPECT_EQ(b.call("external_node_info")["ok"]["external"], false);
  }
  // Minus one hour ago lies an hour in the future. The age must stop at 0, since a negative
  // difference in an unsigned field would become huge.
  write_file(lock, lock_text(1, rfc3339_ago(std::chrono::hours(-1))));
  json a = b.call("check_external_lock")["ok"];
  EXPECT_EQ(a["isAlive"], true);
  EXPECT_EQ(a["ageSeconds"], 0);
  // Bad files are no lock, and stay as they are.
  for (std::string bad : {std::string("garbage"), std::string(R"({"pid":-3,"startedAt":"x","source":"cli"})")}) {
    write_file(lock, bad);
    EXPECT_EQ(b.call("check_external_lock")["ok"], json(nullptr));
    EXPECT_EQ(read_file_if_any(lock), bad);
  }
  fs::remove(lock);
  fs::create_directories(lock);  // a folder in its place cannot be read
  EXPECT_EQ(b.call("check_external_lock")["ok"], json(nullptr));
  fs::remove(lock);
  ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);  // nor does a pipe with no writer hang anything
  EXPECT_EQ(b.call("check_external_lock")["ok"], json(nullptr));
  EXPECT_EQ(b.call("external_node_info")["ok"]["external"], false);
  // The pipe yields no valid record, so it counts as corrupt, whereas a folder in the same place
  // gives a read error.
  EXPECT_EQ(b.call("force_release_lock")["error"].get<std::string>().rfind("Lock file is corrupt: ", 0), 0u);
}

TEST(LockCommands, ForceReleaseWithoutAProcessToSignal) {
  TempHome home;
  BridgeClient b(home.env());
  fs::path lock = home.corvantis() / "node.lock";
  EXPECT_EQ(b.call("force_release_lock")["ok"], json(nullptr)) << "no file";

  write_file(lock, "not json");
  json a = b.call("force_release_lock");
  ASSERT_TRUE(a.contains("error"));
  EXPECT_EQ(a["error"].get<std::string>().rfind("Lock file is corrupt: ", 0), 0u) << a;
  EXPECT_EQ(read_file_if_any(lock), "not json");

  // None of these names a process that may be signalled, so the release just deletes the file.
  // 4294967295 would be -1 as a pid_t and, passed to kill, would reach far more than one process.
  for (std::uint32_t pid : {0u, 4294967295u, static_cast<std::uint32_t>(dead_pid())}) {
    write_file(lock, lock_text(pid));
    EXPECT_EQ(b.call("force_release_lock")["ok"], json(nullptr)) << pid;
    EXPECT_FALSE(fs::exists(lock)) << pid;
  }

  // Read errors: a folder in the file's place.
  fs::create_directories(lock);
  a = b.call("force_release_lock");
  // Here the read error is passed to the user, while check_external_lock answers null for the same
  // folder.
  EXPECT_EQ(a["error"], "Failed to read lock file: Is a directory (os error 21)");
}

TEST(LockCommands, ForceReleaseTerminatesTheNodeThatExitsOnSigterm) {
  TempHome home;
  BridgeClient b(home.env());
  fs::path lock = home.corvantis() / "node.lock";
  pid_t node = start_process({"/bin/sleep", "60"});
  write_file(lock, lock_text(static_cast<std::uint32_t>(node)));
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(b.call("force_release_lock")["ok"], json(nullptr));
  // The node is this test's child and is not collected until wait_signal, so it stays a zombie
  // meanwhile. The release must count that as ended, or it would wait out the full five seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  EXPECT_FALSE(fs::exists(lock));
  EXPECT_EQ(wait_signal(node), SIGTERM) << "no SIGKILL for a node that ends on SIGTERM";
}

TEST(LockCommands, ForceReleaseRaces) {
  // Four homes at once, each with a node that ignores SIGTERM; what happens to the file during
  // the five seconds decides the answer.
  struct Scenario {
    TempHome home;
    std::unique_ptr<BridgeClient> bridge;
    pid_t node = -1;
    int id = 0;
    fs::path lock() const { return home.corvantis() / "node.lock"; }
  };
  std::vector<std::unique_ptr<Scenario>> s;
  for (int i = 0; i < 4; ++i) {
    auto sc = std::make_unique<Scenario>();
    sc->bridge = std::make_unique<BridgeClient>(sc->home.env());
    sc->node = start_term_ignorer(sc->home.root() / "ready");
    write_file(sc->lock(), lock_text(static_cast<std::uint32_t>(sc->node), "2026-05-05T05:05:05Z"));
    s.push_back(std::move(sc));
  }
  // All four requests are sent before any answer is read, so the five-second waits overlap instead
  // of adding up.
  for (auto& sc : s) sc->id = sc->bridge->send("force_release_lock");
  // One second puts the edits below after the first SIGTERM but well before the deadline, when the
  // file is looked at again.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  Sleeper newcomer;
  const std::string first1 = std::to_string(s[1]->node);
  // Both the pid and the start time change, as they would if another node had taken over the lock.
  write_file(s[1]->lock(), lock_text(static_cast<std::uint32_t>(newcomer.pid()), "2026-06-06T06:06:06Z"));
  write_file(s[2]->lock(), "{half written");
  fs::remove(s[3]->lock());

  // 0: still the owner at the deadline: SIGKILL, then the file goes.
  EXPECT_EQ(s[0]->bridge->answer(s[0]->id)["ok"], json(nullptr));
  EXPECT_FALSE(fs::exists(s[0]->lock()));
  // This also collects the first node, which is why the clean-up loop at the end starts at index
  // 1.
  EXPECT_EQ(wait_signal(s[0]->node), SIGKILL);
  // 1: the file changed hands: nobody is killed.
  EXPECT_EQ(s[1]->bridge->answer(s[1]->id)["error"],
            "Lock file changed during termination (PID " + first1 +
                " / startedAt 2026-05-05T05:05:05Z no longer the owner); aborting to avoid killing an unrelated "
                "process.");
  EXPECT_TRUE(fs::exists(s[1]->lock()));
  EXPECT_FALSE(gone(newcomer.pid()));
  // The old node has ignored SIGTERM and is still running. Once the lock names someone else, it
  // must not be killed either.
  EXPECT_FALSE(gone(s[1]->node));
  // 2: the file became unreadable.
  json a = s[2]->bridge->answer(s[2]->id);
  EXPECT_EQ(a["error"].get<std::string>().rfind("Lock file became unreadable mid-release: ", 0), 0u) << a;
  EXPECT_EQ(read_file_if_any(s[2]->lock()), "{half written");
  EXPECT_FALSE(gone(s[2]->node));
  // 3: the file vanished: nothing more is sent.
  EXPECT_EQ(s[3]->bridge->answer(s[3]->id)["ok"], json(nullptr));
  EXPECT_FALSE(gone(s[3]->node));
  // The three remaining nodes ignore SIGTERM, so only SIGKILL ends them before their own
  // 120-second sleep runs out.
  for (int i = 1; i < 4; ++i) {
    ::kill(s[i]->node, SIGKILL);
    ::waitpid(s[i]->node, nullptr, 0);
  }
}
