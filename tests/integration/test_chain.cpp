#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "bridge_client.hpp"
#include "commands/chain.hpp"
#include "commands/commands.hpp"
#include "coordinator_stub.hpp"
#include "support/build_config.hpp"
#include "support/utf8.hpp"
#include "task_runner.hpp"
#include "test_env.hpp"

namespace fs = std::filesystem;
using namespace cnui;
using namespace cnui::commands;
using cnui::test::BridgeClient;
using cnui::test::CoordinatorStub;
using cnui::test::TempHome;
using namespace std::chrono_literals;

namespace {

const char* kBigint = "bigint: Failed to load bindings, pure JS will be used (try npm run rebuild?)";

// A complete report; cases change single keys of it.
json full_report() {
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

const std::vector<std::string> kKeyOrder = {"wallet",
                                            "sol",
                                            "vyr",
                                            "staked",
                                            "rewardsPending",
                                            "stakeAccountExists",
                                            "stakeLockedUntil",
                                            "tokenAccountExists",
                                            "coordinatorReachable",
                                            "vaultClaimableVyr",
                                            "rewardsByType",
                                            "presencePoints",
                                            "totalWins",
                                            "totalSubmissions",
                                            "unclaimedVyr",
                                            "totalClaimedVyr",
                                            "canaryStrikes",
                                            "anomalyWarnings",
                                            "attestationFailures",
                                            "tier",
                                            "nodeName"};

std::vector<std::string> keys_of(const ordered_json& j) {
  std::vector<std::string> k;
  for (auto it = j.begin(); it != j.end(); ++it) k.push_back(it.key());
  return k;
}

}  // namespace

// ---------------------------------------------------------------- text helpers

TEST(Utf8, LossyDecodingReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string in, out;
  };
  const std::string R = "\xEF\xBF\xBD";
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + R + "b"},
      {"\xE2\x82", R},  // truncated sequence: one replacement
      {"\xE2\x82"
       "A",
       R + "A"},
      {"\xC0\xAF", R + R},                  // overlong lead bytes are never valid
      {"\xED\xA0\x80", R + R + R},          // surrogate: E D then A0 breaks the subpart
      {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
      {"\xF0\x9F\x98", R},
      {std::string("nul\0in", 6), std::string("nul\0in", 6)},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_utf8_lossy(c.in), c.out) << c.in;
}

TEST(Utf8, LinesSplitAtLineFeedsDroppingTheCarriageReturnBeforeThem) {
  using V = std::vector<std::string>;
  EXPECT_EQ(split_lines(""), V{});
  EXPECT_EQ(split_lines("\n"), V{""});
  EXPECT_EQ(split_lines("a\nb"), (V{"a", "b"}));
  EXPECT_EQ(split_lines("a\r\nb\r\n"), (V{"a", "b"}));
  EXPECT_EQ(split_lines("a\n\nb\n"), (V{"a", "", "b"}));
  EXPECT_EQ(split_lines("a\rb\r"), (V{"a\rb\r"}));  // a lone carriage return stays
  EXPECT_EQ(split_white_space("  1536\tMB \xC2\xA0x"), (V{"1536", "MB", "x"}));
  EXPECT_EQ(split_white_space(" \xE3\x80\x80 "), V{});
}

// ---------------------------------------------------------------- the report reader

TEST(ChainInfoReader, ReadsAFullReportAndWritesAll21KeysInOrder) {
  auto r = parse_chain_info(full_report().dump());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->wallet, "7Xq2cF1m9k3Wz5TnP8Rb4Yd6Hs2Lj1Va9Ue3Gk5Nw2Q");
  EXPECT_EQ(r->stake_locked_until, 1767225600);
  EXPECT_EQ(r->tier, 2);
  ordered_json out = to_json(*r);
  EXPECT_EQ(keys_of(out), kKeyOrder);
  EXPECT_EQ(json::parse(out.dump()), full_report());
}

