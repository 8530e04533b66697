// The node commands through the headless bridge against the stand-in node, judged by what the
// operating system reports about the node's processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <fstream>

#include "bridge_client.hpp"
#include "supervision_fixture.hpp"

using cnui::test::BridgeClient;
using cnui::test::FakeNodeHome;
using cnui::test::group_gone;
using cnui::test::proc_state;
using cnui::test::wait_until;
using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

// The spaces, ampersand and double quotes have to pass through the JSON request and the node's
// standard input unchanged. Tests compare what the node recorded with this value plus one newline.
const std::string kPass = "tr0ub4dor & 3 \"quoted\"";

// Builds the whole expected answer, so an extra or absent key also fails a comparison.
// ordered_json compares members in order, which makes the sequence used here (running, the six
// nulls, then pid) part of what is expected.
json node_status(std::optional<std::uint32_t> pid) {
  json j = json::object();
  j["running"] = pid.has_value();
  for (const char* k : {"peer_id", "tier", "wallet", "balance_sol", "balance_vyr", "staked_vyr"}) j[k] = nullptr;
  j["pid"] = pid ? json(*pid) : json(nullptr);
  return j;
}

// A node that reads its pass phrase, records it, takes the lock, starts a grandchild in its group,
// logs on both streams and runs until stopped.
json running_node(const FakeNodeHome& f) {
  // The lock and the grandchild come before the output, so a test that has seen a log line knows
  // those steps were reached. The final hang keeps the process alive until something stops it.
  return {{"start",
           {{{"read_stdin_line", true}},
            {{"record_stdin", (f.root() / "stdin.txt").string()}},
            {{"write_lock", {{"source", "ui"}}}},
            {{"grandchild", (f.root() / "grandchild.pid").string()}},
            {{"out", "\x1b[32m12:00:00.001 INFO\x1b[0m  node up"}},
            {{"err", "warning on stderr"}},
            {{"hang", true}}}}};
}

// Empty text gives 0 instead of an exception, whereas text that is not a number makes stol throw.
// Callers wait for the file to exist before they read it.
pid_t read_pid_file(const std::filesystem::path& p) {
  std::string s = cnui::test::slurp(p);
  return s.empty() ? 0 : static_cast<pid_t>(std::stol(s));
}

// Throws instead of using ASSERT_TRUE, because GoogleTest's fatal assertions need a function that
// returns void. An uncaught exception still fails the running test, and the message carries the
// bridge's full answer.
std::uint32_t start_ok(BridgeClient& b, const std::string& pass = kPass) {
  json a = b.call("start_node", {{"password", pass}});
  if (!a.contains("ok")) throw std::runtime_error("start_node failed: " + a.dump());
  return a["ok"]["pid"].get<std::uint32_t>();
}

// Another process that stays alive while the test runs; reaped by the test.
struct Sleeper {
  pid_t pid = -1;
  Sleeper() {
    pid = fork();
    if (pid == 0) {
      execlp("sleep", "sleep", "60", nullptr);
      // Reached only if execlp fails. _exit leaves without running the exit handlers and stream
      // flushes that the child inherited from the test process.
      _exit(127);
    }
  }
  ~Sleeper() {
    // SIGKILL cannot be ignored, so the blocking waitpid that follows returns soon. That wait also
    // removes the zombie the child would otherwise leave behind.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
};

// Puts a lock on disk as if another process had taken it. The folder is created first because
// ofstream does not make missing directories.
void write_lock(const FakeNodeHome& f, std::uint64_t pid, const std::string& source) {
  std::filesystem::create_directories(f.lock_file().parent_path());
  // The stream is a temporary that closes at the end of this statement, so the text is in the file
  // before the caller's next bridge request.
  std::ofstream(f.lock_file()) << json{{"pid", pid}, {"startedAt", "2026-01-01T00:00:00Z"}, {"source", source}}.dump();
}

}  // namespace

