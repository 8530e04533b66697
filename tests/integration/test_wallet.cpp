#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>

#include "bridge_client.hpp"
#include "cli_fixture.hpp"
#include "commands/wallet.hpp"

using namespace cnui;
using namespace cnui::commands;
using cnui::test::BridgeClient;
using cnui::test::FakeCli;
using cnui::test::run_sync;
using namespace std::chrono_literals;

namespace {

// Base58 of SHA-256("corvantis") (32 bytes), and values of other lengths, from an independent encoder.
const std::string kAddr = "EfropLF9BnipvdSP6TrkcQtz1X9PyFvyTU1vSeRrUyvL";
const std::string kAddrFF = "JEKNVnkbo3jma5nREBBJCDoXFVeKkD56V3xKrvRmWxFG";    // 32 x 0xFF
const std::string kAddrZeros = "11hhUhQcWPjFvXs8EGq3KAAtA4YqtrnBqQuhNa1br4f";  // 2 zero bytes + 30
const std::string kAddr31 = "46dfFMDijKWsHEEuas3D9UcnzfYotiSpgXbCCheoZAi";
const std::string kAddr33 = "23LWqduwR8cocXhq2X7YbVJUSdJ44PJuEBpF4tCChQWENt";
const std::string kAddr33Zero = "1JEKNVnkbo3jma5nREBBJCDoXFVeKkD56V3xKrvRmWxFG";  // 0x00 + 32 x 0xFF
const std::string kBigint = "bigint: Failed to load bindings, pure JS will be used";

}  // namespace

// --- text routines -------------------------------------------------------------------------------

TEST(WalletText, Base58DecodesToTheEncodedBytes) {
  unsigned char digest[32];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>("corvantis"), 9);
  auto bytes = base58_decode(kAddr);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, std::vector<std::uint8_t>(digest, digest + 32));
  EXPECT_EQ(*base58_decode(kAddrFF), std::vector<std::uint8_t>(32, 0xFF));
  auto zeros = base58_decode(kAddrZeros);
  ASSERT_TRUE(zeros);
  ASSERT_EQ(zeros->size(), 32u);
  EXPECT_EQ((*zeros)[0], 0);
  EXPECT_EQ((*zeros)[1], 0);
  EXPECT_EQ(base58_decode("11111111111111111111111111111111")->size(), 32u);
  EXPECT_EQ(base58_decode("")->size(), 0u);
  for (std::string bad : {"0abc", "Oabc", "Iabc", "labc", "ab+c", "ab c", "\xC3\xA9"})
    EXPECT_FALSE(base58_decode(bad)) << bad;
  // A value past the bound is refused without decoding it all.
  EXPECT_FALSE(base58_decode(std::string(100000, 'z'), 33));
}

TEST(WalletText, ExtractPubkeyTakesOnlyThirtyTwoByteTokensAfterTheMarker) {
  struct Case {
    std::string text;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"__WALLET_OK__ " + kAddr + " further words\n", kAddr},
      {"prefix __WALLET_OK__" + kAddr, kAddr},
      {"__WALLET_OK__\t " + kAddrFF + "\r\n", kAddrFF},
      {"__WALLET_OK__\xC2\xA0" + kAddr + "\xE2\x80\x83more", kAddr},  // Unicode white space around it
      {"__WALLET_OK__ " + kAddrZeros, kAddrZeros},
      {"__WALLET_OK__ " + kAddr31, std::nullopt},
      {"__WALLET_OK__ " + kAddr33, std::nullopt},
      {"__WALLET_OK__ " + kAddr33Zero, std::nullopt},
      {"__WALLET_OK__ " + kAddr + "0", std::nullopt},  // '0' is outside the alphabet
      {"__WALLET_OK__", std::nullopt},
      {"__WALLET_OK__    \n", std::nullopt},
      {kAddr, std::nullopt},
      {"", std::nullopt},
      // A bad candidate is skipped; a later marker line still supplies the address.
      {"__WALLET_OK__ " + kAddr31 + "\nnoise\n__WALLET_OK__ " + kAddr + "\n", kAddr},
      {"__WALLET_OK__\n__WALLET_OK__ " + kAddrFF, kAddrFF},
      // Only the first marker of a line counts.
      {"__WALLET_OK__ bad __WALLET_OK__ " + kAddr, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_pubkey(c.text), c.expected) << c.text;
}

