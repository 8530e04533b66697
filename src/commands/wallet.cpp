/*
 * Runs the node CLI as a child process to create or verify a wallet, and turns what it prints into
 * a result with either an address or an error code. A command checks its input, has the child's
 * command built, and hands it with the password to one shared runner. The runner waits up to a
 * time limit, logs a redacted line and classifies the output by marker words, taking the address
 * from a marker line only if it decodes to 32 bytes. Strings that may carry the key or wallet
 * output are wiped once used, so each must be read before its wipe.
 */
#include "commands/wallet.hpp"

#include <signal.h>

#include <fmt/format.h>
#include <algorithm>
#include <array>

#include "commands/cli_command_builder.hpp"
#include "commands/commands.hpp"
#include "commands/locators.hpp"
#include "support/diag.hpp"
#include "support/files.hpp"

namespace cnui::commands {

namespace {

constexpr std::string_view kWalletMarker = "__WALLET_OK__";
constexpr std::string_view kBase58Alphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
constexpr std::size_t kDiagnosticChars = 400;

// The first token of a text split at Unicode white space (after trimming), or empty.
std::string_view first_token(std::string_view text) {
  // Trimming first means leading white space cannot produce an empty token; only blank text does.
  text = trim_unicode_view(text);
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t start = i;
    // next_scalar moves i past the character it reads, so the cut uses start, which still points
    // at the white space itself.
    if (is_unicode_space(next_scalar(text, i))) return text.substr(0, start);
  }
  return text;
}

// The last line of `text` that contains "ERROR" or "Error", whole and untrimmed.
std::optional<std::string_view> last_error_line(std::string_view text) {
  std::optional<std::string_view> found;
  // There is no early exit, so a later match replaces an earlier one. The test is case-sensitive:
  // a line with only "error" does not count.
  for (auto line : split_line_views(text))
    if (line.find("ERROR") != std::string_view::npos || line.find("Error") != std::string_view::npos) found = line;
  return found;
}

std::string_view op_name(WalletOp op) { return op == WalletOp::Create ? "create_wallet" : "unlock_wallet"; }

std::string timeout_message(WalletOp op, long long secs) {
  if (op == WalletOp::Create) return fmt::format("wallet-create timed out after {}s.", secs);
  return fmt::format("wallet-verify timed out after {}s. Check Console.app for the node CLI log.", secs);
}

std::string spawn_failed_message(std::string_view reason) {
  return fmt::format("Failed to run node CLI. Is Node.js installed? {}", reason);
}

// A refused or failed wallet operation is still a successful answer whose JSON carries the code;
// only an error held by the Result itself becomes a command error.
Result<json> unlock_answer(Result<UnlockResult> r) {
  if (!r) return std::move(r).take_error();
  return to_json(*r);
}

}  // namespace

// --- records -------------------------------------------------------------------------------------

UnlockResult UnlockResult::ok(std::string address) { return {true, std::move(address), std::nullopt, std::nullopt}; }

UnlockResult UnlockResult::fail(std::string code, std::string message) {
  return {false, std::nullopt, std::move(code), std::move(message)};
}

WalletExistsResult wallet_files_in(const std::filesystem::path& home) {
  // Metadata through symbolic links; any error counts as missing.
  auto exists = [](const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::status(p, ec));
  };
  auto wallet = home / "wallet.json";
  return {exists(wallet), path_text_lossy(wallet), exists(home / "config.json")};
}

// --- text routines -------------------------------------------------------------------------------

std::optional<std::vector<std::uint8_t>> base58_decode(std::string_view text, std::size_t max_bytes) {
  // Maps each byte value to its digit, with -1 for bytes outside the alphabet. Built once, on
  // first use.
  static const std::array<int, 256> index = [] {
    std::array<int, 256> t{};
    t.fill(-1);
    for (std::size_t i = 0; i < kBase58Alphabet.size(); ++i) t[static_cast<unsigned char>(kBase58Alphabet[i])] = int(i);
    return t;
  }();
  // Each leading '1' stands for one zero byte. They are counted apart because digit 0 adds nothing
  // to an empty magnitude and would be lost.
  std::size_t zeros = 0;
  while (zeros < text.size() && text[zeros] == '1') ++zeros;
  if (zeros > max_bytes) return std::nullopt;
  // Big-endian magnitude, built digit by digit; bounded so a long token costs little.
  std::vector<std::uint8_t> mag;
  for (std::size_t p = zeros; p < text.size(); ++p) {
    int digit = index[static_cast<unsigned char>(text[p])];
    if (digit < 0) return std::nullopt;
    unsigned carry = static_cast<unsigned>(digit);
    // Multiplies the magnitude by 58 and adds the digit, from the last byte to the first. For "5R"
    // the digits are 4 and 24: 4 * 58 + 24 = 256 leaves byte 0 and carry 1, giving the bytes 1, 0.
    for (auto it = mag.rbegin(); it != mag.rend(); ++it) {
      carry += static_cast<unsigned>(*it) * 58u;
      *it = static_cast<std::uint8_t>(carry & 0xFF);
      carry >>= 8;
    }
    // What is left of the carry becomes new leading bytes. A zero carry adds none, so the
    // magnitude never starts with a zero byte.
    while (carry) {
      mag.insert(mag.begin(), static_cast<std::uint8_t>(carry & 0xFF));
      carry >>= 8;
    }
    if (zeros + mag.size() > max_bytes) return std::nullopt;
  }
  std::vector<std::uint8_t> out(zeros, 0);
  out.insert(out.end(), mag.begin(), mag.end());
  return out;
}