TEST(ChainInfoReader, OptionalKeysAbsentOrNullAreWrittenAsNull) {
  json j = full_report();
  j.erase("wallet");
  j.erase("nodeName");
  j.erase("rewardsByType");
  j["tier"] = nullptr;
  auto r = parse_chain_info(j.dump());
  ASSERT_TRUE(r.ok()) << r.error();
  ordered_json out = to_json(*r);
  EXPECT_EQ(keys_of(out), kKeyOrder);
  EXPECT_TRUE(out["wallet"].is_null());
  EXPECT_TRUE(out["tier"].is_null());
  EXPECT_TRUE(out["nodeName"].is_null());
  EXPECT_EQ(out["rewardsByType"], ordered_json::object());
}

TEST(ChainInfoReader, UnknownKeysAreSkippedWhateverTheirValue) {
  std::string text = full_report().dump();
  text.insert(1, R"("isBetaTester":true,"extra":{"a":1,"a":2},"extra":[1,{"b":null}],)");
  auto r = parse_chain_info("  " + text + " \n\t");
  ASSERT_TRUE(r.ok()) << r.error();
  ordered_json out = to_json(*r);
  EXPECT_FALSE(out.contains("isBetaTester"));
  EXPECT_EQ(out.size(), 21u);
}

TEST(ChainInfoReader, ARewardKindGivenTwiceKeepsItsLastValue) {
  std::string text = full_report().dump();
  auto at = text.find("\"rewardsByType\":{") + std::string("\"rewardsByType\":{").size();
  text.insert(at, R"("inference":1,"inference":7,)");
  auto r = parse_chain_info(text);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->rewards_by_type.at("inference"), 3.5);  // the full report's own entry comes last
}

TEST(ChainInfoReader, RejectsBadReportsWithTheReason) {
  struct Case {
    std::string name;
    std::string text;
    std::string error;  // a part of the reason
  };
  auto with = [](const char* key, json v) {
    json j = full_report();
    j[key] = std::move(v);
    return j.dump();
  };
  auto without = [](const char* key) {
    json j = full_report();
    j.erase(key);
    return j.dump();
  };
  std::string exponent_lock = full_report().dump();
  exponent_lock.replace(exponent_lock.find("1767225600"), 10, "1e3");
  std::string twice = full_report().dump();
  twice.insert(1, R"("sol":2,)");
  const std::vector<Case> cases = {
      {"rewardsByType null", with("rewardsByType", nullptr), "invalid type: null"},
      {"reward value null", with("rewardsByType", {{"x", nullptr}}), "invalid type: null, expected f64"},
      {"reward value text", with("rewardsByType", {{"x", "1"}}), "expected f64"},
      {"fractional lock", with("stakeLockedUntil", 1.5), "expected i64"},
      {"exponent lock", exponent_lock, "expected i64"},
      {"lock beyond i64", with("stakeLockedUntil", 9223372036854775808ull), "expected i64"},
      {"tier beyond i32", with("tier", 2147483648ll), "expected i32"},
      {"tier fractional", with("tier", 2.5), "expected i32"},
      {"sol missing", without("sol"), "missing field `sol`"},
      {"attestation missing", without("attestationFailures"), "missing field `attestationFailures`"},
      {"sol null", with("sol", nullptr), "invalid type: null, expected f64"},
      {"sol text", with("sol", "1.0"), "expected f64"},
      {"flag as number", with("stakeAccountExists", 1), "expected a boolean"},
      {"wallet number", with("wallet", 5), "expected a string"},
      {"key twice", twice, "duplicate field `sol`"},
      {"not an object", "[1,2]", "invalid type: sequence"},
      {"trailing text", full_report().dump() + " x", "parse error"},
      {"two objects", full_report().dump() + full_report().dump(), "parse error"},
      {"empty", "", "parse error"},
      {"number overflow", R"({"sol":1e400})", "overflow"},
  };
  for (const auto& c : cases) {
    auto r = parse_chain_info(c.text);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_NE(r.error().find(c.error), std::string::npos) << c.name << ": " << r.error();
  }
}