TEST(NodeControl, StartStatusLogsStop) {
  FakeNodeHome f;
  f.scenario(running_node(f));
  BridgeClient b(f.env());

  // Before the first start the log is an empty array, not null or an error.
  EXPECT_EQ(b.call("get_node_logs")["ok"], json::array());
  EXPECT_EQ(b.call("node_status")["ok"], node_status(std::nullopt));

  json started = b.call("start_node", {{"password", kPass}});
  ASSERT_TRUE(started.contains("ok")) << started.dump();
  auto pid = started["ok"]["pid"].get<std::uint32_t>();
  EXPECT_EQ(started["ok"], node_status(pid));
  auto run = f.wait_runs(1);
  ASSERT_TRUE(run);
  EXPECT_EQ((*run)["pid"], pid);
  // The node leads its own process group, since pid and group id are equal. That is why the pid
  // can later be handed to group_gone to cover the grandchild as well.
  EXPECT_EQ((*run)["pgid"], pid);

  // Pass phrase on standard input only.
  ASSERT_TRUE(wait_until([&] { return cnui::test::slurp(f.root() / "stdin.txt") == kPass + "\n"; }, 10s));
  // A distinctive piece of the phrase is searched for rather than the whole, so a quoted or
  // escaped copy would be found too. The same search covers the command line and the environment
  // below.
  EXPECT_EQ(cnui::test::slurp(f.run_log()).find("tr0ub4dor"), std::string::npos);
  EXPECT_EQ(cnui::test::slurp("/proc/" + std::to_string(pid) + "/cmdline").find("tr0ub4dor"), std::string::npos);
  EXPECT_EQ(cnui::test::slurp("/proc/" + std::to_string(pid) + "/environ").find("tr0ub4dor"), std::string::npos);

  // Log lines as events and as entries.
  std::vector<json> evs;
  for (int i = 0; i < 2; ++i) {
    auto ev = b.wait_event("node-log", 10s);
    ASSERT_TRUE(ev);
    // Only level and message are kept, so nothing else an event carries can disturb the
    // comparison.
    evs.push_back(json{{"level", (*ev)["level"]}, {"message", (*ev)["message"]}});
  }
  std::sort(evs.begin(), evs.end());  // the two streams race
  // After sorting, "info" comes before "stderr" because the level is the first member compared.
  // The expected message "node up" has lost the colour codes, the time and the INFO word that the
  // node printed.
  EXPECT_EQ(evs, (std::vector<json>{{{"level", "info"}, {"message", "node up"}},
                                    {{"level", "stderr"}, {"message", "warning on stderr"}}}));
  json logs = b.call("get_node_logs")["ok"];
  ASSERT_EQ(logs.size(), 2u) << logs.dump();
  std::vector<std::string> bodies;
  // Entries are compared without their first 15 characters. An entry shorter than that would make
  // substr throw.
  for (auto& l : logs) bodies.push_back(l.get<std::string>().substr(15));
  std::sort(bodies.begin(), bodies.end());
  // "[" sorts before "n", so the stderr entry comes first whichever stream was read first. In an
  // entry the stream is marked by the "[stderr]" prefix, while in an event it is the level.
  EXPECT_EQ(bodies, (std::vector<std::string>{"[stderr] warning on stderr", "node up"}));

  EXPECT_EQ(b.call("node_status")["ok"], node_status(pid));
  // The refusal must come although the pass phrase differs, and the running node must stay
  // untouched: the stop below still ends the same pid.
  EXPECT_EQ(b.call("start_node", {{"password", "other"}})["error"], "Node is already running");

  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(f.root() / "grandchild.pid"); }, 10s));
  pid_t grandchild = read_pid_file(f.root() / "grandchild.pid");
  ASSERT_TRUE(std::filesystem::exists(f.lock_file()));

  EXPECT_EQ(b.call("stop_node")["ok"], true);
  EXPECT_TRUE(group_gone(static_cast<pid_t>(pid))) << cnui::test::describe_group(pid);
  // The grandchild is not the bridge's child, so the bridge cannot collect it. A process that has
  // vanished is read as 'Z', and both that and a real zombie pass; a sleeping one does not.
  EXPECT_NE(proc_state(grandchild).value_or('Z'), 'S');
  // Our own child is collected, not left a zombie.
  EXPECT_FALSE(proc_state(static_cast<pid_t>(pid)));
  EXPECT_FALSE(std::filesystem::exists(f.lock_file()));  // the node's lock went with it
  EXPECT_EQ(b.call("node_status")["ok"], node_status(std::nullopt));
  // A second stop is an error, not a silent success, because the first one already made the bridge
  // forget the node.
  EXPECT_EQ(b.call("stop_node")["error"], "No node running");
  // The log survives the stop.
  EXPECT_EQ(b.call("get_node_logs")["ok"].size(), 2u);
}