// Returns the token's text, not its decoded bytes. The marker may stand anywhere in a line, and a
// line whose token is missing or does not decode to 32 bytes is passed over, so a later valid line
// can still supply the address.
std::optional<std::string> extract_pubkey(std::string_view text) {
  for (auto line : split_line_views(text)) {
    auto at = line.find(kWalletMarker);
    if (at == std::string_view::npos) continue;
    auto token = first_token(line.substr(at + kWalletMarker.size()));
    if (token.empty()) continue;
    auto bytes = base58_decode(token, 33);
    if (bytes && bytes->size() == 32) return std::string(token);
  }
  return std::nullopt;
}

// --- the children --------------------------------------------------------------------------------

std::vector<std::string> wallet_create_args(const std::string& node_name, const std::optional<std::string>& model,
                                            const std::optional<std::string>& llm_url,
                                            const std::optional<SecretString>& llm_key) {
  // An optional value that is present but empty is treated like an absent one, so its flag is left
  // out rather than passed with an empty argument.
  std::vector<std::string> args = {"wallet-create", "--name", node_name};
  if (model && !model->empty()) args.insert(args.end(), {"--model", *model});
  if (llm_url && !llm_url->empty()) args.insert(args.end(), {"--llm-url", *llm_url});
  // This puts the key into an ordinary string, so whoever holds the list has to wipe it;
  // create_wallet does so right after the build.
  if (llm_key && !llm_key->empty()) args.insert(args.end(), {"--llm-key", std::string(llm_key->view())});
  return args;
}

// The order of the tests decides the result: a known error word wins over an address found in the
// same output. The exit status is not consulted here; it only reaches the diagnostic line.
UnlockResult classify_wallet_output(WalletOp op, std::string_view out, std::string_view cleaned_err) {
  // The newline keeps the last line of stdout from running into the first of stderr, which could
  // otherwise lengthen an address token and make it fail to decode.
  std::string combined = std::string(out) + "\n" + std::string(cleaned_err);
  auto has = [&](std::string_view word) { return combined.find(word) != std::string::npos; };
  if (op == WalletOp::Create) {
    if (has("WALLET_ALREADY_EXISTS"))
      return UnlockResult::fail("WALLET_ALREADY_EXISTS", std::string(kWalletExistsMessage));
    if (has("PASSWORD_TOO_SHORT"))
      return UnlockResult::fail("PASSWORD_TOO_SHORT", std::string(kPasswordTooShortMessage));
    if (auto addr = extract_pubkey(combined)) return UnlockResult::ok(std::move(*addr));
    // Only stderr is searched for the message, while the marker words and the address may come
    // from either stream.
    if (auto line = last_error_line(cleaned_err)) return UnlockResult::fail("CREATE_FAILED", std::string(*line));
    return UnlockResult::fail("CREATE_FAILED",
                              fmt::format("Wallet creation failed. stderr: {}", trim_unicode_view(cleaned_err)));
  }
  if (has("INVALID_PASSWORD")) return UnlockResult::fail("INVALID_PASSWORD", std::string(kInvalidPasswordMessage));
  if (has("WALLET_NOT_FOUND")) return UnlockResult::fail("WALLET_NOT_FOUND", std::string(kWalletNotFoundMessage));
  if (auto addr = extract_pubkey(combined)) return UnlockResult::ok(std::move(*addr));
  auto lines = split_line_views(cleaned_err);
  std::string_view last = lines.empty() ? std::string_view("<empty>") : lines.back();
  return UnlockResult::fail("UNKNOWN", fmt::format("Failed to verify wallet. stderr: {}", last));
}