// ---------------------------------------------------------------- finding the report in the output

TEST(ChainInfoOutput, TakesTheFirstMarkedLine) {
  std::string report = full_report().dump();
  auto r = chain_info_from_output("Fetching chain state...\n__CHAIN_INFO__ " + report + "\nDone.\n", "");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->node_name, "kitchen-node");

  // A log prefix and no space after the marker; carriage returns and broken bytes elsewhere.
  r = chain_info_from_output("\xFF\xFEnoise\r\n[2025-01-01T00:00:00Z] INFO __CHAIN_INFO__" + report + "  \r\n", "");
  ASSERT_TRUE(r.ok()) << r.error();

  // The text after the first marker on the line is the payload.
  r = chain_info_from_output("__CHAIN_INFO____CHAIN_INFO__" + report + "\n", "");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("failed to parse chain-info payload: ", 0), 0u) << r.error();
}

TEST(ChainInfoOutput, AFirstBrokenMarkedLineIsTheAnswerEvenWhenALaterOneIsGood) {
  auto r = chain_info_from_output("__CHAIN_INFO__ {\"sol\": \n__CHAIN_INFO__ " + full_report().dump() + "\n", "");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("failed to parse chain-info payload: ", 0), 0u) << r.error();
}

TEST(ChainInfoOutput, WithoutAMarkerTheLastCleanedErrorLineIsReported) {
  struct Case {
    std::string out, err, expected;
  };
  const std::vector<Case> cases = {
      {"hello\n", std::string(kBigint) + "\n", "chain-info produced no __CHAIN_INFO__ line (stderr: <empty>)"},
      {"", "", "chain-info produced no __CHAIN_INFO__ line (stderr: <empty>)"},
      {"", "first\r\nError: RPC unreachable\r\n" + std::string(kBigint) + "\r\n",
       "chain-info produced no __CHAIN_INFO__ line (stderr: Error: RPC unreachable)"},
      {"__CHAIN_INFO", "x\n\n", "chain-info produced no __CHAIN_INFO__ line (stderr: x)"},
      {"", "x\n \n", "chain-info produced no __CHAIN_INFO__ line (stderr:  )"},
      {"", "bad \xC3\n", "chain-info produced no __CHAIN_INFO__ line (stderr: bad \xEF\xBF\xBD)"},
  };
  for (const auto& c : cases) {
    auto r = chain_info_from_output(c.out, c.err);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.expected);
  }
}

// ---------------------------------------------------------------- the child

namespace {

struct FakeRun {
  TempHome home;
  fs::path scenario = home.root() / "scenario.json";
  fs::path log = home.root() / "fake.log";

  SpawnOptions options(const json& steps) {
    test::write_text(scenario, json{{"chain-info", steps}}.dump());
    SpawnOptions o;
    auto node = test::find_program("node");
    o.program = node ? node->string() : "node";
    o.args = {std::string(CNUI_TESTS_DIR) + "/fake-cli/dist/index.js", "chain-info"};
    o.env_set = {{"CORVANTIS_FAKE_SCENARIO", scenario.string()}, {"CORVANTIS_FAKE_LOG", log.string()}};
    return o;
  }
  long child_pid() {
    auto lines = split_lines(test::read_text(log));
    return lines.empty() ? -1 : json::parse(lines.front())["pid"].get<long>();
  }
};

}  // namespace

TEST(ChainInfoChild, AReportIsUsedWhateverTheExitStatus) {
  FakeRun f;
  auto r = test::run_task(run_chain_info(
      f.options({{{"err", kBigint}}, {{"out", "__CHAIN_INFO__" + full_report().dump()}}, {{"exit", 1}}}), 30s));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->total_submissions, 17);
}

TEST(ChainInfoChild, ACleanExitWithoutMarkerNamesTheLastErrorLine) {
  FakeRun f;
  auto r = test::run_task(run_chain_info(f.options({{{"out", "nothing here"}}, {{"err", "wallet not found"}}}), 30s));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "chain-info produced no __CHAIN_INFO__ line (stderr: wallet not found)");
}

