/*
 * Tests creating and unlocking a wallet at two levels: first by calling `run_wallet_child`
 * directly, then by sending commands to a bridge process. In both, `FakeCli` plays the node
 * program from a scenario keyed by subcommand and logs the arguments, environment and pid of its
 * runs. A test sets the scenario first, makes the call, then compares the result with that log
 * and, in several tests, with captured standard error. Throughout, the pass phrase must reach the
 * child by standard input and show up nowhere else.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "bridge_client.hpp"
#include "cli_fixture.hpp"
#include "commands/wallet.hpp"
#include "samples.hpp"

using namespace cnui;
using namespace cnui::commands;
using cnui::test::BridgeClient;
using cnui::test::FakeCli;
using cnui::test::run_task;
using namespace cnui::test::wallet_sample;
using namespace std::chrono_literals;

// --- children of the stand-in --------------------------------------------------------------------

namespace {

// The leak checks on child records look for the single word "horse", so a phrase that was split or
// only partly copied is caught too.
const std::string kPass = "correct horse battery";

// `op` and `args` are independent: `args` is what the child receives and so selects the scenario,
// while `op` tells `run_wallet_child` which operation it is handling. A failed task is recorded as
// a test failure and yields a default result, so callers never dereference an error.
UnlockResult run_wallet(FakeCli& cli, WalletOp op, std::string pass = kPass, std::chrono::milliseconds limit = 20s,
                        std::vector<std::string> args = {}) {
  if (args.empty()) args = {op == WalletOp::Create ? "wallet-create" : "wallet-verify"};
  auto r = run_task(run_wallet_child(cli.options(args), SecretString(pass), op, limit));
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? *r : UnlockResult{};
}

}  // namespace

TEST(WalletChild, PassPhraseGoesOnStandardInputOnlyAndTheOutputDecides) {
  FakeCli cli;
  auto recorded = cli.root() / "stdin.txt";
  // The child reports a good address yet exits with 3, and the call must still succeed. The
  // `kBigint` text on standard error is the noise that has to be missing from the diagnostic line
  // below.
  cli.set_scenario({{"wallet-create",
                     {{{"read_stdin", true}},
                      {{"record_stdin", recorded.string()}},
                      {{"err", kBigint}},
                      {{"out", "created __WALLET_OK__ " + kAddr + " done"}},
                      {{"exit", 3}}}}});  // the exit code does not decide
  // The diagnostic line goes to this process's own standard error, so the capture has to surround
  // the call.
  testing::internal::CaptureStderr();
  auto r = run_wallet(cli, WalletOp::Create, kPass, 20s, {"wallet-create", "--name", "n"});
  std::string diag = testing::internal::GetCapturedStderr();
  EXPECT_EQ(r, UnlockResult::ok(kAddr));
  // The phrase is sent as one line: a newline is added after it.
  EXPECT_EQ(cnui::test::read_file(recorded), kPass + "\n");
  auto runs = cli.runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["argv"], json({"wallet-create", "--name", "n"}));
  EXPECT_EQ(runs[0]["env"]["CORVANTIS_PASSPHRASE_FROM_STDIN"], "true");
  // It stays in our process group.
  EXPECT_EQ(runs[0]["pgid"], getpgrp());
  // Dumping the whole record covers arguments and environment in one search.
  EXPECT_EQ(runs[0].dump().find("horse"), std::string::npos);
  // One diagnostic line, with the noise gone from its standard error.
  EXPECT_EQ(diag, "[corvantis-node-ui] create_wallet exit=3 stdout=\"created __WALLET_OK__ " + kAddr +
                      " done\\n\" stderr=\"\"\n");
  // The finished child was waited for: no zombie.
  EXPECT_TRUE(cnui::test::fully_gone(runs[0]["pid"].get<pid_t>()));
}

TEST(WalletChild, MarkersAndMissingAddressesGiveTheirFailures) {
  struct Case {
    WalletOp op;
    json steps;
    UnlockResult expected;
  };
  // A failure marker beats an OK marker, as the first case shows by sending both. An OK marker
  // with an unacceptable address counts as none, even with exit code 0. Without a known marker,
  // create quotes the "Error: worse" line rather than the earlier "ERROR: bad" or the later
  // "done". When only noise remains, verify prints `<empty>`. The last case succeeds although the
  // child dies by SIGKILL.
  const std::vector<Case> cases = {
      {WalletOp::Create,
       {{{"out", "__WALLET_OK__ " + kAddr}}, {{"err", "WALLET_ALREADY_EXISTS"}}, {{"exit", 1}}},
       UnlockResult::fail("WALLET_ALREADY_EXISTS", std::string(kWalletExistsMessage))},
      {WalletOp::Create,
       {{{"out", "all good"}}},
       UnlockResult::fail("CREATE_FAILED", "Wallet creation failed. stderr: ")},
      {WalletOp::Create,
       {{{"err", "warn"}}, {{"err", "ERROR: bad"}}, {{"err", "Error: worse"}}, {{"err", "done"}}, {{"exit", 1}}},
       UnlockResult::fail("CREATE_FAILED", "Error: worse")},
      {WalletOp::Create,
       {{{"out", "__WALLET_OK__ " + kAddr31}}},
       UnlockResult::fail("CREATE_FAILED", "Wallet creation failed. stderr: ")},
      {WalletOp::Verify,
       {{{"err", "INVALID_PASSWORD"}}, {{"exit", 1}}},
       UnlockResult::fail("INVALID_PASSWORD", "Incorrect password.")},
      {WalletOp::Verify,
       {{{"out", "WALLET_NOT_FOUND"}}},
       UnlockResult::fail("WALLET_NOT_FOUND", "No wallet found. Create one first.")},
      {WalletOp::Verify,
       {{{"err", kBigint}}, {{"exit", 1}}},
       UnlockResult::fail("UNKNOWN", "Failed to verify wallet. stderr: <empty>")},
      {WalletOp::Verify,
       {{{"out", "__WALLET_OK__ " + kAddr33}}, {{"err", "bad key"}}},
       UnlockResult::fail("UNKNOWN", "Failed to verify wallet. stderr: bad key")},
      {WalletOp::Verify, {{{"out_raw", "__WALLET_OK__ " + kAddrFF}}, {{"kill", "SIGKILL"}}}, UnlockResult::ok(kAddrFF)},
  };
  for (const auto& c : cases) {
    FakeCli cli;
    // Each child takes the pass phrase before its own steps. One that exited at once could close
    // the pipe before the write and turn the case into a write failure.
    json steps = json::array({{{"read_stdin_line", true}}});
    for (const auto& s : c.steps) steps.push_back(s);
    cli.set_scenario({{c.op == WalletOp::Create ? "wallet-create" : "wallet-verify", steps}});
    testing::internal::CaptureStderr();
    auto r = run_wallet(cli, c.op);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, c.expected) << steps.dump();
  }
}

TEST(WalletChild, DiagnosticLineNeverShowsThePassPhrase) {
  FakeCli cli;
  // The phrase is echoed on both streams because each is quoted in the diagnostic line and needs
  // its own masking.
  cli.set_scenario({{"wallet-verify",
                     {{{"read_stdin_line", true}},
                      {{"out", "echo: " + kPass}},
                      {{"err", "Error: bad pass " + kPass + " for wallet"}},
                      {{"exit", 1}}}}});
  testing::internal::CaptureStderr();
  auto r = run_wallet(cli, WalletOp::Verify);
  std::string diag = testing::internal::GetCapturedStderr();
  EXPECT_EQ(diag.find(kPass), std::string::npos) << diag;
  // Standard output keeps its final newline, escaped to stay on one line, while standard error is
  // shown without one.
  EXPECT_EQ(
      diag,
      "[corvantis-node-ui] unlock_wallet exit=1 stdout=\"echo: ***\\n\" stderr=\"Error: bad pass *** for wallet\"\n");
  EXPECT_EQ(r.error_code, "UNKNOWN");
}

TEST(WalletChild, TimeOutLeavesTheChildRunningAndCollectsItLater) {
  // Both operations run because their time-out messages differ: only verify adds the hint about
  // the log.
  for (WalletOp op : {WalletOp::Create, WalletOp::Verify}) {
    FakeCli cli;
    cli.set_scenario({{"wallet-create", {{{"read_stdin_line", true}}, {{"hang", true}}}},
                      {"wallet-verify", {{{"read_stdin_line", true}}, {{"hang", true}}}}});
    testing::internal::CaptureStderr();
    auto r = run_wallet(cli, op, kPass, 1s);
    std::string diag = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, UnlockResult::fail("TIMEOUT",
                                    op == WalletOp::Create
                                        ? "wallet-create timed out after 1s."
                                        : "wallet-verify timed out after 1s. Check Console.app for the node CLI log."));
    EXPECT_EQ(diag, "");  // no diagnostic line after a time-out
    pid_t pid = cli.first_run()["pid"].get<pid_t>();
    // Guards the `kill` below: pid 0 would signal this test's own process group, and -1 every
    // process it may signal.
    ASSERT_GT(pid, 0);
    EXPECT_EQ(cli.runs().size(), 1u);
    // Not signalled: still running, still able to finish its work.
    auto state = cnui::test::proc_state(pid);
    ASSERT_TRUE(state);
    EXPECT_NE(*state, 'Z');
    // Neither its command line nor its environment carries the pass phrase.
    std::string cmdline = cnui::test::read_file("/proc/" + std::to_string(pid) + "/cmdline");
    std::string environ_ = cnui::test::read_file("/proc/" + std::to_string(pid) + "/environ");
    EXPECT_FALSE(cmdline.empty());
    EXPECT_EQ(cmdline.find("horse"), std::string::npos);
    EXPECT_EQ(environ_.find("horse"), std::string::npos);
    // The explicit length of 37 is 36 visible characters plus the NUL, which a plain literal would
    // lose. Entries in `/proc/<pid>/environ` end in NUL, so this matches the value `true` exactly
    // and not a longer one.
    EXPECT_NE(environ_.find(std::string("CORVANTIS_PASSPHRASE_FROM_STDIN=true\0", 37)), std::string::npos);
    // When it ends, the background collection reaps it: no zombie stays.
    ::kill(pid, SIGKILL);
    EXPECT_TRUE(cnui::test::eventually([&] { return cnui::test::fully_gone(pid); })) << "pid " << pid;
  }
}

TEST(WalletChild, ChildThatFinishesAfterTheTimeOutIsReapedWithoutHelp) {
  FakeCli cli;
  auto done = cli.root() / "done.txt";
  // The limit ends the call at 1000 ms while the child sleeps until 1500 ms. `done.txt` can
  // therefore appear only if the time-out left the child alive.
  cli.set_scenario(
      {{"wallet-create", {{{"read_stdin_line", true}}, {{"sleep", 1500}}, {{"record_stdin", done.string()}}}}});
  auto r = run_wallet(cli, WalletOp::Create, kPass, 1s);
  EXPECT_EQ(r.error_code, "TIMEOUT");
  pid_t pid = cli.first_run()["pid"].get<pid_t>();
  // It went on to the end of its work, then was collected.
  EXPECT_TRUE(cnui::test::eventually([&] { return std::filesystem::exists(done); }));
  EXPECT_TRUE(cnui::test::eventually([&] { return cnui::test::fully_gone(pid); }));
}

TEST(WalletChild, ChildThatNeverReadsCannotHoldTheCallPastItsLimit) {
  // A pass phrase larger than the pipe buffer blocks the write until the limit ends it.
  FakeCli cli;
  cli.set_scenario({{"wallet-verify", {{{"hang", true}}}}});
  // 1 << 20 is 1,048,576 bytes, far above the usual 65,536-byte Linux pipe buffer. The limit must
  // therefore cover the write as well as the wait for output.
  auto r = run_wallet(cli, WalletOp::Verify, std::string(1 << 20, 'p'), 1s);
  EXPECT_EQ(r.error_code, "TIMEOUT");
  pid_t pid = cli.first_run()["pid"].get<pid_t>();
  ::kill(pid, SIGKILL);
  // The time-out does not end a hanging child, so the test kills it and then checks that it is
  // still collected.
  EXPECT_TRUE(cnui::test::eventually([&] { return cnui::test::fully_gone(pid); }));
}

TEST(WalletChild, FailedPassPhraseWriteKillsTheChild) {
  // The child leaves without reading; the rest of a large pass phrase meets a closed pipe.
  FakeCli cli;
  // The 200 ms sleep lets the write fill the pipe and block; the exit then closes the reading end
  // and the write fails. Exit code 0 does not hide that.
  cli.set_scenario({{"wallet-create", {{{"sleep", 200}}, {{"exit", 0}}}}});
  // The long limit keeps a time-out from being the reason the call ends.
  auto r = run_wallet(cli, WalletOp::Create, std::string(1 << 20, 'p'), 20s);
  EXPECT_EQ(r.success, false);
  EXPECT_EQ(r.error_code, "STDIN_WRITE_FAILED");
  // Only the fixed prefix is compared, since the rest is the reason for the failed write.
  EXPECT_THAT(r.error_message.value_or(""), testing::StartsWith("failed to write passphrase to child stdin: "));
  pid_t pid = cli.runs().at(0)["pid"].get<pid_t>();
  EXPECT_TRUE(cnui::test::eventually([&] { return cnui::test::fully_gone(pid); }));
}

TEST(WalletChild, StartFailureNamesTheSystemReason) {
  SpawnOptions o;
  o.program = "/nonexistent/node";
  // A program that cannot be started is still an ok task; the failure is carried inside the
  // `UnlockResult`.
  auto r = run_task(run_wallet_child(o, SecretString(kPass), WalletOp::Create, 5s));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r,
            UnlockResult::fail("SPAWN_FAILED",
                               "Failed to run node CLI. Is Node.js installed? No such file or directory (os error 2)"));
}

// --- through the bridge --------------------------------------------------------------------------

TEST(WalletCommands, NativeChecksRefuseBeforeAnyChildStarts) {
  FakeCli cli;
  BridgeClient b(cli.bridge_env());
  struct Case {
    std::string cmd;
    json args;
    std::string code, message;
  };
  // Seven characters are refused and eight pass on to the name check. The bytes E3 80 80 are the
  // ideographic space U+3000, so a blank name is judged by Unicode white space, not just ASCII.
  const std::vector<Case> cases = {
      {"create_wallet",
       {{"password", "1234567"}, {"nodeName", "n"}},
       "PASSWORD_TOO_SHORT",
       std::string(kPasswordTooShortMessage)},
      {"create_wallet",
       {{"password", ""}, {"nodeName", "n"}},
       "PASSWORD_TOO_SHORT",
       std::string(kPasswordTooShortMessage)},
      {"create_wallet", {{"password", "12345678"}, {"nodeName", "   "}}, "INVALID_NAME", "Node name is required."},
      {"create_wallet",
       {{"password", "12345678"}, {"nodeName", "\xE3\x80\x80\t"}},
       "INVALID_NAME",
       "Node name is required."},
      {"create_wallet", {{"password", "12345678"}, {"nodeName", ""}}, "INVALID_NAME", "Node name is required."},
      {"unlock_wallet", {{"password", ""}}, "EMPTY_PASSWORD", "Password is required."},
  };
  for (const auto& c : cases) {
    // A refusal comes back under "ok" with `success` false; "error" is for commands that could not
    // be carried out.
    json a = b.call(c.cmd, c.args);
    ASSERT_TRUE(a.contains("ok")) << a.dump();
    EXPECT_EQ(
        a["ok"],
        json({{"success", false}, {"wallet_address", nullptr}, {"error_code", c.code}, {"error_message", c.message}}))
        << c.args.dump();
  }
  EXPECT_FALSE(cli.log_exists());
}

TEST(WalletCommands, CreateAndUnlockRunTheInstalledProgram) {
  FakeCli cli;
  // Four two-byte characters: eight bytes pass the native length check.
  const std::string pass = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";
  // `expect_stdin` makes the child exit with 9 before printing its marker if the phrase differs,
  // so a success also proves that the bytes arrived unchanged.
  cli.set_scenario({{"wallet-create",
                     {{{"read_stdin", true}},
                      {{"expect_stdin", pass}, {"else_exit", 9}},
                      {{"err", "echo " + pass}},
                      {{"out", "__WALLET_OK__ " + kAddr}}}},
                    {"wallet-verify",
                     {{{"read_stdin", true}},
                      {{"expect_stdin", pass}, {"else_exit", 9}},
                      {{"err", kBigint}},
                      {{"out", "__WALLET_OK__ " + kAddrFF}}}}});
  // The bridge inherits our standard error, so its diagnostic lines land in the capture.
  testing::internal::CaptureStderr();
  BridgeClient b(cli.bridge_env());
  json a = b.call(
      "create_wallet",
      {{"password", pass}, {"nodeName", " node one "}, {"model", ""}, {"llmUrl", nullptr}, {"llmKey", "sk-test"}});
  EXPECT_EQ(a["ok"],
            json({{"success", true}, {"wallet_address", kAddr}, {"error_code", nullptr}, {"error_message", nullptr}}));
  a = b.call("unlock_wallet", {{"password", pass}});
  EXPECT_EQ(a["ok"]["wallet_address"], kAddrFF);
  auto runs = cli.runs();
  ASSERT_EQ(runs.size(), 2u);
  // The empty model and the null URL produce no option at all. The node name keeps its outer
  // spaces, although a name made only of spaces is refused.
  EXPECT_EQ(runs[0]["argv"], json({"wallet-create", "--name", " node one ", "--llm-key", "sk-test"}));
  EXPECT_EQ(runs[1]["argv"], json({"wallet-verify"}));
  for (const auto& run : runs) {
    EXPECT_EQ(run["env"]["CORVANTIS_PASSPHRASE_FROM_STDIN"], "true");
    // `dump` leaves UTF-8 unescaped by default, so searching for the raw bytes works.
    EXPECT_EQ(run.dump().find(pass), std::string::npos);
  }
  // Nothing the application wrote under its folders holds the pass phrase.
  b.close_input();
  // Waiting for the bridge to exit ensures that all its diagnostic output is in the capture before
  // it is read.
  b.wait_exit(20s);
  std::string diag = testing::internal::GetCapturedStderr();
  EXPECT_NE(diag.find("[corvantis-node-ui] create_wallet exit=0 stdout=\"__WALLET_OK__ " + kAddr +
                      "\\n\" stderr=\"echo ***\"\n"),
            std::string::npos)
      << diag;
  EXPECT_NE(diag.find("[corvantis-node-ui] unlock_wallet exit=0"), std::string::npos) << diag;
  EXPECT_EQ(diag.find(pass), std::string::npos) << diag;
  for (const auto& e : std::filesystem::recursive_directory_iterator(cli.home().root())) {
    // The scenario file holds the phrase because this test put it there as the expected input.
    if (!e.is_regular_file() || e.path().filename() == "scenario.json") continue;
    EXPECT_EQ(cnui::test::read_file(e.path()).find(pass), std::string::npos) << e.path();
  }
}

TEST(WalletCommands, MissingProgramIsACommandError) {
  FakeCli cli;
  BridgeClient b(cli.bridge_env(false));
  json a = b.call("unlock_wallet", {{"password", "whatever1"}});
  ASSERT_TRUE(a.contains("error")) << a.dump();
  EXPECT_THAT(a["error"].get<std::string>(), testing::StartsWith("ERR_CLI_MISSING"));
  // The password and name here pass the native checks, so the missing program is what stops the
  // command.
  a = b.call("create_wallet", {{"password", "whatever1"}, {"nodeName", "n"}});
  EXPECT_THAT(a["error"].get<std::string>(), testing::StartsWith("ERR_CLI_MISSING"));
  EXPECT_FALSE(cli.log_exists());
}

TEST(WalletCommands, WalletExistsLooksInTheHomeFolder) {
  FakeCli cli;
  BridgeClient b(cli.bridge_env());
  auto dir = cli.home().corvantis();
  // An unknown argument is tolerated, and the wallet path is reported even while no such file
  // exists.
  json a = b.call("wallet_exists", {{"ignored", 1}});
  EXPECT_EQ(a["ok"],
            json({{"exists", false}, {"wallet_path", (dir / "wallet.json").string()}, {"config_exists", false}}));
  // The temporary stream closes at the end of the statement, so the file is on disk before the
  // next call. An empty object is enough to count as existing.
  std::ofstream(dir / "wallet.json") << "{}";
  std::ofstream(dir / "config.json") << "{}";
  a = b.call("wallet_exists");
  EXPECT_EQ(a["ok"]["exists"], true);
  EXPECT_EQ(a["ok"]["config_exists"], true);
}
