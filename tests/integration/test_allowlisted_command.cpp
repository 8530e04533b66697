#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string_view>
#include <thread>

#include "bridge_client.hpp"
#include "cli_fixture.hpp"
#include "commands/allowlisted_command.hpp"
#include "samples.hpp"

using namespace cnui;
using namespace cnui::commands;
using cnui::test::BridgeClient;
using cnui::test::FakeCli;
using cnui::test::run_task;
using namespace cnui::test::command_sample;
using namespace std::chrono_literals;

// --- children of the stand-in --------------------------------------------------------------------

namespace {

// Passes the command twice: as the first element of argv for the child, and on its own as the name
// that run_single_child puts into error texts such as "Command `stake` timed out after 4s."
Result<CommandResult> run_child(FakeCli& cli, const std::string& command, Args args, std::optional<std::string> pass,
                                std::chrono::milliseconds limit = 20s) {
  Args argv = {command};
  argv.insert(argv.end(), args.begin(), args.end());
  // An absent pass phrase stays an empty optional, while an empty string becomes a present but
  // empty secret. The two must not be merged, since the child sees a lone newline for the second
  // and nothing for the first.
  std::optional<SecretString> secret;
  if (pass) secret = SecretString(*pass);
  return run_task(run_single_child(cli.options(argv), command, std::move(secret), limit));
}

}  // namespace

TEST(SingleCommandChild, PassPhraseOnlyOnStandardInputAndOnlyWhenGiven) {
  FakeCli cli;
  auto recorded = cli.root() / "stdin.txt";
  cli.set_scenario({{"stake", {{{"read_stdin", true}}, {{"record_stdin", recorded.string()}}, {{"out", "staked"}}}}});
  struct Case {
    std::optional<std::string> pass;
    std::string stdin_seen;
  };
  // Traces the three inputs: "s3cret pass" arrives with one newline added, "" arrives as a bare
  // newline, and no pass phrase gives empty input. The environment flag follows the same split, so
  // it is set for "" too.
  for (const auto& c : std::vector<Case>{{"s3cret pass", "s3cret pass\n"}, {"", "\n"}, {std::nullopt, ""}}) {
    // The log collects one record per run, so without this removal the second case would find two
    // records and the size check below would fail.
    std::filesystem::remove(cli.root() / "runs.jsonl");
    auto r = run_child(cli, "stake", {"1.5"}, c.pass);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->success);
    EXPECT_EQ(r->output, "staked\n");
    EXPECT_EQ(r->error, std::nullopt);
    EXPECT_EQ(cnui::test::read_file(recorded), c.stdin_seen);
    auto runs = cli.runs();
    ASSERT_EQ(runs.size(), 1u);
    const json& run = runs[0];
    EXPECT_EQ(run["argv"], json({"stake", "1.5"}));
    EXPECT_EQ(run["env"]["NODE_ENV"], "production");
    if (c.pass) EXPECT_EQ(run["env"]["CORVANTIS_PASSPHRASE_FROM_STDIN"], "true");
    else EXPECT_FALSE(run["env"].contains("CORVANTIS_PASSPHRASE_FROM_STDIN"));
    // Searching the dumped record covers argv, environment and the other logged fields in one go.
    EXPECT_EQ(run.dump().find("s3cret"), std::string::npos);
    // Leader of its own process group; waited for, so no zombie stays.
    EXPECT_EQ(run["pgid"], run["pid"]);
    EXPECT_TRUE(cnui::test::fully_gone(run["pid"].get<pid_t>()));
  }
}

// The flag is set in the test's own environment, which a child inherits by default. Not setting it
// for the child is therefore not enough: it has to be taken out explicitly when there is no pass
// phrase.
TEST(SingleCommandChild, InheritedPassPhraseFlagIsNotPassedWithoutAPassPhrase) {
  FakeCli cli;
  ::setenv("CORVANTIS_PASSPHRASE_FROM_STDIN", "true", 1);
  auto r = run_child(cli, "claim-rewards", {}, std::nullopt);
  ::unsetenv("CORVANTIS_PASSPHRASE_FROM_STDIN");
  // The variable is unset before this point because a failing ASSERT_TRUE returns from the test
  // and would leave the flag set for later tests in the same process.
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(cli.runs().at(0)["env"].contains("CORVANTIS_PASSPHRASE_FROM_STDIN"));
}

