#pragma once
// Chain information from the command-line program and the coordinator's capacity answer.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_handle.hpp"
#include "support/process.hpp"
#include "support/result.hpp"
#include "support/runtime.hpp"
#include "support/strict_json.hpp"

namespace cnui::commands {

struct ChainInfo {
  std::optional<std::string> wallet;
  double sol = 0;
  double vyr = 0;
  double staked = 0;
  double rewards_pending = 0;
  bool stake_account_exists = false;
  std::int64_t stake_locked_until = 0;
  bool token_account_exists = false;
  bool coordinator_reachable = false;
  double vault_claimable_vyr = 0;
  std::map<std::string, double> rewards_by_type;
  double presence_points = 0;
  double total_wins = 0;
  double total_submissions = 0;
  double unclaimed_vyr = 0;
  double total_claimed_vyr = 0;
  double canary_strikes = 0;
  double anomaly_warnings = 0;
  double attestation_failures = 0;
  std::optional<std::int32_t> tier;
  std::optional<std::string> node_name;
};
// All 21 keys in their fixed order, none left out (an empty optional as null). In the program's
// report every number and flag is required; the wallet, map, tier and name may be left out.
CNUI_JSON_RECORD(ChainInfo, (wallet, "wallet", optional_string), (sol, "sol", number), (vyr, "vyr", number),
                 (staked, "staked", number), (rewards_pending, "rewardsPending", number),
                 (stake_account_exists, "stakeAccountExists", boolean),
                 (stake_locked_until, "stakeLockedUntil", integer),
                 (token_account_exists, "tokenAccountExists", boolean),
                 (coordinator_reachable, "coordinatorReachable", boolean),
                 (vault_claimable_vyr, "vaultClaimableVyr", number), (rewards_by_type, "rewardsByType", number_map),
                 (presence_points, "presencePoints", number), (total_wins, "totalWins", number),
                 (total_submissions, "totalSubmissions", number), (unclaimed_vyr, "unclaimedVyr", number),
                 (total_claimed_vyr, "totalClaimedVyr", number), (canary_strikes, "canaryStrikes", number),
                 (anomaly_warnings, "anomalyWarnings", number), (attestation_failures, "attestationFailures", number),
                 (tier, "tier", optional_integer32), (node_name, "nodeName", optional_string))

// Reads one report object; the text may hold nothing else but white space around it.
Result<ChainInfo> parse_chain_info(std::string_view text);

struct CapacityResponse {
  std::uint64_t limit = 0;
  std::uint64_t current = 0;
  bool accepting = false;
};

CNUI_JSON_RECORD(CapacityResponse, (limit, "limit", non_negative_integer), (current, "current", non_negative_integer),
                 (accepting, "accepting", boolean))
Result<CapacityResponse> parse_capacity(std::string_view text);

inline constexpr std::string_view kChainInfoMarker = "__CHAIN_INFO__";

// Finds the report in the program's collected output (raw bytes) or says why there is none.
Result<ChainInfo> chain_info_from_output(std::string_view out, std::string_view err);

// Runs the prepared chain-info command under `limit`; the child is killed when the limit passes.
Task<Result<ChainInfo>> run_chain_info(SpawnOptions opts, std::chrono::steady_clock::duration limit);

// The command with the child's limit as a parameter.
Task<Result<ChainInfo>> fetch_chain_info_within(AppHandle app, std::chrono::steady_clock::duration limit);

// The capacity endpoint under a base URL, trailing slashes of the base dropped.
std::string capacity_url(std::string_view base);

// Asks `base` + "/peer/capacity" with a limit over the whole exchange.
Task<Result<CapacityResponse>> query_capacity(std::string base, std::chrono::milliseconds limit);

}  // namespace cnui::commands
