// The wallet program's texts: addresses, markers, pass-phrase redaction, the classification of its
// output and the diagnostic line.
#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "commands/wallet.hpp"
#include "samples.hpp"

using namespace cnui;
using namespace cnui::commands;
using namespace cnui::test::wallet_sample;

// Each leading '1' in Base58 stands for one zero byte, so the decoder must restore those bytes
// separately from the number that the remaining digits spell. Failure is an empty result, while
// the empty string succeeds with zero bytes, so a caller has to tell the two apart.
TEST(WalletText, Base58DecodesToTheEncodedBytes) {
  unsigned char digest[32];
  // The length 9 covers the letters of the word and leaves out the terminating NUL, which would
  // change the digest.
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>("corvantis"), 9);
  auto bytes = base58_decode(kAddr);
  // The assertion ends the test here on a failed decode, before the next line dereferences the
  // result.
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
  // The token runs from the marker, after optional white space, to the next white space, and must
  // decode to exactly 32 bytes. The marker may stand mid-line and may touch the address. The
  // result is the token's text, not the decoded bytes.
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
  // The input is streamed into the message because all rows share this one line, and the text is
  // what identifies the failing row.
  for (const auto& c : cases) EXPECT_EQ(extract_pubkey(c.text), c.expected) << c.text;
}