// A child that ran and failed still gives an ok Result, with success false. Its error is then a
// string, possibly empty, whereas a successful run has no error value at all.
TEST(SingleCommandChild, NonZeroExitIsAResultWithTheCleanedStandardError) {
  struct Case {
    json steps;
    CommandResult expected;
  };
  const std::string bigint = "bigint: Failed to load bindings, pure JS will be used";
  // In the first case stderr holds the bigint line and "boom\r\n"; the known noise line is dropped
  // and the line end trimmed, which leaves "boom", while stdout keeps its newline. When noise was
  // all there was, the error becomes "" and not nullopt. A child ended by a signal has no exit
  // code and is reported like any other failure.
  const std::vector<Case> cases = {
      {{{{"out", "partial"}}, {{"err", bigint}}, {{"err_raw", "boom\r\n"}}, {{"exit", 1}}},
       {false, "partial\n", "boom"}},
      {{{{"err", bigint}}, {{"exit", 2}}}, {false, "", ""}},
      {{{{"out_raw", "killed"}}, {{"kill", "SIGKILL"}}}, {false, "killed", ""}},
      // Noise on a successful run is not an error and is left in nothing.
      {{{{"out", "__VAULT_CLAIM_OK__"}}, {{"err", bigint}}}, {true, "__VAULT_CLAIM_OK__\n", std::nullopt}},
  };
  for (const auto& c : cases) {
    FakeCli cli;
    cli.set_scenario({{"claim-wo-rewards", c.steps}});
    auto r = run_child(cli, "claim-wo-rewards", {}, std::nullopt);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->success, c.expected.success) << c.steps.dump();
    EXPECT_EQ(r->output, c.expected.output) << c.steps.dump();
    EXPECT_EQ(r->error, c.expected.error) << c.steps.dump();
  }
}

TEST(SingleCommandChild, OutputThatIsNotUtf8IsDecodedWithReplacements) {
  FakeCli cli;
  auto script = cli.root() / "bytes.js";
  // 0xff can't occur in UTF-8 and e2 82 is a three-byte sequence cut short, so each becomes one
  // U+FFFD. On stderr c3 lacks its continuation byte, which gives U+FFFD, and the 0x28 after it
  // survives as "(". The script sets exitCode instead of calling process.exit, so pending writes
  // can finish before node ends.
  std::ofstream(script) << "process.stdout.write(Buffer.from([0x61, 0xff, 0x62, 0xe2, 0x82]));\n"
                           "process.stderr.write(Buffer.from([0xc3, 0x28, 0x0a]));\n"
                           "process.exitCode = 4;\n";
  SpawnOptions o;
  o.program = cnui::test::node_path();
  o.args = {script.string()};
  auto r = run_task(run_single_child(o, "config", std::nullopt, 20s));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r->success);
  // The literal is split because a hex escape takes in as many hex digits as follow: "\xBDb" would
  // be read as one escape. The stderr text below needs no split, since "(" is not a hex digit.
  EXPECT_EQ(r->output,
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
  EXPECT_EQ(r->error, "\xEF\xBF\xBD(");
  // And the answer is valid JSON text.
  EXPECT_NO_THROW(to_json(*r).dump());
}