TEST(NodeControl, StopKillsANodeThatIgnoresSigterm) {
  FakeNodeHome f;
  // SIGTERM is ignored before "stubborn" is printed. Waiting for that log line therefore ensures
  // that the stop meets a node which will not end politely.
  f.scenario({{"start",
               {{{"ignore_sigterm", true}},
                {{"grandchild", (f.root() / "gc.pid").string()}},
                {{"out", "stubborn"}},
                {{"hang", true}}}}});
  BridgeClient b(f.env());
  auto pid = start_ok(b);
  ASSERT_TRUE(b.wait_event("node-log", 10s));
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(b.call("stop_node")["ok"], true);
  // The lower bound shows that the node was given time after SIGTERM. An answer sooner than 450 ms
  // would mean it was killed without that grace.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 450ms);
  EXPECT_TRUE(group_gone(static_cast<pid_t>(pid))) << cnui::test::describe_group(pid);
  EXPECT_FALSE(proc_state(static_cast<pid_t>(pid)));
}

TEST(NodeControl, StatusNoticesANodeThatEnded) {
  FakeNodeHome f;
  // The node prints, sleeps for 200, then exits with status 3 on its own, so no stop_node call is
  // involved in its end.
  f.scenario({{"start", {{{"out", "bye"}}, {{"sleep", 200}}, {{"exit", 3}}}}});
  BridgeClient b(f.env());
  auto pid = start_ok(b);
  // Waits until the operating system says the process has ended, either gone or a zombie, before
  // asking the bridge. This keeps the node's own running time out of the next wait.
  ASSERT_TRUE(wait_until([&] { return proc_state(static_cast<pid_t>(pid)).value_or('Z') == 'Z'; }, 10s));
  ASSERT_TRUE(wait_until([&] { return b.call("node_status")["ok"] == node_status(std::nullopt); }, 10s));
  EXPECT_TRUE(wait_until([&] { return !proc_state(static_cast<pid_t>(pid)); }, 5s));  // collected, no zombie
  // Forgotten: a new start works.
  f.scenario({{"start", {{{"hang", true}}}}});
  auto pid2 = start_ok(b);
  // The second start must give a new process, not the remembered pid of the one that ended.
  EXPECT_NE(pid2, pid);
  EXPECT_EQ(b.call("stop_node")["ok"], true);
}

TEST(NodeControl, AStartIsRefusedWhileAnotherLiveProcessHoldsTheLock) {
  FakeNodeHome f;
  f.scenario({{"start", {{{"hang", true}}}}});
  BridgeClient b(f.env());
  // Declared outside the loop so that one live pid serves all four cases, and it is killed and
  // collected when the test returns.
  Sleeper other;
  struct Case {
    std::string source;
    std::string where;
  };
  // The source is matched exactly: only lower-case "ui" gives the desktop wording. "UI" and
  // "unknown" both fall back to "from the CLI", as does "cli" itself.
  for (const Case& c : std::vector<Case>{{"cli", "from the CLI"},
                                         {"ui", "from another desktop session"},
                                         {"UI", "from the CLI"},
                                         {"unknown", "from the CLI"}}) {
    write_lock(f, other.pid, c.source);
    EXPECT_EQ(
        b.call("start_node", {{"password", "x"}})["error"],
        "A Corvantis node is already running " + c.where + " (PID " + std::to_string(other.pid) + "). Stop it first.")
        << c.source;
  }
  // No run was recorded, so the refusals happened before a node was launched and not by stopping
  // one afterwards.
  EXPECT_TRUE(f.runs().empty());
  // A dead holder or pid 0 does not stand in the way.
  for (std::uint64_t pid : {std::uint64_t{0}, std::uint64_t{4194304 + 7}}) {
    write_lock(f, pid, "cli");
    auto a = b.call("start_node", {{"password", "x"}});
    ASSERT_TRUE(a.contains("ok")) << a.dump();
    // Without this stop the next round would be refused because of our own node, not because of
    // the lock under test.
    EXPECT_EQ(b.call("stop_node")["ok"], true);
  }
}

TEST(NodeControl, SpawnErrorsAreAnsweredUnchanged) {
  FakeNodeHome f;
  f.remove_package();
  BridgeClient b(f.env());
  json a = b.call("start_node", {{"password", "x"}});
  ASSERT_TRUE(a.contains("error"));
  // rfind with start position 0 can match only at the beginning, so this is a prefix test; the
  // text after the code may vary.
  EXPECT_EQ(a["error"].get<std::string>().rfind("ERR_CLI_MISSING", 0), 0u);
  // A failed spawn leaves no half-started node behind in the bridge's state.
  EXPECT_EQ(b.call("node_status")["ok"], node_status(std::nullopt));
}