TEST(WalletText, RedactPasswordReplacesEveryOccurrenceOfLongerPassPhrases) {
  EXPECT_EQ(redact_password("xpwx", "pw"), "x***x");
  EXPECT_EQ(redact_password("xpwx", "p"), "xpwx");
  EXPECT_EQ(redact_password("xpwx", ""), "xpwx");
  EXPECT_EQ(redact_password("secretsecret secret", "secret"), "****** ***");
  EXPECT_EQ(redact_password("aaaa", "aa"), "******");
  EXPECT_EQ(redact_password("aaa", "aa"), "***a");  // non-overlapping, left to right
  EXPECT_EQ(redact_password("p\xC3\xA9-p\xC3\xA9", "p\xC3\xA9"), "***-***");
  EXPECT_EQ(redact_password("", "secret"), "");
}

TEST(WalletText, StripKnownNoiseDropsTheBigintLines) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"a\r\n" + kBigint + "\r\nb\r\n", "a\nb"},
      {kBigint + "\n", ""},
      {kBigint, ""},
      {"", ""},
      {"\n", ""},
      {"a\n\nb\n", "a\n\nb"},
      {"x " + kBigint + " y\nkept", "kept"},
      {"a\rb\n", "a\rb"},  // a carriage return inside a line stays
      {"last\r", "last\r"},
      {"bigint: Failed to load bindings\n", "bigint: Failed to load bindings"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_known_noise(c.in), c.out) << c.in;
}

TEST(WalletText, LossyDecodingReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string in, out;
  };
  const std::string R = "\xEF\xBF\xBD";
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + R + "b"},
      {"\xE2\x82", R},  // truncated sequence: one replacement
      {"\xE2\x82z", R + "z"},
      {"\xC0\xAF", R + R},          // overlong
      {"\xED\xA0\x80", R + R + R},  // surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},
      {"\x80\x80", R + R},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_utf8_lossy(c.in), c.out);
}

// --- results and arguments -----------------------------------------------------------------------

TEST(WalletRecords, JsonKeysComeInThePageOrderAndAreNeverLeftOut) {
  EXPECT_EQ(to_json(UnlockResult::ok(kAddr)).dump(),
            R"({"success":true,"wallet_address":")" + kAddr + R"(","error_code":null,"error_message":null})");
  EXPECT_EQ(to_json(UnlockResult::fail("TIMEOUT", "late")).dump(),
            R"({"success":false,"wallet_address":null,"error_code":"TIMEOUT","error_message":"late"})");
  EXPECT_EQ(to_json(WalletExistsResult{true, "/h/wallet.json", false}).dump(),
            R"({"exists":true,"wallet_path":"/h/wallet.json","config_exists":false})");
}

TEST(WalletRecords, CreateArgumentsKeepValuesUntrimmedAndSkipEmptyOnes) {
  using V = std::vector<std::string>;
  EXPECT_EQ(wallet_create_args(" my node ", std::nullopt, std::nullopt, std::nullopt),
            V({"wallet-create", "--name", " my node "}));
  EXPECT_EQ(wallet_create_args("n", std::string(""), std::nullopt, SecretString("sk-1")),
            V({"wallet-create", "--name", "n", "--llm-key", "sk-1"}));
  EXPECT_EQ(wallet_create_args("n", std::string("m"), std::string("  "), SecretString("")),
            V({"wallet-create", "--name", "n", "--model", "m", "--llm-url", "  "}));
  EXPECT_EQ(wallet_create_args("n", std::string("m"), std::string("http://u"), SecretString("k")),
            V({"wallet-create", "--name", "n", "--model", "m", "--llm-url", "http://u", "--llm-key", "k"}));
}

TEST(WalletRecords, WalletFilesExistThroughLinksAndBrokenLinksDoNot) {
  cnui::test::TempHome h;
  auto dir = h.corvantis();
  auto r = wallet_files_in(dir);
  EXPECT_FALSE(r.exists);
  EXPECT_FALSE(r.config_exists);
  EXPECT_EQ(r.wallet_path, (dir / "wallet.json").string());
  std::ofstream(h.root() / "real.json") << "{}";
  std::filesystem::create_symlink(h.root() / "real.json", dir / "wallet.json");
  std::filesystem::create_symlink(h.root() / "missing.json", dir / "config.json");
  r = wallet_files_in(dir);
  EXPECT_TRUE(r.exists);
  EXPECT_FALSE(r.config_exists);
  std::filesystem::remove(dir / "config.json");
  std::filesystem::create_directory(dir / "config.json");  // any entry with metadata counts
  EXPECT_TRUE(wallet_files_in(dir).config_exists);
  // A path that is not UTF-8 is shown with U+FFFD.
  EXPECT_EQ(wallet_files_in("/tmp/x\xFFy").wallet_path, "/tmp/x\xEF\xBF\xBDy/wallet.json");
}