TEST(SingleCommandChild, TimeOutKillsTheWholeGroupAndLeavesNothing) {
  FakeCli cli;
  auto gc_file = cli.root() / "grandchild.pid";
  // The stake scenario reads its line of input before starting the grandchild, so once the pid
  // file exists the pass phrase has already been handed over.
  cli.set_scenario({{"stake", {{{"read_stdin_line", true}}, {{"grandchild", gc_file.string()}}, {{"hang", true}}}},
                    {"export-key", {{{"grandchild", gc_file.string()}}, {{"hang", true}}}}});
  for (auto [cmd, args, pass] : std::vector<std::tuple<std::string, Args, std::optional<std::string>>>{
           {"stake", {"2"}, "pw-for-stake"}, {"export-key", {}, std::nullopt}}) {
    // A pid file left by the previous case would end the wait below at once, before the new child
    // had started its own grandchild.
    std::filesystem::remove(gc_file);
    std::filesystem::remove(cli.root() / "runs.jsonl");
    Args argv = {cmd};
    argv.insert(argv.end(), args.begin(), args.end());
    std::optional<SecretString> secret;
    if (pass) secret = SecretString(*pass);
    // Spawned on the runtime with a future, not through run_task, so that this thread stays free
    // to inspect the child under /proc while the command is still running.
    auto pending = asio::co_spawn(
        Runtime::get().executor(),
        cnui::test::wrap_optional(run_single_child(cli.options(argv), cmd, std::move(secret), 4s)), asio::use_future);
    // While it runs: neither its command line nor its environment holds the pass phrase.
    ASSERT_TRUE(cnui::test::eventually([&] { return std::filesystem::exists(gc_file); }));
    pid_t running = cli.runs().at(0)["pid"].get<pid_t>();
    for (const char* f : {"cmdline", "environ"}) {
      std::string text = cnui::test::read_file("/proc/" + std::to_string(running) + "/" + f);
      // An empty read would make the search below pass without having looked at anything, so the
      // text must be non-empty first.
      EXPECT_FALSE(text.empty()) << f;
      EXPECT_EQ(text.find("pw-for"), std::string::npos) << f;
    }
    auto r = std::move(*pending.get());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Command `" + cmd + "` timed out after 4s.");
    pid_t pid = cli.runs().at(0)["pid"].get<pid_t>();
    ASSERT_TRUE(std::filesystem::exists(gc_file));
    pid_t grandchild = std::stoi(cnui::test::read_file(gc_file));
    // The child is killed and reaped by us; the grandchild, killed with the group, belongs to init.
    EXPECT_TRUE(cnui::test::eventually([&] { return cnui::test::fully_gone(pid); })) << pid;
    EXPECT_TRUE(cnui::test::eventually([&] { return cnui::test::not_running(grandchild); })) << grandchild;
  }
}

TEST(SingleCommandChild, GrandchildHoldingTheOutputCannotOutliveTheLimit) {
  // The child exits at once but leaves a process holding its output pipe open; the wait ends at the
  // limit and the group is killed.
  FakeCli cli;
  auto script = cli.root() / "holder.js";
  auto gc_file = cli.root() / "holder.pid";
  // With 'inherit' the sleep process shares node's stdout and stderr, so those pipes reach no end
  // of file when node exits, and unref lets node exit without waiting for it. The pid is written
  // synchronously, so the file is there before node leaves.
  std::ofstream(script)
      << "const c = require('child_process').spawn('sleep', ['3600'], {stdio: ['ignore', 'inherit', 'inherit']});\n"
         "require('fs').writeFileSync(process.argv[2], String(c.pid));\n"
         "console.log('started'); c.unref();\n";
  SpawnOptions o;
  o.program = cnui::test::node_path();
  o.args = {script.string(), gc_file.string()};
  auto r = run_task(run_single_child(o, "config", std::nullopt, 4s));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Command `config` timed out after 4s.");
  ASSERT_TRUE(std::filesystem::exists(gc_file));
  pid_t holder = std::stoi(cnui::test::read_file(gc_file));
  EXPECT_TRUE(cnui::test::eventually([&] { return cnui::test::not_running(holder); })) << holder;
}

// The pass phrase is 1 << 20 = 1,048,576 bytes, well beyond the 64 KiB a Linux pipe holds by
// default. The write is therefore still unfinished when the child exits without reading, and the
// broken write decides the outcome even though the scripted exit status is 0.
TEST(SingleCommandChild, FailedPassPhraseWriteKillsTheChild) {
  FakeCli cli;
  cli.set_scenario({{"stake", {{{"sleep", 200}}, {{"exit", 0}}}}});
  auto r = run_child(cli, "stake", {"1"}, std::string(1 << 20, 'p'));
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error(), testing::StartsWith("failed to write passphrase to child stdin: "));
  pid_t pid = cli.runs().at(0)["pid"].get<pid_t>();
  EXPECT_TRUE(cnui::test::eventually([&] { return cnui::test::fully_gone(pid); }));
}