TEST(ChainInfoChild, AProgramThatCannotStartIsASpawnFailure) {
  SpawnOptions o;
  o.program = "/nonexistent/node";
  auto r = test::run_task(run_chain_info(o, 30s));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "spawn failed: No such file or directory (os error 2)");
}

TEST(ChainInfoChild, AtTheLimitTheChildAndWhatItStartedAreKilled) {
  FakeRun f;
  fs::path grandchild = f.home.root() / "grandchild.pid";
  // The report would come after the limit.
  auto r = test::run_task(run_chain_info(f.options({{{"grandchild", grandchild.string()}},
                                                    {{"out", "working"}},
                                                    {{"sleep", 60000}},
                                                    {{"out", "__CHAIN_INFO__" + full_report().dump()}}}),
                                         2s));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "chain-info timed out after 2s");
  long pid = f.child_pid();
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(test::wait_gone(pid)) << "child " << pid;
  std::string gpid = test::read_text(grandchild);
  if (!gpid.empty()) {
    EXPECT_TRUE(test::wait_gone(std::stol(gpid))) << "grandchild " << gpid;
  }
}

TEST(ChainInfoChild, AHangingChildIsKilledAndCollected) {
  FakeRun f;
  auto r = test::run_task(run_chain_info(f.options({{{"hang", true}}}), 1500ms));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "chain-info timed out after 1.5s");
  long pid = f.child_pid();
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(test::wait_gone(pid));
}

TEST(ChainInfoChild, OverlappingCallsEachRunTheirOwnChild) {
  FakeRun f;
  SpawnOptions o = f.options({{{"sleep", 300}}, {{"out", "__CHAIN_INFO__" + full_report().dump()}}});
  std::vector<std::future<std::optional<Result<ChainInfo>>>> calls;
  for (int i = 0; i < 3; ++i)
    calls.push_back(asio::co_spawn(Runtime::get().io(), test::wrap_optional(run_chain_info(o, 30s)), asio::use_future));
  for (auto& c : calls) {
    auto r = c.get();
    ASSERT_TRUE(r && r->ok()) << (r ? r->error() : "no result");
  }
  std::set<long> pids;
  for (const auto& line : split_lines(test::read_text(f.log))) pids.insert(json::parse(line)["pid"].get<long>());
  EXPECT_EQ(pids.size(), 3u);
}

// ---------------------------------------------------------------- through the bridge

namespace {

// The stand-in installed as the package found under the npm prefix of the temporary HOME.
std::vector<std::string> bridge_env_with_fake_cli(const TempHome& home, const fs::path& scenario) {
  fs::path pkg = home.home() / ".corvantis/npm-global/lib/node_modules/@corvantis-network/node";
  fs::create_directories(pkg.parent_path());
  fs::create_directory_symlink(fs::path(CNUI_TESTS_DIR) / "fake-cli", pkg);
  auto env = home.env();
  auto node = test::find_program("node");
  env.push_back("CORVANTIS_NODE_BIN=" + (node ? node->string() : std::string("node")));
  env.push_back("CORVANTIS_FAKE_SCENARIO=" + scenario.string());
  return env;
}

}  // namespace

TEST(ChainInfoCommand, AnswersTheReportThroughTheBridge) {
  TempHome home;
  fs::path scenario = home.root() / "scenario.json";
  json report = full_report();
  report.erase("tier");
  report["isBetaTester"] = true;
  test::write_text(
      scenario, json{{"chain-info",
                      {{{"out", "Loading wallet..."}}, {{"out", "__CHAIN_INFO__ " + report.dump()}}, {{"out", "bye"}}}}}
                    .dump());
  BridgeClient b(bridge_env_with_fake_cli(home, scenario));
  json a = b.call("fetch_chain_info", {{"ignored", 1}});
  ASSERT_TRUE(a.contains("ok")) << a.dump();
  json expected = full_report();
  expected["tier"] = nullptr;
  EXPECT_EQ(a["ok"], expected);
}