TEST(NodeControl, SelfUpdateCueRespawnsWithTheCachedPassPhrase) {
  FakeNodeHome f;
  auto marker = f.root() / "updated";
  // The steps inside "once" belong to the first life: it prints the cue with its own nonce and
  // exits. The second life finds the marker, passes over them and goes on to "second life" and the
  // hang.
  f.scenario({{"start",
               {{{"read_stdin_line", true}},
                {{"record_stdin", (f.root() / "stdin.txt").string()}},
                {{"once",
                  {{"marker", marker.string()},
                   {"steps",
                    {{{"out", "updating"}},
                     {{"out_env", "[SELF_UPDATE_RESTART] nonce=${CORVANTIS_SELF_UPDATE_NONCE} v1.2.3 pid=${PID}"}},
                     {{"exit", 0}}}}}}},
                {{"out", "second life"}},
                {{"hang", true}}}}});
  BridgeClient b(f.env());
  auto first = start_ok(b);
  // The test makes no second start_node call, so the pass phrase for the new process has to come
  // from what the bridge kept of the first one.
  auto ev = b.wait_event("node-self-update-restarted", 20s);
  ASSERT_TRUE(ev) << "no restart event";
  auto second = (*ev)["pid"].get<std::uint32_t>();
  EXPECT_NE(second, first);
  auto runs = f.wait_runs(2);
  ASSERT_TRUE(runs);
  auto all = f.runs();
  EXPECT_EQ(all[1]["pid"], second);
  EXPECT_EQ(all[1]["pgid"], second);
  // A nonce belongs to one launch. A cue repeated from an earlier life therefore does not match
  // the process that is running now.
  EXPECT_NE(all[0]["env"]["CORVANTIS_SELF_UPDATE_NONCE"], all[1]["env"]["CORVANTIS_SELF_UPDATE_NONCE"]);
  ASSERT_TRUE(wait_until([&] { return cnui::test::slurp(f.root() / "stdin.txt") == kPass + "\n"; }, 10s));
  EXPECT_EQ(b.call("node_status")["ok"], node_status(second));
  EXPECT_TRUE(wait_until([&] { return !proc_state(static_cast<pid_t>(first)); }, 10s));  // old one collected
  EXPECT_EQ(b.call("stop_node")["ok"], true);
  EXPECT_TRUE(group_gone(static_cast<pid_t>(second)));
  // A successful restart must not also announce a failure, so a short silence is required after
  // the stop.
  EXPECT_FALSE(b.wait_event("node-self-update-restart-failed", 200ms));
}

TEST(NodeControl, ACueFollowedByStopDoesNotRespawn) {
  FakeNodeHome f;
  // The cue is valid, but the node hangs instead of exiting. What ends it is the user's stop, and
  // that must win over the pending restart.
  f.scenario({{"start",
               {{{"out_env", "[SELF_UPDATE_RESTART] nonce=${CORVANTIS_SELF_UPDATE_NONCE} v1.2.3 pid=${PID}"}},
                {{"hang", true}}}}});
  BridgeClient b(f.env());
  start_ok(b);
  ASSERT_TRUE(b.wait_event("node-log", 10s));
  EXPECT_EQ(b.call("stop_node")["ok"], true);
  // The absence of an event can only be shown by waiting. This wait gives a respawn 1.5 seconds to
  // appear, so the next check needs just 10 ms.
  EXPECT_FALSE(b.wait_event("node-self-update-restarted", 1500ms));
  EXPECT_FALSE(b.wait_event("node-self-update-restart-failed", 10ms));
  EXPECT_EQ(f.runs().size(), 1u);
  EXPECT_EQ(b.call("node_status")["ok"]["running"], false);
}