// The same oversized pass phrase, but this child stays alive, so the write neither completes nor
// breaks. The limit has to cover the writing of input as well as the wait for output.
TEST(SingleCommandChild, ChildThatNeverReadsIsCutAtTheLimit) {
  FakeCli cli;
  cli.set_scenario({{"stake", {{{"hang", true}}}}});
  auto r = run_child(cli, "stake", {"1"}, std::string(1 << 20, 'p'), 4s);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Command `stake` timed out after 4s.");
  pid_t pid = cli.runs().at(0)["pid"].get<pid_t>();
  EXPECT_TRUE(cnui::test::eventually([&] { return cnui::test::fully_gone(pid); }));
}

// A program that can't be started is an error and not a CommandResult with success false, because
// there was no run to report on.
TEST(SingleCommandChild, StartFailureText) {
  SpawnOptions o;
  o.program = "/nonexistent/node";
  auto r = run_task(run_single_child(o, "stake", std::nullopt, 5s));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to run node CLI (stake): No such file or directory (os error 2). Is Node.js installed?");
}

// --- through the bridge --------------------------------------------------------------------------

TEST(SingleCommandBridge, RefusedCallsNeverReachAChild) {
  FakeCli cli;
  BridgeClient b(cli.bridge_env());
  // One bridge serves all the refusals in turn, so a refused call must also leave it able to
  // answer the next one.
  for (const auto& c : refusals()) {
    json a = b.call("run_command", {{"command", c.command}, {"args", c.args}, {"password", "pw-123456"}});
    ASSERT_TRUE(a.contains("error")) << a.dump();
    EXPECT_EQ(a["error"], c.text);
  }
  // Checked once after the loop: a single started child would have been enough to create the log.
  EXPECT_FALSE(cli.log_exists());
}

TEST(SingleCommandBridge, RunsTheInstalledProgram) {
  FakeCli cli;
  // The child checks its own input: if stdin is not the expected pass phrase it exits with 9, and
  // the answer below would then carry success false.
  cli.set_scenario(
      {{"withdraw-sol", {{{"read_stdin", true}}, {{"expect_stdin", "pw-123456"}, {"else_exit", 9}}, {{"out", "sent"}}}},
       {"config", {{{"err", "bad rpc url"}}, {{"exit", 1}}}}});
  BridgeClient b(cli.bridge_env());
  json a = b.call("run_command", {{"command", "withdraw-sol"}, {"args", {"1", "Dest1"}}, {"password", "pw-123456"}});
  EXPECT_EQ(a["ok"], json({{"success", true}, {"output", "sent\n"}, {"error", nullptr}}));
  a = b.call("run_command", {{"command", "config"}, {"args", {"--set-rpc-url", "not a url"}}, {"password", nullptr}});
  EXPECT_EQ(a["ok"], json({{"success", false}, {"output", ""}, {"error", "bad rpc url"}}));
  auto runs = cli.runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0]["argv"], json({"withdraw-sol", "1", "Dest1"}));
  // "not a url" arrives as one argument, so the values are passed on as a list and not split again
  // at blanks.
  EXPECT_EQ(runs[1]["argv"], json({"config", "--set-rpc-url", "not a url"}));
  EXPECT_EQ(runs[0]["env"]["CORVANTIS_PASSPHRASE_FROM_STDIN"], "true");
  EXPECT_FALSE(runs[1]["env"].contains("CORVANTIS_PASSPHRASE_FROM_STDIN"));
  for (const auto& run : runs) EXPECT_EQ(run["pgid"], run["pid"]);
  // The bridge is shut down before the search so that whatever it writes while closing is already
  // on disk.
  b.close_input();
  b.wait_exit(20s);
  for (const auto& e : std::filesystem::recursive_directory_iterator(cli.home().root())) {
    // The scenario is skipped because the test itself wrote the pass phrase there, as the value of
    // expect_stdin.
    if (!e.is_regular_file() || e.path().filename() == "scenario.json") continue;
    EXPECT_EQ(cnui::test::read_file(e.path()).find("pw-123456"), std::string::npos) << e.path();
  }
}

