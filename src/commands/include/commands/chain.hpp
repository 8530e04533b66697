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
  double rewardsPending = 0;
  bool stakeAccountExists = false;
  std::int64_t stakeLockedUntil = 0;
  bool tokenAccountExists = false;
  bool coordinatorReachable = false;
  double vaultClaimableVyr = 0;
  std::map<std::string, double> rewardsByType;
  double presencePoints = 0;
  double totalWins = 0;
  double totalSubmissions = 0;
  double unclaimedVyr = 0;
  double totalClaimedVyr = 0;
  double canaryStrikes = 0;
  double anomalyWarnings = 0;
  double attestationFailures = 0;
  std::optional<std::int32_t> tier;
  std::optional<std::string> nodeName;
};

// Reads one report object; the text may hold nothing else but white space around it.
Result<ChainInfo> parse_chain_info(std::string_view text);
// All 21 keys in their fixed order; none is written as null.
CNUI_JSON_WRITER(ChainInfo, wallet, sol, vyr, staked, rewardsPending, stakeAccountExists, stakeLockedUntil,
                 tokenAccountExists, coordinatorReachable, vaultClaimableVyr, rewardsByType, presencePoints, totalWins,
                 totalSubmissions, unclaimedVyr, totalClaimedVyr, canaryStrikes, anomalyWarnings, attestationFailures,
                 tier, nodeName)

struct CapacityResponse {
  std::uint64_t limit = 0;
  std::uint64_t current = 0;
  bool accepting = false;
};

Result<CapacityResponse> parse_capacity(std::string_view text);
CNUI_JSON_WRITER(CapacityResponse, limit, current, accepting)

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