// --- classification ------------------------------------------------------------------------------

TEST(WalletClassify, CreateFollowsTheFirstMatchingRule) {
  struct Case {
    std::string out, err;
    UnlockResult expected;
  };
  const std::string ok = "__WALLET_OK__ " + kAddr + "\n";
  const std::vector<Case> cases = {
      {ok, "", UnlockResult::ok(kAddr)},
      {ok, "WALLET_ALREADY_EXISTS", UnlockResult::fail("WALLET_ALREADY_EXISTS", std::string(kWalletExistsMessage))},
      {"WALLET_ALREADY_EXISTS\n" + ok, "",
       UnlockResult::fail("WALLET_ALREADY_EXISTS", std::string(kWalletExistsMessage))},
      {ok + "PASSWORD_TOO_SHORT", "", UnlockResult::fail("PASSWORD_TOO_SHORT", std::string(kPasswordTooShortMessage))},
      {"", "warn\nERROR: bad\nError: worse\ndone", UnlockResult::fail("CREATE_FAILED", "Error: worse")},
      {"", "  Error: spaced  \nok", UnlockResult::fail("CREATE_FAILED", "  Error: spaced  ")},
      {"", "error: lower\n", UnlockResult::fail("CREATE_FAILED", "Wallet creation failed. stderr: error: lower")},
      {"", "", UnlockResult::fail("CREATE_FAILED", "Wallet creation failed. stderr: ")},
      {"", "\n  two\nlines \n", UnlockResult::fail("CREATE_FAILED", "Wallet creation failed. stderr: two\nlines")},
      {"__WALLET_OK__ " + kAddr33, "", UnlockResult::fail("CREATE_FAILED", "Wallet creation failed. stderr: ")},
      // An address on standard error counts too (combined output).
      {"", "__WALLET_OK__ " + kAddr, UnlockResult::ok(kAddr)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(classify_wallet_output(WalletOp::Create, c.out, c.err), c.expected) << c.out << "|" << c.err;
}

TEST(WalletClassify, VerifyFollowsTheFirstMatchingRule) {
  struct Case {
    std::string out, err;
    UnlockResult expected;
  };
  const std::string ok = "__WALLET_OK__ " + kAddr + "\n";
  const std::vector<Case> cases = {
      {ok, "", UnlockResult::ok(kAddr)},
      {ok, "INVALID_PASSWORD", UnlockResult::fail("INVALID_PASSWORD", "Incorrect password.")},
      {"WALLET_NOT_FOUND " + ok, "", UnlockResult::fail("WALLET_NOT_FOUND", "No wallet found. Create one first.")},
      {"WALLET_NOT_FOUND", "INVALID_PASSWORD", UnlockResult::fail("INVALID_PASSWORD", "Incorrect password.")},
      {"", "", UnlockResult::fail("UNKNOWN", "Failed to verify wallet. stderr: <empty>")},
      {"", "first\nlast", UnlockResult::fail("UNKNOWN", "Failed to verify wallet. stderr: last")},
      {"", "first\n\n", UnlockResult::fail("UNKNOWN", "Failed to verify wallet. stderr: ")},
      {"__WALLET_OK__ " + kAddr31, "boom", UnlockResult::fail("UNKNOWN", "Failed to verify wallet. stderr: boom")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(classify_wallet_output(WalletOp::Verify, c.out, c.err), c.expected) << c.out << "|" << c.err;
}

TEST(WalletDiagnostic, RedactsThenCutsToFourHundredCharactersThenEscapes) {
  ExitStatus exited{0, std::nullopt};
  EXPECT_EQ(wallet_diagnostic_line(WalletOp::Create, exited, "hi \"hunter22\"\n", "a\\b\x1b[0m", "hunter22"),
            "[corvantis-node-ui] create_wallet exit=0 stdout=\"hi \\\"***\\\"\\n\" stderr=\"a\\\\b\\u{1b}[0m\"\n");
  ExitStatus killed{std::nullopt, 9};
  EXPECT_EQ(wallet_diagnostic_line(WalletOp::Verify, killed, "", "", "pw"),
            "[corvantis-node-ui] unlock_wallet exit=None stdout=\"\" stderr=\"\"\n");
  // 400 characters, not bytes: 500 two-byte characters are cut to 400 of them.
  std::string wide;
  for (int i = 0; i < 500; ++i) wide += "\xC3\xA9";
  std::string line = wallet_diagnostic_line(WalletOp::Create, ExitStatus{1, std::nullopt}, wide, "", "pw");
  std::string expected_out;
  for (int i = 0; i < 400; ++i) expected_out += "\xC3\xA9";
  EXPECT_EQ(line, "[corvantis-node-ui] create_wallet exit=1 stdout=\"" + expected_out + "\" stderr=\"\"\n");
  // The pass phrase straddling the cut is redacted before the cut, so no part of it shows.
  std::string pass = "correct-horse-battery";
  std::string text = std::string(390, 'x') + pass + "tail";
  line = wallet_diagnostic_line(WalletOp::Create, exited, text, text, pass);
  EXPECT_EQ(line.find("correct"), std::string::npos);
  EXPECT_NE(line.find(std::string(390, 'x') + "***tail"), std::string::npos);
  // C1 control characters and DEL are escaped too.
  line = wallet_diagnostic_line(WalletOp::Create, exited, "\xC2\x85\x7F\t\r", "", "pw");
  EXPECT_NE(line.find("stdout=\"\\u{85}\\u{7f}\\t\\r\""), std::string::npos);
}

// --- children of the stand-in --------------------------------------------------------------------

namespace {

const std::string kPass = "correct horse battery";

UnlockResult run_wallet(FakeCli& cli, WalletOp op, std::string pass = kPass, std::chrono::milliseconds limit = 20s,
                        std::vector<std::string> args = {}) {
  if (args.empty()) args = {op == WalletOp::Create ? "wallet-create" : "wallet-verify"};
  auto r = run_sync(run_wallet_child(cli.options(args), SecretString(pass), op, limit));
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? *r : UnlockResult{};
}

}  // namespace

TEST(WalletChild, PassPhraseGoesOnStandardInputOnlyAndTheOutputDecides) {
  FakeCli cli;
  auto recorded = cli.root() / "stdin.txt";
  cli.set_scenario({{"wallet-create",
                     {{{"read_stdin", true}},
                      {{"record_stdin", recorded.string()}},
                      {{"err", kBigint}},
                      {{"out", "created __WALLET_OK__ " + kAddr + " done"}},
                      {{"exit", 3}}}}});  // the exit code does not decide
  testing::internal::CaptureStderr();
  auto r = run_wallet(cli, WalletOp::Create, kPass, 20s, {"wallet-create", "--name", "n"});
  std::string diag = testing::internal::GetCapturedStderr();
  EXPECT_EQ(r, UnlockResult::ok(kAddr));
  EXPECT_EQ(cnui::test::read_file(recorded), kPass + "\n");
  auto runs = cli.runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["argv"], json({"wallet-create", "--name", "n"}));
  EXPECT_EQ(runs[0]["env"]["CORVANTIS_PASSPHRASE_FROM_STDIN"], "true");
  // It stays in our process group.
  EXPECT_EQ(runs[0]["pgid"], getpgrp());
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
  cli.set_scenario({{"wallet-verify",
                     {{{"read_stdin_line", true}},
                      {{"out", "echo: " + kPass}},
                      {{"err", "Error: bad pass " + kPass + " for wallet"}},
                      {{"exit", 1}}}}});
  testing::internal::CaptureStderr();
  auto r = run_wallet(cli, WalletOp::Verify);
  std::string diag = testing::internal::GetCapturedStderr();
  EXPECT_EQ(diag.find(kPass), std::string::npos) << diag;
  EXPECT_EQ(
      diag,
      "[corvantis-node-ui] unlock_wallet exit=1 stdout=\"echo: ***\\n\" stderr=\"Error: bad pass *** for wallet\"\n");
  EXPECT_EQ(r.error_code, "UNKNOWN");
}

TEST(WalletChild, TimeOutLeavesTheChildRunningAndCollectsItLater) {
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
    auto runs = cli.runs();
    ASSERT_EQ(runs.size(), 1u);
    pid_t pid = runs[0]["pid"].get<pid_t>();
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
    EXPECT_NE(environ_.find(std::string("CORVANTIS_PASSPHRASE_FROM_STDIN=true\0", 37)), std::string::npos);
    // When it ends, the background collection reaps it: no zombie stays.
    ::kill(pid, SIGKILL);
    EXPECT_TRUE(cnui::test::eventually([&] { return cnui::test::fully_gone(pid); })) << "pid " << pid;
  }
}

TEST(WalletChild, ChildThatFinishesAfterTheTimeOutIsReapedWithoutHelp) {
  FakeCli cli;
  auto done = cli.root() / "done.txt";
  cli.set_scenario(
      {{"wallet-create", {{{"read_stdin_line", true}}, {{"sleep", 1500}}, {{"record_stdin", done.string()}}}}});
  auto r = run_wallet(cli, WalletOp::Create, kPass, 1s);
  EXPECT_EQ(r.error_code, "TIMEOUT");
  pid_t pid = cli.runs().at(0)["pid"].get<pid_t>();
  // It went on to the end of its work, then was collected.
  EXPECT_TRUE(cnui::test::eventually([&] { return std::filesystem::exists(done); }));
  EXPECT_TRUE(cnui::test::eventually([&] { return cnui::test::fully_gone(pid); }));
}

TEST(WalletChild, ChildThatNeverReadsCannotHoldTheCallPastItsLimit) {
  // A pass phrase larger than the pipe buffer blocks the write until the limit ends it.
  FakeCli cli;
  cli.set_scenario({{"wallet-verify", {{{"hang", true}}}}});
  auto r = run_wallet(cli, WalletOp::Verify, std::string(1 << 20, 'p'), 1s);
  EXPECT_EQ(r.error_code, "TIMEOUT");
  pid_t pid = cli.runs().at(0)["pid"].get<pid_t>();
  ::kill(pid, SIGKILL);
  EXPECT_TRUE(cnui::test::eventually([&] { return cnui::test::fully_gone(pid); }));
}

TEST(WalletChild, FailedPassPhraseWriteKillsTheChild) {
  // The child leaves without reading; the rest of a large pass phrase meets a closed pipe.
  FakeCli cli;
  cli.set_scenario({{"wallet-create", {{{"sleep", 200}}, {{"exit", 0}}}}});
  auto r = run_wallet(cli, WalletOp::Create, std::string(1 << 20, 'p'), 20s);
  EXPECT_EQ(r.success, false);
  EXPECT_EQ(r.error_code, "STDIN_WRITE_FAILED");
  EXPECT_THAT(r.error_message.value_or(""), testing::StartsWith("failed to write passphrase to child stdin: "));
  pid_t pid = cli.runs().at(0)["pid"].get<pid_t>();
  EXPECT_TRUE(cnui::test::eventually([&] { return cnui::test::fully_gone(pid); }));
}

TEST(WalletChild, StartFailureNamesTheSystemReason) {
  SpawnOptions o;
  o.program = "/nonexistent/node";
  auto r = run_sync(run_wallet_child(o, SecretString(kPass), WalletOp::Create, 5s));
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
  EXPECT_EQ(runs[0]["argv"], json({"wallet-create", "--name", " node one ", "--llm-key", "sk-test"}));
  EXPECT_EQ(runs[1]["argv"], json({"wallet-verify"}));
  for (const auto& run : runs) {
    EXPECT_EQ(run["env"]["CORVANTIS_PASSPHRASE_FROM_STDIN"], "true");
    EXPECT_EQ(run.dump().find(pass), std::string::npos);
  }
  // Nothing the application wrote under its folders holds the pass phrase.
  b.close_input();
  b.wait_exit(20s);
  std::string diag = testing::internal::GetCapturedStderr();
  EXPECT_NE(diag.find("[corvantis-node-ui] create_wallet exit=0 stdout=\"__WALLET_OK__ " + kAddr +
                      "\\n\" stderr=\"echo ***\"\n"),
            std::string::npos)
      << diag;
  EXPECT_NE(diag.find("[corvantis-node-ui] unlock_wallet exit=0"), std::string::npos) << diag;
  EXPECT_EQ(diag.find(pass), std::string::npos) << diag;
  for (const auto& e : std::filesystem::recursive_directory_iterator(cli.home().root())) {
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
  a = b.call("create_wallet", {{"password", "whatever1"}, {"nodeName", "n"}});
  EXPECT_THAT(a["error"].get<std::string>(), testing::StartsWith("ERR_CLI_MISSING"));
  EXPECT_FALSE(cli.log_exists());
}

TEST(WalletCommands, WalletExistsLooksInTheHomeFolder) {
  FakeCli cli;
  BridgeClient b(cli.bridge_env());
  auto dir = cli.home().corvantis();
  json a = b.call("wallet_exists", {{"ignored", 1}});
  EXPECT_EQ(a["ok"],
            json({{"exists", false}, {"wallet_path", (dir / "wallet.json").string()}, {"config_exists", false}}));
  std::ofstream(dir / "wallet.json") << "{}";
  std::ofstream(dir / "config.json") << "{}";
  a = b.call("wallet_exists");
  EXPECT_EQ(a["ok"]["exists"], true);
  EXPECT_EQ(a["ok"]["config_exists"], true);
}
