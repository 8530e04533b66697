#pragma once
// Wallet creation and unlocking through the command-line program, and the routines that read its
// output (the shared cleaning and masking live in cli_output.hpp).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/cli_output.hpp"
#include "core/app_handle.hpp"
#include "support/process.hpp"
#include "support/result.hpp"
#include "support/runtime.hpp"
#include "support/secret.hpp"
#include "support/strict_json.hpp"
#include "support/utf8.hpp"

namespace cnui::commands {

// Result of `create_wallet` and `unlock_wallet`; failures carry one of the fixed codes.
struct UnlockResult {
  bool success = false;
  std::optional<std::string> wallet_address;
  std::optional<std::string> error_code;
  std::optional<std::string> error_message;

  static UnlockResult ok(std::string address);
  static UnlockResult fail(std::string code, std::string message);
  bool operator==(const UnlockResult&) const = default;
};
// Keys in the page's order: success, wallet_address, error_code, error_message (null, never absent).
CNUI_JSON_WRITER(UnlockResult, (success, "success"), (wallet_address, "wallet_address"), (error_code, "error_code"),
                 (error_message, "error_message"))

struct WalletExistsResult {
  bool exists = false;
  std::string wallet_path;
  bool config_exists = false;
};
CNUI_JSON_WRITER(WalletExistsResult, (exists, "exists"), (wallet_path, "wallet_path"), (config_exists, "config_exists"))
WalletExistsResult wallet_files_in(const std::filesystem::path& home);

// The fixed failure texts.
inline constexpr std::string_view kPasswordTooShortMessage = "Password must be at least 8 characters.";
inline constexpr std::string_view kInvalidNameMessage = "Node name is required.";
inline constexpr std::string_view kEmptyPasswordMessage = "Password is required.";
inline constexpr std::string_view kWalletExistsMessage =
    "A wallet already exists. Unlock with your existing password instead.";
inline constexpr std::string_view kInvalidPasswordMessage = "Incorrect password.";
inline constexpr std::string_view kWalletNotFoundMessage = "No wallet found. Create one first.";

// How long a wallet child may take before the page is told "TIMEOUT".
inline constexpr std::chrono::seconds kWalletTimeout{30};

// --- text routines ---------------------------------------------------------------------------

// Base58 (the Bitcoin alphabet) to bytes; none on a character outside the alphabet or when the
// value needs more than `max_bytes` bytes.
std::optional<std::vector<std::uint8_t>> base58_decode(std::string_view text, std::size_t max_bytes = 64);

// The address after the first "__WALLET_OK__" of the first line whose token is base58 of 32 bytes.
std::optional<std::string> extract_pubkey(std::string_view text);

// --- the children ------------------------------------------------------------------------------

enum class WalletOp { Create, Verify };

// "wallet-create", "--name", then the optional pairs given and not empty, the key last.
std::vector<std::string> wallet_create_args(const std::string& node_name, const std::optional<std::string>& model,
                                            const std::optional<std::string>& llm_url,
                                            const std::optional<SecretString>& llm_key);

// The classification of a wallet child's output (stdout and the cleaned stderr).
UnlockResult classify_wallet_output(WalletOp op, std::string_view out, std::string_view cleaned_err);

// The diagnostic line written after a wallet child's output was read (ends with "\n").
std::string wallet_diagnostic_line(WalletOp op, const ExitStatus& status, std::string_view out,
                                   std::string_view cleaned_err, std::string_view pass);

// Runs a prepared wallet child (from the node command builder) with the pass phrase on its
// standard input, under `limit`. A command error only when the child has no standard-input pipe.
Task<Result<UnlockResult>> run_wallet_child(SpawnOptions opts, SecretString pass, WalletOp op,
                                            std::chrono::steady_clock::duration limit);

}  // namespace cnui::commands