TEST(NodeControl, ACueWithAnotherNonceIsIgnored) {
  FakeNodeHome f;
  // The cue has the right form, but its nonce is written into the scenario instead of being taken
  // from the node's environment.
  f.scenario(
      {{"start",
        {{{"out", "[SELF_UPDATE_RESTART] nonce=00000000000000000000000000000000 v1.2.3 pid=1"}}, {{"exit", 0}}}}});
  BridgeClient b(f.env());
  start_ok(b);
  ASSERT_TRUE(b.wait_event("node-log", 10s));
  // The node has to be seen as ended first, because that is the moment a matching cue would lead
  // to a restart.
  ASSERT_TRUE(wait_until([&] { return b.call("node_status")["ok"]["running"] == false; }, 10s));
  EXPECT_FALSE(b.wait_event("node-self-update-restarted", 1000ms));
  EXPECT_EQ(f.runs().size(), 1u);
}

// The end of the bridge's input, and a termination signal as much, end the bridge through the exit
// hook: the node's group is reaped and its lock goes, and the bridge ends normally instead of
// dying of the signal.
TEST(NodeControl, EndingTheBridgeReapsTheNodeGroup) {
  // 0 is not sent as a signal here; it selects the round that closes the bridge's input.
  for (int sig : {0, SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig == 0 ? "end of input" : sigabbrev_np(sig));
    FakeNodeHome f;
    f.scenario(running_node(f));
    auto b = std::make_unique<BridgeClient>(f.env());
    auto pid = start_ok(*b);
    // Both the grandchild and the lock must exist before the bridge is ended. Otherwise the checks
    // for their removal could pass with nothing to clean up.
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(f.root() / "grandchild.pid"); }, 10s));
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(f.lock_file()); }, 10s));
    if (sig == 0) b->close_input();
    else ASSERT_EQ(kill(b->pid(), sig), 0);
    int status = 0;
    ASSERT_TRUE(b->wait_exit(15s, &status));
    // Death by a signal would make WIFEXITED false, so this separates a handled signal from one
    // that simply killed the bridge.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_TRUE(group_gone(static_cast<pid_t>(pid))) << cnui::test::describe_group(pid);
    EXPECT_FALSE(std::filesystem::exists(f.lock_file()));
  }
}

TEST(NodeControl, ClosingTheBridgeKillsANodeThatIgnoresSigterm) {
  FakeNodeHome f;
  f.scenario({{"start", {{{"ignore_sigterm", true}}, {{"out", "up"}}, {{"hang", true}}}}});
  auto b = std::make_unique<BridgeClient>(f.env());
  auto pid = start_ok(*b);
  ASSERT_TRUE(b->wait_event("node-log", 10s));
  // The clock starts before the input is closed, so the whole shutdown is measured.
  auto t0 = std::chrono::steady_clock::now();
  b->close_input();
  ASSERT_TRUE(b->wait_exit(15s));
  // 20 polls of 100 ms make 2000 ms; the bound allows one poll less.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 1900ms);  // 20 polls of 100 ms, then SIGKILL
  EXPECT_TRUE(group_gone(static_cast<pid_t>(pid))) << cnui::test::describe_group(pid);
}