TEST(ChainInfoCommand, TheBuildersErrorIsAnsweredUnchanged) {
  TempHome home;
  auto env = home.env();
  env.push_back("CORVANTIS_NODE_BIN=/nonexistent/node");
  BridgeClient b(env);
  json a = b.call("fetch_chain_info");
  ASSERT_TRUE(a.contains("error")) << a.dump();
  EXPECT_EQ(a["error"].get<std::string>().rfind("ERR_CLI_MISSING", 0), 0u) << a.dump();
}

// ---------------------------------------------------------------- capacity

TEST(CapacityReader, ReadsTheThreeKeysAndRejectsTheRest) {
  auto r = parse_capacity(R"({"accepting":false,"current":100,"limit":100,"region":"eu"})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(keys_of(to_json(*r)), (std::vector<std::string>{"limit", "current", "accepting"}));
  EXPECT_EQ(to_json(*r).dump(), R"({"limit":100,"current":100,"accepting":false})");
  EXPECT_TRUE(parse_capacity(R"({"limit":18446744073709551615,"current":-0,"accepting":true})").ok());

  struct Case {
    std::string text, error;
  };
  const std::vector<Case> cases = {
      {R"({"limit":10,"current":-1,"accepting":true})", "invalid value: integer `-1`, expected u64"},
      {R"({"limit":10,"current":1})", "missing field `accepting`"},
      {R"({"limit":10.5,"current":1,"accepting":true})", "expected u64"},
      {R"({"limit":18446744073709551616,"current":1,"accepting":true})", "expected u64"},
      {R"({"limit":10,"current":1,"accepting":"yes"})", "expected a boolean"},
      {R"({"limit":10,"limit":11,"current":1,"accepting":true})", "duplicate field `limit`"},
      {R"({"limit":10,"current":1,"accepting":true)", "parse error"},
      {R"(null)", "invalid type: null"},
  };
  for (const auto& c : cases) {
    auto e = parse_capacity(c.text);
    ASSERT_FALSE(e.ok()) << c.text;
    EXPECT_NE(e.error().find(c.error), std::string::npos) << c.text << ": " << e.error();
  }
}

TEST(CapacityUrl, TrailingSlashesOfTheBaseAreDropped) {
  EXPECT_EQ(capacity_url("http://h:1"), "http://h:1/peer/capacity");
  EXPECT_EQ(capacity_url("http://h:1///"), "http://h:1/peer/capacity");
  EXPECT_EQ(capacity_url("http://h:1/api/"), "http://h:1/api/peer/capacity");
}

TEST(CapacityCommand, AsksTheTrimmedBaseAndAnswersTheRecordAsItCame) {
  CoordinatorStub coord(CoordinatorStub::Mode::Reply, 200, R"({"current":250,"limit":250,"accepting":false})");
  TempHome home;
  auto env = home.env();
  env.push_back("COORDINATOR_URL=  " + coord.base() + "//  ");
  BridgeClient b(env);
  json a = b.call("check_capacity");
  ASSERT_TRUE(a.contains("ok")) << a.dump();
  EXPECT_EQ(a["ok"], (json{{"limit", 250}, {"current", 250}, {"accepting", false}}));
  ASSERT_EQ(coord.requests().size(), 1u);
  EXPECT_EQ(coord.requests()[0], "GET /peer/capacity HTTP/1.1");
  // The base in effect keeps its slashes.
  json u = b.call("coordinator_url");
  EXPECT_EQ(u["ok"], coord.base() + "//");
}

TEST(CapacityCommand, FailuresReachThePageAsText) {
  struct Case {
    CoordinatorStub::Mode mode;
    int status;
    std::string body;
    std::string expected_prefix;
  };
  const std::vector<Case> cases = {
      {CoordinatorStub::Mode::Reply, 503, "down for maintenance", "coord returned status 503 Service Unavailable"},
      {CoordinatorStub::Mode::Reply, 404, R"({"limit":1,"current":0,"accepting":true})",
       "coord returned status 404 Not Found"},
      {CoordinatorStub::Mode::Reply, 200, "{\"limit\": 10, \"current\":", "invalid capacity response: "},
      {CoordinatorStub::Mode::Reply, 200, R"({"limit":10,"current":-3,"accepting":true})",
       "invalid capacity response: invalid value: integer `-3`, expected u64"},
      {CoordinatorStub::Mode::Reply, 200, R"({"limit":10,"current":3})",
       "invalid capacity response: missing field `accepting`"},
  };
  TempHome home;
  for (const auto& c : cases) {
    CoordinatorStub coord(c.mode, c.status, c.body);
    auto env = home.env();
    env.push_back("COORDINATOR_URL=" + coord.base());
    BridgeClient b(env);
    json a = b.call("check_capacity");
    ASSERT_TRUE(a.contains("error")) << a.dump();
    EXPECT_EQ(a["error"].get<std::string>().rfind(c.expected_prefix, 0), 0u) << a.dump();
  }
}

TEST(CapacityQuery, ACoordinatorThatNeverAnswersIsANetworkError) {
  CoordinatorStub coord(CoordinatorStub::Mode::Silent);
  auto r = test::run_task(query_capacity(coord.base(), 300ms));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("network error: ", 0), 0u) << r.error();
  EXPECT_NE(r.error().find("timed out"), std::string::npos) << r.error();
}

