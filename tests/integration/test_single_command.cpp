/*
 * Checks the one-shot commands that the page runs through the command line program, in three
 * layers. The validation tests call the argument checks, time limits and JSON form directly,
 * without a process. The child tests hand run_single_child a program that plays a scenario or a
 * small script, then look at the result, the log of runs and the processes left behind. The bridge
 * tests send run_command requests, where validation, start and answer work together. The refusal
 * table serves the first and the last layer, so both must give the same texts.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "bridge_client.hpp"
#include "cli_fixture.hpp"
#include "commands/single_command.hpp"

using namespace cnui;
using namespace cnui::commands;
using cnui::test::BridgeClient;
using cnui::test::FakeCli;
using cnui::test::run_sync;
using namespace std::chrono_literals;

namespace {

using Args = std::vector<std::string>;

// One call that must be refused, with the exact text expected. The command name is kept apart from
// args, as the validator takes it, so the argument counts in the texts do not include it.
struct Refusal {
  std::string command;
  Args args;
  std::string text;
};

// The two sides of the length limit. The letter is in the safe set, so length alone decides
// between accepted and refused.
const std::string k512(512, 'a');
const std::string k513(513, 'a');

// Every refusal text, each with a case that reaches it.
const std::vector<Refusal>& refusals() {
  // Built on first use and kept until the process ends, so the returned reference stays valid. The
  // row with a NUL passes the length 3 explicitly; otherwise the string would stop at "a" and be
  // accepted. The bytes C2 85 and C2 9F encode U+0085 and U+009F, control characters that a check
  // for single bytes below 0x20 would miss. Names and flags match exactly: "Stake", "stake " and
  // "--SET-NAME" are unknown.
  static const std::vector<Refusal> cases = {
      {"stake", {}, "`stake` expects exactly 1 argument (amount); got 0"},
      {"unstake", {"1", "2"}, "`unstake` expects exactly 1 argument (amount); got 2"},
      {"deposit-sol", {}, "`deposit-sol` expects exactly 1 argument (amount); got 0"},
      {"deposit-vyr", {"1", "2"}, "`deposit-vyr` expects 0 or 1 argument; got 2"},
      {"withdraw-sol", {}, "`withdraw-sol` expects 1 or 2 arguments; got 0"},
      {"withdraw-sol", {"1", "addr", "x"}, "`withdraw-sol` expects 1 or 2 arguments; got 3"},
      {"withdraw-vyr", {"1", "2", "3", "4"}, "`withdraw-vyr` expects 1 or 2 arguments; got 4"},
      {"export-key", {"x"}, "`export-key` expects no arguments; got 1"},
      {"claim-rewards", {"x"}, "`claim-rewards` expects no arguments; got 1"},
      {"claim-wo-rewards", {"", ""}, "`claim-wo-rewards` expects no arguments; got 2"},
      {"config", {}, "`config` expects 1 or 2 arguments; got 0"},
      {"config", {"--show", "a", "b"}, "`config` expects 1 or 2 arguments; got 3"},
      {"config", {"--set-name"}, "`config` with a single arg only accepts `--show`; got `--set-name`"},
      {"config", {"show"}, "`config` with a single arg only accepts `--show`; got `show`"},
      {"config", {"--show", "x"}, "`config --show` does not take a value"},
      {"config", {"--show", ""}, "`config --show` does not take a value"},
      {"config", {"--set-colour", "red"}, "Invalid config flag: --set-colour"},
      {"config", {"--SET-NAME", "n"}, "Invalid config flag: --SET-NAME"},
      // The flag is checked before the value, the length before the control characters.
      {"config", {"--bad", std::string(600, '\x01')}, "Invalid config flag: --bad"},
      {"config",
       {"--set-name", std::string(512, 'a') + "\x01"},
       "Invalid config value for --set-name: exceeds 512 bytes"},
      {"config", {"--set-llm-key", "a\nb"}, "Invalid config value for --set-llm-key: contains control characters"},
      {"config", {"--set-rpc-url", "a\x7f"}, "Invalid config value for --set-rpc-url: contains control characters"},
      {"config", {"--set-model", "a\xC2\x85"}, "Invalid config value for --set-model: contains control characters"},
      {"config", {"--set-model", "a\xC2\x9F"}, "Invalid config value for --set-model: contains control characters"},
      {"config",
       {"--set-llm-url", std::string("a\0b", 3)},
       "Invalid config value for --set-llm-url: contains control characters"},
      {"stake", {""}, "Invalid stake: empty argument"},
      {"stake", {k513}, "Invalid stake: argument exceeds 512 bytes"},
      {"stake", {"-1"}, "Invalid stake: positional arguments must not start with '-' (would be parsed as a flag)"},
      {"stake", {"--help"}, "Invalid stake: positional arguments must not start with '-' (would be parsed as a flag)"},
      {"stake", {"1,5"}, "Invalid stake: argument contains characters outside the safe set"},
      {"stake", {"1 5"}, "Invalid stake: argument contains characters outside the safe set"},
      {"unstake", {"1;rm"}, "Invalid unstake: argument contains characters outside the safe set"},
      {"deposit-vyr", {"\xC3\xA9"}, "Invalid deposit-vyr: argument contains characters outside the safe set"},
      {"deposit-sol", {"$(x)"}, "Invalid deposit-sol: argument contains characters outside the safe set"},
      {"withdraw-vyr", {"1", "a b"}, "Invalid withdraw-vyr: argument contains characters outside the safe set"},
      {"withdraw-sol",
       {"1", "-x"},
       "Invalid withdraw-sol: positional arguments must not start with '-' (would be parsed as a flag)"},
      {"withdraw-sol", {"", "-x"}, "Invalid withdraw-sol: empty argument"},  // the first refusal wins
      {"Stake", {"1"}, "Command `Stake` is not in the allowlist. Refusing to invoke."},
      {"wallet-create", {}, "Command `wallet-create` is not in the allowlist. Refusing to invoke."},
      {"chain-info", {}, "Command `chain-info` is not in the allowlist. Refusing to invoke."},
      {"start", {}, "Command `start` is not in the allowlist. Refusing to invoke."},
      {"", {}, "Command `` is not in the allowlist. Refusing to invoke."},
      {"stake ", {"1"}, "Command `stake ` is not in the allowlist. Refusing to invoke."},
  };
  return cases;
}

}  // namespace

TEST(SingleCommandValidation, EveryRefusalTextIsReached) {
  for (const auto& c : refusals()) {
    // The validator returns the refusal text, or nothing when the call is accepted, so the result
    // must be tested before it is dereferenced.
    auto r = validate_command_args(c.command, c.args);
    ASSERT_TRUE(r) << c.command << " " << json(c.args).dump();
    EXPECT_EQ(*r, c.text);
  }
}

TEST(SingleCommandValidation, AcceptedCalls) {
  // Positional arguments are checked for form and not for meaning: "all" and 512 letters pass
  // where an amount is expected. Values of config flags follow looser rules and may be empty,
  // start with a hyphen or hold spaces, quotes and non-ASCII text. U+00A0 is the first code point
  // after the control range that ends at U+009F. Its literal is split because "\xA0b" would be
  // read as one hex escape.
  const std::vector<std::pair<std::string, Args>> ok = {
      {"stake", {"1.5"}},
      {"stake", {k512}},
      {"unstake", {"100"}},
      {"deposit-sol", {"0.01"}},
      {"deposit-vyr", {}},
      {"deposit-vyr", {"5"}},
      {"withdraw-sol", {"1"}},
      {"withdraw-sol", {"1", "EfropLF9BnipvdSP6TrkcQtz1X9PyFvyTU1vSeRrUyvL"}},
      {"withdraw-vyr", {"all", "https://x.example/a?b=c&d=e%20_+:"}},
      {"claim-rewards", {}},
      {"claim-wo-rewards", {}},
      {"export-key", {}},
      {"config", {"--show"}},
      {"config", {"--set-name", ""}},
      {"config", {"--set-name", "  my node -- \"quoted\" \xC3\xA9"}},
      {"config", {"--set-model", "-starts-with-hyphen"}},
      {"config", {"--set-llm-key", k512}},
      {"config", {"--set-llm-url", "http://127.0.0.1:11434"}},
      {"config",
       {"--set-rpc-url",
        "a\xC2\xA0"
        "b"}},  // U+00A0 is printable
  };
  for (const auto& [cmd, args] : ok) EXPECT_FALSE(validate_command_args(cmd, args)) << cmd << " " << json(args).dump();
}

TEST(SingleCommandValidation, PositionalLimitIsInBytes) {
  // An empty result means accepted. The second argument only names the command in the text, which
  // is why a made-up "x" works below.
  EXPECT_FALSE(validate_positional(k512, "stake"));
  EXPECT_EQ(validate_positional(k513, "stake"), "Invalid stake: argument exceeds 512 bytes");
  // 513 bytes outside the safe set report the length first.
  EXPECT_EQ(validate_positional(std::string(513, ' '), "x"), "Invalid x: argument exceeds 512 bytes");
  // Bytes that are not UTF-8 at all never reach a child either.
  EXPECT_EQ(validate_config_flag_value("--set-name", "a\xC3"),
            "Invalid config value for --set-name: contains control characters");
  // A limit counted in characters would see 256 here and still accept the 257 of the next check;
  // counted in bytes they are 512 and 513.
  std::string two_byte;
  for (int i = 0; i < 256; ++i) two_byte += "\xC3\xA9";  // 256 characters, 512 bytes
  EXPECT_FALSE(validate_config_flag_value("--set-name", two_byte));
  EXPECT_EQ(validate_config_flag_value("--set-name", two_byte + "a"),
            "Invalid config value for --set-name: exceeds 512 bytes");
}

TEST(SingleCommandValidation, TimeOutsByName) {
  // The commands that stake, move or claim funds get the long limit. Any other name tested here,
  // including an unknown or empty one and "Stake" with a capital, falls back to 30 seconds.
  for (std::string c : {"stake", "unstake", "deposit-sol", "deposit-vyr", "withdraw-sol", "withdraw-vyr",
                        "claim-rewards", "claim-wo-rewards"})
    EXPECT_EQ(timeout_for(c), 120s) << c;
  for (std::string c : {"export-key", "config", "Stake", "chain-info", ""}) EXPECT_EQ(timeout_for(c), 30s) << c;
}

TEST(SingleCommandValidation, ResultKeysInPageOrder) {
  // Comparing the dumped text, not the parsed value, pins the key order as well. A missing error
  // is written as null and the key stays.
  EXPECT_EQ(to_json(CommandResult{true, "out", std::nullopt}).dump(),
            R"({"success":true,"output":"out","error":null})");
  EXPECT_EQ(to_json(CommandResult{false, "", "bad"}).dump(), R"({"success":false,"output":"","error":"bad"})");
}

// --- children of the stand-in --------------------------------------------------------------------

namespace {

// Puts the command in front of its arguments, as the program expects them, and blocks until the
// coroutine has finished. It does not call the validator, so a test can start whatever it likes.
// An absent pass and an empty one are different inputs: only the first leaves the secret unset.
Result<CommandResult> run_child(FakeCli& cli, const std::string& command, Args args, std::optional<std::string> pass,
                                std::chrono::milliseconds limit = 20s) {
  Args argv = {command};
  argv.insert(argv.end(), args.begin(), args.end());
  std::optional<SecretString> secret;
  if (pass) secret = SecretString(*pass);
  return run_sync(run_single_child(cli.options(argv), command, std::move(secret), limit));
}

}  // namespace

TEST(SingleCommandChild, PassPhraseOnlyOnStandardInputAndOnlyWhenGiven) {
  FakeCli cli;
  auto recorded = cli.root() / "stdin.txt";
  cli.set_scenario({{"stake", {{{"read_stdin", true}}, {{"record_stdin", recorded.string()}}, {{"out", "staked"}}}}});
  // The pass phrase given to the child and the exact bytes it must find on its standard input.
  struct Case {
    std::optional<std::string> pass;
    std::string stdin_seen;
  };
  // A pass phrase is sent with one newline after it. An empty one still counts as given and sends
  // the newline alone, while none at all sends nothing.
  for (const auto& c : std::vector<Case>{{"s3cret pass", "s3cret pass\n"}, {"", "\n"}, {std::nullopt, ""}}) {
    // The log grows with each run, so it is removed to let the check below expect exactly one
    // entry per round.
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
    // Searches the whole record as text, so the pass phrase would be found in the arguments and in
    // any recorded variable alike.
    EXPECT_EQ(run.dump().find("s3cret"), std::string::npos);
    // Leader of its own process group; waited for, so no zombie stays.
    EXPECT_EQ(run["pgid"], run["pid"]);
    EXPECT_TRUE(cnui::test::fully_gone(run["pid"].get<pid_t>()));
  }
}

TEST(SingleCommandChild, InheritedPassPhraseFlagIsNotPassedWithoutAPassPhrase) {
  FakeCli cli;
  ::setenv("CORVANTIS_PASSPHRASE_FROM_STDIN", "true", 1);
  // The variable is set in the test process itself, from which a child would inherit it. It is
  // removed before the first assertion, since a failing ASSERT returns early and would leave it
  // set for later tests.
  auto r = run_child(cli, "claim-rewards", {}, std::nullopt);
  ::unsetenv("CORVANTIS_PASSPHRASE_FROM_STDIN");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(cli.runs().at(0)["env"].contains("CORVANTIS_PASSPHRASE_FROM_STDIN"));
}

TEST(SingleCommandChild, NonZeroExitIsAResultWithTheCleanedStandardError) {
  struct Case {
    json steps;
    CommandResult expected;
  };
  // A harmless notice on standard error that has to be filtered out before the text is shown as an
  // error.
  const std::string bigint = "bigint: Failed to load bindings, pure JS will be used";
  // In the first row the notice is dropped and "boom\r\n" loses its line end, leaving "boom". When
  // only the notice was written, a failed run reports an empty error, not an absent one; absent is
  // kept for success. Death by a signal counts as failure like a non-zero exit, and output written
  // before it is kept.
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

// JSON text must be valid UTF-8 and dump() throws on anything else by default, so the child's raw
// bytes have to be repaired before they become part of an answer.
TEST(SingleCommandChild, OutputThatIsNotUtf8IsDecodedWithReplacements) {
  FakeCli cli;
  auto script = cli.root() / "bytes.js";
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before node starts. It sets exitCode instead of calling exit(), which lets pending writes
  // finish first.
  std::ofstream(script) << "process.stdout.write(Buffer.from([0x61, 0xff, 0x62, 0xe2, 0x82]));\n"
                           "process.stderr.write(Buffer.from([0xc3, 0x28, 0x0a]));\n"
                           "process.exitCode = 4;\n";
  SpawnOptions o;
  o.program = cnui::test::node_path();
  o.args = {script.string()};
  auto r = run_sync(run_single_child(o, "config", std::nullopt, 20s));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r->success);
  // FF can never occur in UTF-8 and E2 82 is a three-byte sequence cut short; each becomes one
  // U+FFFD. The literal is split because b is a hex digit and would extend the escape.
  EXPECT_EQ(r->output,
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
  // C3 announces a second byte but 28 is not a continuation, so only C3 is replaced and "("
  // survives. The final newline is trimmed, as on any error text.
  EXPECT_EQ(r->error, "\xEF\xBF\xBD(");
  // And the answer is valid JSON text.
  EXPECT_NO_THROW(to_json(*r).dump());
}

TEST(SingleCommandChild, TimeOutKillsTheWholeGroupAndLeavesNothing) {
  FakeCli cli;
  auto gc_file = cli.root() / "grandchild.pid";
  // The stake child reads its line of input before it starts the grandchild, so once the pid file
  // exists the pass phrase has already been handed over.
  cli.set_scenario({{"stake", {{{"read_stdin_line", true}}, {{"grandchild", gc_file.string()}}, {{"hang", true}}}},
                    {"export-key", {{{"grandchild", gc_file.string()}}, {{"hang", true}}}}});
  for (auto [cmd, args, pass] : std::vector<std::tuple<std::string, Args, std::optional<std::string>>>{
           {"stake", {"2"}, "pw-for-stake"}, {"export-key", {}, std::nullopt}}) {
    // Files from the previous round would make the wait below succeed too early and at(0) return
    // the wrong process.
    std::filesystem::remove(gc_file);
    std::filesystem::remove(cli.root() / "runs.jsonl");
    Args argv = {cmd};
    argv.insert(argv.end(), args.begin(), args.end());
    std::optional<SecretString> secret;
    if (pass) secret = SecretString(*pass);
    // Started in the background and not with run_sync, because the test has to inspect the child
    // while the 2 second limit is still running.
    auto pending = asio::co_spawn(
        Runtime::get().executor(),
        cnui::test::as_optional(run_single_child(cli.options(argv), cmd, std::move(secret), 2s)), asio::use_future);
    // While it runs: neither its command line nor its environment holds the pass phrase.
    ASSERT_TRUE(cnui::test::eventually([&] { return std::filesystem::exists(gc_file); }));
    pid_t running = cli.runs().at(0)["pid"].get<pid_t>();
    for (const char* f : {"cmdline", "environ"}) {
      std::string text = cnui::test::read_file("/proc/" + std::to_string(running) + "/" + f);
      // An empty read would make the search below succeed without having checked anything.
      EXPECT_FALSE(text.empty()) << f;
      EXPECT_EQ(text.find("pw-for"), std::string::npos) << f;
    }
    // Blocks until the limit has passed and the call has returned its error.
    auto r = std::move(*pending.get());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Command `" + cmd + "` timed out after 2s.");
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
  // The script passes its own output streams to a sleep of an hour, writes that process's pid to
  // the path in argv[2] and uses unref() so that node can exit without waiting for it. End of file
  // on the pipe would therefore come only after 3600 seconds.
  std::ofstream(script)
      << "const c = require('child_process').spawn('sleep', ['3600'], {stdio: ['ignore', 'inherit', 'inherit']});\n"
         "require('fs').writeFileSync(process.argv[2], String(c.pid));\n"
         "console.log('started'); c.unref();\n";
  SpawnOptions o;
  o.program = cnui::test::node_path();
  o.args = {script.string(), gc_file.string()};
  // Waiting for the child's exit alone would end early and report success; the time-out shows that
  // the end of its output is awaited too.
  auto r = run_sync(run_single_child(o, "config", std::nullopt, 1s));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Command `config` timed out after 1s.");
  ASSERT_TRUE(std::filesystem::exists(gc_file));
  pid_t holder = std::stoi(cnui::test::read_file(gc_file));
  EXPECT_TRUE(cnui::test::eventually([&] { return cnui::test::not_running(holder); })) << holder;
}

TEST(SingleCommandChild, FailedPassPhraseWriteKillsTheChild) {
  FakeCli cli;
  cli.set_scenario({{"stake", {{{"sleep", 200}}, {{"exit", 0}}}}});
  // One MiB is far more than the 64 KiB a Linux pipe holds by default, so the write cannot
  // complete unless the child reads. This child exits without reading, which breaks the pipe, and
  // the write error is returned although the exit status is 0.
  auto r = run_child(cli, "stake", {"1"}, std::string(1 << 20, 'p'));
  ASSERT_FALSE(r.ok());
  // Only the start is compared, since the rest is the system's own wording.
  EXPECT_THAT(r.error(), testing::StartsWith("failed to write passphrase to child stdin: "));
  pid_t pid = cli.runs().at(0)["pid"].get<pid_t>();
  EXPECT_TRUE(cnui::test::eventually([&] { return cnui::test::fully_gone(pid); }));
}

TEST(SingleCommandChild, ChildThatNeverReadsIsCutAtTheLimit) {
  FakeCli cli;
  cli.set_scenario({{"stake", {{{"hang", true}}}}});
  // The same oversized pass phrase, but the child stays alive, so the write neither completes nor
  // fails. The limit must therefore cover the writing as well as the wait for the exit.
  auto r = run_child(cli, "stake", {"1"}, std::string(1 << 20, 'p'), 1s);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Command `stake` timed out after 1s.");
  pid_t pid = cli.runs().at(0)["pid"].get<pid_t>();
  EXPECT_TRUE(cnui::test::eventually([&] { return cnui::test::fully_gone(pid); }));
}

TEST(SingleCommandChild, StartFailureText) {
  SpawnOptions o;
  o.program = "/nonexistent/node";
  auto r = run_sync(run_single_child(o, "stake", std::nullopt, 5s));
  ASSERT_FALSE(r.ok());
  // The system's error 2 is turned into a sentence that names the command and hints at the likely
  // cause.
  EXPECT_EQ(r.error(), "Failed to run node CLI (stake): No such file or directory (os error 2). Is Node.js installed?");
}

// --- through the bridge --------------------------------------------------------------------------

TEST(SingleCommandBridge, RefusedCallsNeverReachAChild) {
  FakeCli cli;
  BridgeClient b(cli.bridge_env());
  for (const auto& c : refusals()) {
    // Each request carries a password, so a refusal cannot come from a missing one. A refused call
    // answers with "error" at the top level.
    json a = b.call("run_command", {{"command", c.command}, {"args", c.args}, {"password", "pw-123456"}});
    ASSERT_TRUE(a.contains("error")) << a.dump();
    EXPECT_EQ(a["error"], c.text);
  }
  // The program logs its runs, so a log that does not exist shows that none of these calls started
  // it.
  EXPECT_FALSE(cli.log_exists());
}

TEST(SingleCommandBridge, RunsTheInstalledProgram) {
  FakeCli cli;
  // The first scenario exits with 9 unless it reads the expected pass phrase, so a successful
  // answer also proves delivery through the bridge.
  cli.set_scenario(
      {{"withdraw-sol", {{{"read_stdin", true}}, {{"expect_stdin", "pw-123456"}, {"else_exit", 9}}, {{"out", "sent"}}}},
       {"config", {{{"err", "bad rpc url"}}, {{"exit", 1}}}}});
  BridgeClient b(cli.bridge_env());
  json a = b.call("run_command", {{"command", "withdraw-sol"}, {"args", {"1", "Dest1"}}, {"password", "pw-123456"}});
  EXPECT_EQ(a["ok"], json({{"success", true}, {"output", "sent\n"}, {"error", nullptr}}));
  // A null password means none was given. The value may contain spaces because config values are
  // not held to the safe set of positional arguments.
  a = b.call("run_command", {{"command", "config"}, {"args", {"--set-rpc-url", "not a url"}}, {"password", nullptr}});
  // A program that ran and failed still answers under "ok", with success false inside; the outer
  // "error" is for calls that could not be carried out.
  EXPECT_EQ(a["ok"], json({{"success", false}, {"output", ""}, {"error", "bad rpc url"}}));
  auto runs = cli.runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0]["argv"], json({"withdraw-sol", "1", "Dest1"}));
  EXPECT_EQ(runs[1]["argv"], json({"config", "--set-rpc-url", "not a url"}));
  EXPECT_EQ(runs[0]["env"]["CORVANTIS_PASSPHRASE_FROM_STDIN"], "true");
  EXPECT_FALSE(runs[1]["env"].contains("CORVANTIS_PASSPHRASE_FROM_STDIN"));
  for (const auto& run : runs) EXPECT_EQ(run["pgid"], run["pid"]);
  // Closing the input lets the bridge end, and waiting for its exit makes sure that everything it
  // writes is on disk before the search.
  b.close_input();
  b.wait_exit(20s);
  for (const auto& e : std::filesystem::recursive_directory_iterator(cli.home().root())) {
    // The scenario file is skipped because this test itself wrote the pass phrase into it.
    if (!e.is_regular_file() || e.path().filename() == "scenario.json") continue;
    EXPECT_EQ(cnui::test::read_file(e.path()).find("pw-123456"), std::string::npos) << e.path();
  }
}

TEST(SingleCommandBridge, MissingProgramIsTheBuilderText) {
  FakeCli cli;
  BridgeClient b(cli.bridge_env(false));
  // The call passes validation, so the error must come from locating the program. The password key
  // is left out entirely, which is accepted like null. The empty array is spelled out because
  // empty braces would become null.
  json a = b.call("run_command", {{"command", "export-key"}, {"args", json::array()}});
  ASSERT_TRUE(a.contains("error")) << a.dump();
  EXPECT_THAT(a["error"].get<std::string>(), testing::StartsWith("ERR_CLI_MISSING"));
}