std::string wallet_diagnostic_line(WalletOp op, const ExitStatus& status, std::string_view out,
                                   std::string_view cleaned_err, std::string_view pass) {
  auto show = [&](std::string_view text) {
    // Redaction comes before the cut: a password split at the character limit would no longer
    // match as a whole and its first part would stay in the line.
    std::string redacted = redact_password(text, pass);
    return quote_for_diagnostic(first_chars(redacted, kDiagnosticChars));
  };
  std::string exit = status.code ? std::to_string(*status.code) : "None";
  return fmt::format("{}{} exit={} stdout={} stderr={}\n", diag::kApp.text, op_name(op), exit, show(out),
                     show(cleaned_err));
}

// Failures to start, feed or await the child come back as an UnlockResult with a code, so the
// Result returned here never holds an error. Both opts and pass are taken by value and belong to
// this coroutine across the wait.
Task<Result<UnlockResult>> run_wallet_child(SpawnOptions opts, SecretString pass, WalletOp op,
                                            std::chrono::steady_clock::duration limit) {
  opts.env_set["CORVANTIS_PASSPHRASE_FROM_STDIN"] = "true";
  RunLimits limits;
  // One deadline for the write and the wait: a child that never reads its input could otherwise
  // hold us on a full pipe with no limit at all.
  limits.deadline = limit;
  // Copied rather than moved, because pass is needed again below to redact the diagnostic line.
  limits.secret = pass;
  limits.kill_group = false;        // stays in the application's group
  limits.kill_on_deadline = false;  // left running on purpose (it may still finish its work)
  auto done = co_await run(opts, std::move(limits));
  // The argument copies may hold the LLM key.
  for (auto& a : opts.args) wipe_string(a);
  if (!done) {
    switch (done.kind()) {
      case ErrorKind::TimedOut:
        co_return UnlockResult::fail("TIMEOUT", timeout_message(op, whole_seconds(limit)));
      case ErrorKind::Io:
        co_return UnlockResult::fail("STDIN_WRITE_FAILED", done.error());
      default:
        co_return UnlockResult::fail("SPAWN_FAILED", spawn_failed_message(done.error()));
    }
  }
  Output& got = *done;
  std::string out_text = decode_utf8_lossy(got.out);
  // Cleaned once here, so that the log line and the classification work from the same stderr text.
  std::string err_text = strip_known_noise(decode_utf8_lossy(got.err));
  // What the child printed may hold secrets of the wallet.
  wipe_string(got.out);
  wipe_string(got.err);
  std::string line = wallet_diagnostic_line(op, got.status, out_text, err_text, pass.view());
  line.pop_back();  // the facade ends the line itself
  diag::info("{}", line);
  // The result owns its strings, so the texts it was drawn from can be wiped afterwards, but not
  // before.
  auto result = classify_wallet_output(op, out_text, err_text);
  wipe_string(out_text);
  wipe_string(err_text);
  co_return result;
}

// --- the commands --------------------------------------------------------------------------------

Answer create_wallet(AppHandle app, SecretString password, std::string node_name, std::optional<std::string> model,
                     std::optional<std::string> llm_url, std::optional<SecretString> llm_key) {
  // Byte length, not characters: the program counts bytes too.
  if (password.size() < 8)
    co_return to_json(UnlockResult::fail("PASSWORD_TOO_SHORT", std::string(kPasswordTooShortMessage)));
  // Trimming serves only this test; the name goes to the child as it was given, outer white space
  // included.
  if (trim_unicode(node_name).empty())
    co_return to_json(UnlockResult::fail("INVALID_NAME", std::string(kInvalidNameMessage)));
  auto args = wallet_create_args(node_name, model, llm_url, llm_key);
  auto cmd = co_await build_in_pool(app, args);
  // Wiped before the build result is checked, so the key's copy is cleared on the failure path
  // too.
  for (auto& a : args) wipe_string(a);
  if (!cmd) co_return std::move(cmd).take_error();
  co_return unlock_answer(
      co_await run_wallet_child(std::move(cmd).value(), std::move(password), WalletOp::Create, kWalletTimeout));
}

// Only an empty password is refused here. One shorter than the eight bytes needed for creation
// still goes to the child, whose output decides the answer.
Answer unlock_wallet(AppHandle app, SecretString password) {
  if (password.empty()) co_return to_json(UnlockResult::fail("EMPTY_PASSWORD", std::string(kEmptyPasswordMessage)));
  const std::vector<std::string> args = {"wallet-verify"};
  auto cmd = co_await build_in_pool(app, args);
  if (!cmd) co_return std::move(cmd).take_error();
  co_return unlock_answer(
      co_await run_wallet_child(std::move(cmd).value(), std::move(password), WalletOp::Verify, kWalletTimeout));
}

Answer wallet_exists() { co_return to_json(wallet_files_in(corvantis_home())); }

}  // namespace cnui::commands