TEST(CapacityQuery, TheLimitPassingWhileTheBodyIsReadIsAnInvalidResponse) {
  CoordinatorStub coord(CoordinatorStub::Mode::StallBody, 200, R"({"limit":1)");
  auto r = test::run_task(query_capacity(coord.base(), 500ms));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("invalid capacity response: ", 0), 0u) << r.error();
}

TEST(CapacityQuery, UnusableAddressesAreNetworkErrors) {
  // A closed port: bind one, note it, close it.
  int port;
  {
    CoordinatorStub gone(CoordinatorStub::Mode::Silent);
    port = gone.port();
  }
  // A live server behind an address without a scheme is not asked either.
  CoordinatorStub live(CoordinatorStub::Mode::Reply, 200, R"({"limit":1,"current":0,"accepting":true})");
  for (std::string base :
       {"http://127.0.0.1:" + std::to_string(port), std::string("not a url"), std::string("file:///etc"),
        std::string("ftp://127.0.0.1"), "127.0.0.1:" + std::to_string(live.port())}) {
    auto r = test::run_task(query_capacity(base, 2000ms));
    ASSERT_FALSE(r.ok()) << base;
    EXPECT_EQ(r.error().rfind("network error: ", 0), 0u) << base << ": " << r.error();
  }
  EXPECT_TRUE(live.requests().empty());
}

TEST(CoordinatorUrl, UnsetEmptyOrBlankGivesTheBuiltInDefault) {
  TempHome home;
  for (std::string value : {"", "   ", "\t\n"}) {
    auto env = home.env();
    env.push_back("COORDINATOR_URL=" + value);
    BridgeClient b(env);
    EXPECT_EQ(b.call("coordinator_url")["ok"], cnui::build::kDefaultCoordinatorUrl) << "[" << value << "]";
  }
  ::unsetenv("COORDINATOR_URL");
  EXPECT_EQ(read_coordinator_url(), cnui::build::kDefaultCoordinatorUrl);
  ::setenv("COORDINATOR_URL", "\xFF\xFE", 1);
  EXPECT_EQ(read_coordinator_url(), cnui::build::kDefaultCoordinatorUrl);
  ::setenv("COORDINATOR_URL", "\xE2\x80\x83http://x/ \n", 1);
  EXPECT_EQ(read_coordinator_url(), "http://x/");
  ::unsetenv("COORDINATOR_URL");
}
