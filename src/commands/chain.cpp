/*
 * Gets two reports as JSON: chain information from a run of the node CLI, and capacity from the
 * coordinator over HTTP. fetch_chain_info has the command built off the workers, run_chain_info
 * runs it under a limit, and chain_info_from_output picks the marked line out of its stdout.
 * check_capacity resolves the base address, and query_capacity fetches and checks the answer. Both
 * paths end in parse_report, which turns the JSON text into a record.
 */
#include "commands/chain.hpp"

#include <fmt/format.h>
#include <signal.h>

#include <algorithm>
#include <stdexcept>

#include "commands/cli_command_builder.hpp"
#include "commands/cli_output.hpp"
#include "commands/commands.hpp"
#include "commands/locators.hpp"
#include "support/build_config.hpp"
#include "support/http.hpp"
#include "support/utf8.hpp"

namespace cnui::commands {

namespace {

constexpr auto kChainInfoLimit = std::chrono::seconds(30);
constexpr auto kCapacityLimit = std::chrono::milliseconds(5000);

// Keeps fractions, so a limit of 1500 ms reads "1.5", where whole_seconds would give 1.
std::string seconds_text(std::chrono::steady_clock::duration d) {
  return fmt::format("{}", std::chrono::duration<double>(d).count());
}

// A key of the record given twice is refused; anything else the sender adds is not read.
template <class T>
Result<T> parse_report(std::string_view text) {
  auto parsed = parse_json_unique_keys(text, record_keys<T>());
  if (!parsed) return parsed.take_error();
  return read_record<T>(*parsed);
}

}  // namespace

Result<ChainInfo> parse_chain_info(std::string_view text) { return parse_report<ChainInfo>(text); }

Result<CapacityResponse> parse_capacity(std::string_view text) { return parse_report<CapacityResponse>(text); }

// The marker may stand anywhere in a line, and text before it is ignored. The exit status plays no
// part: run_chain_info passes on only the two streams.
Result<ChainInfo> chain_info_from_output(std::string_view out, std::string_view err_bytes) {
  for (const auto& line : split_lines(cnui::decode_utf8_lossy(out))) {
    auto at = line.find(kChainInfoMarker);
    if (at == std::string::npos) continue;
    // Only the first marked line counts, even when it does not parse.
    auto payload = trim_unicode(std::string_view(line).substr(at + kChainInfoMarker.size()));
    auto info = parse_chain_info(payload);
    if (!info) return err("failed to parse chain-info payload: " + info.error());
    return info;
  }
  // Without a marked line, the last stderr line left after the noise filter serves as the reason.
  auto lines = split_lines(strip_known_noise(cnui::decode_utf8_lossy(err_bytes)));
  std::string last = lines.empty() ? "<empty>" : lines.back();
  return err(fmt::format("chain-info produced no __CHAIN_INFO__ line (stderr: {})", last));
}

Task<Result<ChainInfo>> run_chain_info(SpawnOptions opts, std::chrono::steady_clock::duration limit) {
  RunLimits limits;
  limits.deadline = limit;
  // Its own group, so that a kill at the limit also ends whatever it started (which could hold
  // the output pipes open).
  limits.kill_group = true;
  auto done = co_await run(std::move(opts), std::move(limits));
  if (!done) {
    switch (done.kind()) {
      case ErrorKind::TimedOut:
        co_return err(fmt::format("chain-info timed out after {}s", seconds_text(limit)), ErrorKind::TimedOut);
      case ErrorKind::Spawn:
        co_return err("spawn failed: " + done.error(), ErrorKind::Spawn);
      default:
        co_return done.take_error();
    }
  }
  co_return chain_info_from_output(done->out, done->err);
}

// Trailing slashes are cut first, so "base" and "base//" both give "base/peer/capacity".
std::string capacity_url(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base) + "/peer/capacity";
}

// base is taken by value, so the coroutine owns the text across its await.
Task<Result<CapacityResponse>> query_capacity(std::string base, std::chrono::milliseconds limit) {
  http::GetOptions opts;
  opts.total_limit = limit;
  auto r = co_await http::get(capacity_url(base), opts);
  // The order of these checks sorts the failures: no status means no answer came, a status outside
  // 200 to 299 counts before a broken body, and an error beside a good status is blamed on the
  // body.
  if (!r.status) co_return err("network error: " + r.error.value_or("no response"));
  if (*r.status < 200 || *r.status > 299) co_return err("coord returned status " + http::status_text(*r.status));
  if (r.error) co_return err("invalid capacity response: " + *r.error);
  auto c = parse_capacity(r.body);
  if (!c) co_return err("invalid capacity response: " + c.error());
  co_return *c;
}

Task<Result<ChainInfo>> fetch_chain_info_within(AppHandle app, std::chrono::steady_clock::duration limit) {
  // The builder may run npm to find the package: keep it off the runtime's workers.
  const std::vector<std::string> args = {"chain-info"};
  // build_in_pool takes app and args by reference; both live in this coroutine's frame, so they
  // outlast the await.
  auto cmd = co_await build_in_pool(app, args);
  if (!cmd) co_return cmd.take_error();
  co_return co_await run_chain_info(std::move(*cmd), limit);
}

Answer fetch_chain_info(AppHandle app) {
  auto r = co_await fetch_chain_info_within(std::move(app), kChainInfoLimit);
  if (!r) co_return r.take_error();
  co_return json(to_json(*r));
}

Answer check_capacity() {
  auto r = co_await query_capacity(read_coordinator_url(), kCapacityLimit);
  if (!r) co_return r.take_error();
  co_return json(to_json(*r));
}

// A variable that is unset or blank falls back to the compiled-in address; otherwise its trimmed
// text is used.
std::string read_coordinator_url() {
  if (auto v = env_text("COORDINATOR_URL")) {
    auto trimmed = trim_unicode(*v);
    if (!trimmed.empty()) return trimmed;
  }
  return build::kDefaultCoordinatorUrl;
}

}  // namespace cnui::commands
