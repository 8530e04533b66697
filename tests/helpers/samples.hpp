#pragma once
// Sample inputs shared by the unit tests of a reader or rule and the integration tests of the
// program behind it: one copy, so both sides check against the same text.
#include <date/date.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "commands/freshness.hpp"
#include "support/strict_json.hpp"
#include "test_env.hpp"

namespace cnui::test {

// The keys of an object in the order they were written.
inline std::vector<std::string> keys_of(const ordered_json& j) {
  std::vector<std::string> k;
  for (auto it = j.begin(); it != j.end(); ++it) k.push_back(it.key());
  return k;
}

// The RFC 3339 time `ago` before now, to the millisecond.
inline std::string rfc3339_ago(std::chrono::milliseconds ago) {
  auto t = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now() - ago);
  return date::format("%FT%TZ", t);
}

// A freshness decision as one comparable line.
inline std::string describe(const commands::CliFreshness& f) {
  using namespace commands;
  if (auto* u = std::get_if<UpToDate>(&f)) return "UpToDate(" + u->installed + ")";
  if (auto* g = std::get_if<Upgrade>(&f)) return "Upgrade(" + g->from + " -> " + g->to + ")";
  return "Undecided(" + std::get<Undecided>(f).reason + ")";
}

// The chain report as the program prints it.
namespace chain_sample {

inline const char* kBigint = "bigint: Failed to load bindings, pure JS will be used (try npm run rebuild?)";

// A complete report; cases change single keys of it.
inline json full_report() {
  return json{{"wallet", "7Xq2cF1m9k3Wz5TnP8Rb4Yd6Hs2Lj1Va9Ue3Gk5Nw2Q"},
              {"sol", 1.25},
              {"vyr", 1000},
              {"staked", 500.5},
              {"rewardsPending", 0.75},
              {"stakeAccountExists", true},
              {"stakeLockedUntil", 1767225600},
              {"tokenAccountExists", true},
              {"coordinatorReachable", false},
              {"vaultClaimableVyr", 12.5},
              {"rewardsByType", {{"inference", 3.5}, {"presence", 1}}},
              {"presencePoints", 42},
              {"totalWins", 3},
              {"totalSubmissions", 17},
              {"unclaimedVyr", 0},
              {"totalClaimedVyr", 99.9},
              {"canaryStrikes", 0},
              {"anomalyWarnings", 1},
              {"attestationFailures", 0},
              {"tier", 2},
              {"nodeName", "kitchen-node"}};
}

}  // namespace chain_sample

// Wallet addresses and the noise line of the wallet program.
namespace wallet_sample {

// Base58 of SHA-256("corvantis") (32 bytes), and values of other lengths, from an independent encoder.
inline const std::string kAddr = "EfropLF9BnipvdSP6TrkcQtz1X9PyFvyTU1vSeRrUyvL";
inline const std::string kAddrFF = "JEKNVnkbo3jma5nREBBJCDoXFVeKkD56V3xKrvRmWxFG";    // 32 x 0xFF
inline const std::string kAddrZeros = "11hhUhQcWPjFvXs8EGq3KAAtA4YqtrnBqQuhNa1br4f";  // 2 zero bytes + 30
inline const std::string kAddr31 = "46dfFMDijKWsHEEuas3D9UcnzfYotiSpgXbCCheoZAi";
inline const std::string kAddr33 = "23LWqduwR8cocXhq2X7YbVJUSdJ44PJuEBpF4tCChQWENt";
inline const std::string kAddr33Zero = "1JEKNVnkbo3jma5nREBBJCDoXFVeKkD56V3xKrvRmWxFG";  // 0x00 + 32 x 0xFF
inline const std::string kBigint = "bigint: Failed to load bindings, pure JS will be used";

}  // namespace wallet_sample

// Calls of the single-command runner that it must refuse.
namespace command_sample {

using Args = std::vector<std::string>;

struct Refusal {
  std::string command;
  Args args;
  std::string text;
};

inline const std::string k512(512, 'a');
inline const std::string k513(513, 'a');

// Every refusal text, each with a case that reaches it.
inline const std::vector<Refusal>& refusals() {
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

}  // namespace command_sample

// Recorded reports of the host's tools and files.
namespace host_sample {

inline std::string fixture(const std::string& name) {
  return read_file(std::filesystem::path(CNUI_TESTS_DIR) / "fixtures/host" / name);
}

}  // namespace host_sample

}  // namespace cnui::test