// A second signal while the reaper waits out a node that ignores SIGTERM neither ends the bridge
// midway nor spares the node its SIGKILL.
TEST(NodeControl, ASecondSignalDuringTheReaperDoesNotCutItShort) {
  FakeNodeHome f;
  // Here ignore_sigterm is given a path instead of true. The file appears once the node has
  // received SIGTERM, which tells the test that the bridge has begun its shutdown.
  auto sigterm_log = f.root() / "sigterm.log";
  f.scenario({{"start", {{{"ignore_sigterm", sigterm_log.string()}}, {{"out", "up"}}, {{"hang", true}}}}});
  auto b = std::make_unique<BridgeClient>(f.env());
  auto pid = start_ok(*b);
  ASSERT_TRUE(b->wait_event("node-log", 10s));
  ASSERT_EQ(kill(b->pid(), SIGTERM), 0);
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(sigterm_log); }, 10s));  // the reaper is waiting
  // Sent only after that file exists. An earlier SIGINT could arrive before the wait and would not
  // test an interruption of it.
  ASSERT_EQ(kill(b->pid(), SIGINT), 0);
  int status = 0;
  ASSERT_TRUE(b->wait_exit(15s, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_TRUE(group_gone(static_cast<pid_t>(pid))) << cnui::test::describe_group(pid);
}

TEST(NodeControl, LogsKeepTheNewestEntriesOldestFirst) {
  FakeNodeHome f;
  f.scenario({{"start", {{{"flood", {{"lines", 10'050}, {"seed", 3}}}}, {{"out", "the end"}}, {{"hang", true}}}}});
  BridgeClient b(f.env());
  start_ok(b);
  std::optional<json> last;
  // All 10'051 events are taken before the log is requested, so the buffer has received its last
  // line by then.
  for (int i = 0; i < 10'051; ++i) {
    last = b.wait_event("node-log", 20s);
    ASSERT_TRUE(last) << i;
  }
  EXPECT_EQ((*last)["message"], "the end");
  json logs = b.call("get_node_logs")["ok"];
  ASSERT_EQ(logs.size(), 10'000u);
  // Flood line i carries "line i": the oldest kept is line 51.
  EXPECT_NE(logs[0].get<std::string>().find("[worker] line 51 "), std::string::npos) << logs[0];
  EXPECT_NE(logs[9'998].get<std::string>().find("[worker] line 10049 "), std::string::npos);
  EXPECT_EQ(logs[9'999].get<std::string>().substr(15), "the end");
  EXPECT_EQ(b.call("stop_node")["ok"], true);
}

// The log answer is written straight from the buffer; it must be the very bytes the JSON writer
// gives for the same list.
TEST(NodeControl, TheLogsAnswerIsTheWritersJsonByteForByte) {
  FakeNodeHome f;
  // The samples cover what a hand-written JSON encoder can get wrong: quotes and a backslash, a
  // tab, control characters, DEL, two- and three-byte UTF-8, and an empty line.
  const std::vector<std::string> lines = {"say \"hi\" \\ back", std::string("tab\there \x01 bell\x07 del\x7f"),
                                          "caf\xc3\xa9 \xe2\x9c\x93", ""};
  json steps = json::array();
  for (const auto& l : lines) steps.push_back({{"out", l}});
  steps.push_back({{"hang", true}});
  f.scenario({{"start", steps}});
  BridgeClient b(f.env());
  start_ok(b);
  for (std::size_t i = 0; i < lines.size(); ++i) ASSERT_TRUE(b.wait_event("node-log", 10s)) << i;
  // send only issues the request. The reply is then read as raw text, since a parsed answer would
  // hide differences in escaping.
  int id = b.send("get_node_logs");
  std::optional<std::string> raw;
  // Event lines may still be queued ahead of the reply. The loop stops at the first other line, or
  // with no value on a timeout, which the assertion after it catches.
  while ((raw = b.raw_line(10s)) && raw->rfind("{\"event\"", 0) == 0) {
  }
  ASSERT_TRUE(raw);
  json parsed = json::parse(*raw);
  EXPECT_EQ(parsed["id"], id);
  // The parsed reply is written again in compact form with non-ASCII text left as it is.
  // ordered_json keeps the member order of the reply, so a difference can only come from spacing,
  // escaping or number form.
  EXPECT_EQ(parsed.dump(-1, ' ', false, json::error_handler_t::replace), *raw);
  ASSERT_EQ(parsed["ok"].size(), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(parsed["ok"][i].get<std::string>().substr(15), lines[i]);
  EXPECT_EQ(b.call("stop_node")["ok"], true);
}

TEST(NodeControl, ThePassPhraseStaysOutOfLogsAndFiles) {
  FakeNodeHome f;
  const std::string pass = "unique-pass-phrase-7f3a";
  f.scenario({{"start",
               {{{"read_stdin_line", true}},
                {{"out", "12:00:00 INFO unlocked"}},
                {{"err", "12:00:00 WARN careful"}},
                {{"hang", true}}}}});
  {
    // The inner block destroys the client before the tree is searched, while the home in f and its
    // files remain.
    BridgeClient b(f.env());
    start_ok(b, pass);
    // One wait for each of the two streams, so both lines are in the log before it is searched.
    ASSERT_TRUE(b.wait_event("node-log", 10s));
    ASSERT_TRUE(b.wait_event("node-log", 10s));
    json logs = b.call("get_node_logs")["ok"];
    EXPECT_EQ(logs.dump().find(pass), std::string::npos);
    for (auto& e : b.events()) EXPECT_EQ(e.dump().find(pass), std::string::npos);
    EXPECT_EQ(b.call("stop_node")["ok"], true);
  }
  // Nothing the application wrote under the temporary tree carries it (log files included).
  for (auto& entry : std::filesystem::recursive_directory_iterator(f.root())) {
    // Folders and special files are skipped; only regular files have content to search.
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(cnui::test::slurp(entry.path()).find(pass), std::string::npos) << entry.path();
  }
}