// An exported private key and the pass phrase that unlocked it leave no copy in the bridge once the
// answer is written: not in the buffers the output was read into, the command's record, the
// answer's JSON value or its text, nor in what the request was read and parsed with. A realistic
// export is one short line: its copies are small heap blocks that a free leaves in the heap. A
// failed export is wiped the same way.
// The search covers the threads' stacks too: the worker that wrote the answer wipes the dead stack
// its handlers left.
TEST(SingleCommandBridge, AnExportedKeyAndItsPassPhraseLeaveNoCopyInMemory) {
  FakeCli cli;
  // A base58 secret key of the usual 88 characters and a long pass phrase, unique to this run.
  std::mt19937 rng(static_cast<unsigned>(::getpid()));
  auto random_text = [&rng](std::size_t n) {
    static constexpr std::string_view kBase58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += kBase58[rng() % kBase58.size()];
    return out;
  };
  const std::string key = random_text(88);
  const std::string pass = "plum orbit lantern quartz " + random_text(38);
  // The failing variant also names the key on stderr, so the error field of the answer carries a
  // copy in addition to the output field.
  auto steps = [&](int exit_code) {
    json s = json::array({{{"read_stdin", true}},
                          {{"out", "__PRIVATE_KEY__ " + key + "  (keep it secret: it controls the wallet's funds)"}}});
    if (exit_code != 0) s.push_back({{"err", "stderr names " + key}});
    s.push_back({{"exit", exit_code}});
    return s;
  };
  for (int exit_code : {0, 1}) {
    SCOPED_TRACE("exit " + std::to_string(exit_code));
    cli.set_scenario({{"export-key", steps(exit_code)}});
    // Each exit code gets a new bridge, so copies left by the first run can't be counted against
    // the second.
    BridgeClient b(cli.bridge_env());
    json a = b.call("run_command", {{"command", "export-key"}, {"args", json::array()}, {"password", pass}});
    ASSERT_TRUE(a.contains("ok")) << a.dump().substr(0, 300);
    EXPECT_EQ(a["ok"]["success"], exit_code == 0);
    ASSERT_EQ(a["ok"]["output"].get<std::string>().rfind("__PRIVATE_KEY__ " + key + "  (", 0), 0u);
    EXPECT_LT(a["ok"]["output"].get<std::string>().size(), 400u) << "a realistic export is short";
    if (exit_code != 0) {
      EXPECT_EQ(a["ok"]["error"], "stderr names " + key);
    }
    // A control for the scanner: if it could not find text that this process is known to hold, the
    // zero counts below would prove nothing.
    ASSERT_GE(cnui::test::copies_in_memory(::getpid(), key), 1) << "the scan finds the test's own copies";
    ASSERT_GE(cnui::test::copies_in_memory(::getpid(), pass), 1) << "the scan finds the test's own copies";
    // The answer line is out before its value is dropped: allow the bridge a moment to finish.
    int key_left = -1, pass_left = -1;
    // The counts start at -1 so that at least one scan is made. Both must reach 0 in the same
    // round, and at most 20 rounds with 100 ms pauses allow about two seconds plus the time of the
    // calls and scans.
    for (int i = 0; i < 20 && (key_left != 0 || pass_left != 0); ++i) {
      EXPECT_TRUE(b.call("coordinator_url").contains("ok"));
      key_left = cnui::test::copies_in_memory(b.pid(), key);
      pass_left = cnui::test::copies_in_memory(b.pid(), pass);
      if (key_left != 0 || pass_left != 0) std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(key_left, 0);
    EXPECT_EQ(pass_left, 0);
  }
}

// The request has no password key at all, and the answer is still the builder's error and not a
// complaint about the arguments.
TEST(SingleCommandBridge, MissingProgramIsTheBuilderText) {
  FakeCli cli;
  BridgeClient b(cli.bridge_env(false));
  json a = b.call("run_command", {{"command", "export-key"}, {"args", json::array()}});
  ASSERT_TRUE(a.contains("error")) << a.dump();
  EXPECT_THAT(a["error"].get<std::string>(), testing::StartsWith("ERR_CLI_MISSING"));
}