TEST(WalletText, RedactPasswordReplacesEveryOccurrenceOfLongerPassPhrases) {
  // Two characters is the shortest pass phrase that gets replaced; the next two checks show that
  // one character or none leaves the text as it was.
  EXPECT_EQ(redact_password("xpwx", "pw"), "x***x");
  EXPECT_EQ(redact_password("xpwx", "p"), "xpwx");
  EXPECT_EQ(redact_password("xpwx", ""), "xpwx");
  // Every occurrence yields its own three asterisks, so two adjacent ones give six: the number of
  // matches shows, but not the length of the pass phrase.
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
  // A line containing the noise text goes entirely, including other words on it, while a merely
  // similar line stays. CRLF becomes a plain newline and the final newline is dropped, but inner
  // blank lines survive. A carriage return is removed only when a newline follows it, hence
  // "last\r" stays intact.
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

TEST(WalletRecords, JsonKeysComeInThePageOrderAndAreNeverLeftOut) {
  // Comparing the dumped string, rather than parsed fields, pins the key order and shows that
  // fields without a value appear as null instead of vanishing.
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
  // An empty value removes its flag as well, since a flag left alone would take the next argument
  // as its value. The blank URL in the next check is not empty, so it is passed on as it is.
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
  // The path is filled in even when no wallet is there.
  EXPECT_EQ(r.wallet_path, (dir / "wallet.json").string());
  // The temporary stream is destroyed at the end of this statement, so the file is written and
  // closed before anything looks at it.
  std::ofstream(h.root() / "real.json") << "{}";
  std::filesystem::create_symlink(h.root() / "real.json", dir / "wallet.json");
  // The target is never created, so following this link finds nothing and the entry counts as
  // absent.
  std::filesystem::create_symlink(h.root() / "missing.json", dir / "config.json");
  r = wallet_files_in(dir);
  EXPECT_TRUE(r.exists);
  EXPECT_FALSE(r.config_exists);
  // This removes the link itself, freeing the name for the directory made next.
  std::filesystem::remove(dir / "config.json");
  std::filesystem::create_directory(dir / "config.json");  // any entry with metadata counts
  EXPECT_TRUE(wallet_files_in(dir).config_exists);
  // A path that is not UTF-8 is shown with U+FFFD.
  EXPECT_EQ(wallet_files_in("/tmp/x\xFFy").wallet_path, "/tmp/x\xEF\xBF\xBDy/wallet.json");
}

namespace {

struct ClassifyCase {
  std::string out, err;
  UnlockResult expected;
};

// Rows are checked with EXPECT, so one mismatch doesn't hide the later ones. The message shows
// both streams, split by a bar, to identify the row.
void expect_classified(WalletOp op, const std::vector<ClassifyCase>& cases) {
  for (const auto& c : cases) EXPECT_EQ(classify_wallet_output(op, c.out, c.err), c.expected) << c.out << "|" << c.err;
}

}  // namespace

// Error markers on either stream outrank a valid address. Without marker or address, the last line
// starting with "Error:" or "ERROR:" becomes the message, spaces kept; failing that, the whole
// trimmed standard error is quoted.
TEST(WalletClassify, CreateFollowsTheFirstMatchingRule) {
  const std::string ok = "__WALLET_OK__ " + kAddr + "\n";
  expect_classified(
      WalletOp::Create,
      {
          {ok, "", UnlockResult::ok(kAddr)},
          {ok, "WALLET_ALREADY_EXISTS", UnlockResult::fail("WALLET_ALREADY_EXISTS", std::string(kWalletExistsMessage))},
          {"WALLET_ALREADY_EXISTS\n" + ok, "",
           UnlockResult::fail("WALLET_ALREADY_EXISTS", std::string(kWalletExistsMessage))},
          {ok + "PASSWORD_TOO_SHORT", "",
           UnlockResult::fail("PASSWORD_TOO_SHORT", std::string(kPasswordTooShortMessage))},
          {"", "warn\nERROR: bad\nError: worse\ndone", UnlockResult::fail("CREATE_FAILED", "Error: worse")},
          {"", "  Error: spaced  \nok", UnlockResult::fail("CREATE_FAILED", "  Error: spaced  ")},
          {"", "error: lower\n", UnlockResult::fail("CREATE_FAILED", "Wallet creation failed. stderr: error: lower")},
          {"", "", UnlockResult::fail("CREATE_FAILED", "Wallet creation failed. stderr: ")},
          {"", "\n  two\nlines \n", UnlockResult::fail("CREATE_FAILED", "Wallet creation failed. stderr: two\nlines")},
          {"__WALLET_OK__ " + kAddr33, "", UnlockResult::fail("CREATE_FAILED", "Wallet creation failed. stderr: ")},
          // An address on standard error counts too (combined output).
          {"", "__WALLET_OK__ " + kAddr, UnlockResult::ok(kAddr)},
      });
}

// INVALID_PASSWORD is tested before WALLET_NOT_FOUND, and both before the address. The fallback
// quotes only the last line of standard error, unlike creation: "first\n\n" ends in an empty line
// and gives an empty quote, whereas wholly empty output gives "<empty>".
TEST(WalletClassify, VerifyFollowsTheFirstMatchingRule) {
  const std::string ok = "__WALLET_OK__ " + kAddr + "\n";
  expect_classified(
      WalletOp::Verify,
      {
          {ok, "", UnlockResult::ok(kAddr)},
          {ok, "INVALID_PASSWORD", UnlockResult::fail("INVALID_PASSWORD", "Incorrect password.")},
          {"WALLET_NOT_FOUND " + ok, "", UnlockResult::fail("WALLET_NOT_FOUND", "No wallet found. Create one first.")},
          {"WALLET_NOT_FOUND", "INVALID_PASSWORD", UnlockResult::fail("INVALID_PASSWORD", "Incorrect password.")},
          {"", "", UnlockResult::fail("UNKNOWN", "Failed to verify wallet. stderr: <empty>")},
          {"", "first\nlast", UnlockResult::fail("UNKNOWN", "Failed to verify wallet. stderr: last")},
          {"", "first\n\n", UnlockResult::fail("UNKNOWN", "Failed to verify wallet. stderr: ")},
          {"__WALLET_OK__ " + kAddr31, "boom", UnlockResult::fail("UNKNOWN", "Failed to verify wallet. stderr: boom")},
      });
}

TEST(WalletDiagnostic, RedactsThenCutsToFourHundredCharactersThenEscapes) {
  ExitStatus exited{0, std::nullopt};
  EXPECT_EQ(wallet_diagnostic_line(WalletOp::Create, exited, "hi \"hunter22\"\n", "a\\b\x1b[0m", "hunter22"),
            "[corvantis-node-ui] create_wallet exit=0 stdout=\"hi \\\"***\\\"\\n\" stderr=\"a\\\\b\\u{1b}[0m\"\n");
  // With no exit code the line prints None, and the 9 doesn't appear in it.
  ExitStatus killed{std::nullopt, 9};
  EXPECT_EQ(wallet_diagnostic_line(WalletOp::Verify, killed, "", "", "pw"),
            "[corvantis-node-ui] unlock_wallet exit=None stdout=\"\" stderr=\"\"\n");
  // 400 characters, not bytes: 500 two-byte characters are cut to 400 of them.
  std::string wide;
  // This makes 1,000 bytes, so a cut counted in bytes would keep only 200 characters and fail the
  // comparison.
  for (int i = 0; i < 500; ++i) wide += "\xC3\xA9";
  std::string line = wallet_diagnostic_line(WalletOp::Create, ExitStatus{1, std::nullopt}, wide, "", "pw");
  std::string expected_out;
  for (int i = 0; i < 400; ++i) expected_out += "\xC3\xA9";
  EXPECT_EQ(line, "[corvantis-node-ui] create_wallet exit=1 stdout=\"" + expected_out + "\" stderr=\"\"\n");
  // The pass phrase straddling the cut is redacted before the cut, so no part of it shows.
  std::string pass = "correct-horse-battery";
  // 390 plus the 21 characters of the pass phrase crosses 400, so cutting first would leave
  // "correct-ho", which redaction could no longer match. Redacting first gives 390 + 3 + 4 = 397
  // characters, so the tail survives whole.
  std::string text = std::string(390, 'x') + pass + "tail";
  line = wallet_diagnostic_line(WalletOp::Create, exited, text, text, pass);
  EXPECT_EQ(line.find("correct"), std::string::npos);
  EXPECT_NE(line.find(std::string(390, 'x') + "***tail"), std::string::npos);
  // C1 control characters and DEL are escaped too.
  line = wallet_diagnostic_line(WalletOp::Create, exited, "\xC2\x85\x7F\t\r", "", "pw");
  // The bytes C2 85 are one character, U+0085, and are escaped by code point rather than byte by
  // byte; tab and carriage return keep their short forms.
  EXPECT_NE(line.find("stdout=\"\\u{85}\\u{7f}\\t\\r\""), std::string::npos);
}
