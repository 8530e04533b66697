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
#include "samples.hpp"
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
using namespace cnui::test::chain_sample;
using namespace std::chrono_literals;

// ---------------------------------------------------------------- the child

namespace {

struct FakeRun {
  TempHome home;
  fs::path scenario = home.root() / "scenario.json";
  fs::path log = home.root() / "fake.log";

  // Writes the scenario file as a side effect, so a second call replaces the steps for children
  // that have not read them yet. The returned options can be reused to start several children with
  // the same steps.
  SpawnOptions options(const json& steps) {
    test::write_text(scenario, json{{"chain-info", steps}}.dump());
    SpawnOptions o;
    auto node = test::find_program("node");
    o.program = node ? node->string() : "node";
    o.args = {std::string(CNUI_TESTS_DIR) + "/fake-cli/dist/index.js", "chain-info"};
    o.env_set = {{"CORVANTIS_FAKE_SCENARIO", scenario.string()}, {"CORVANTIS_FAKE_LOG", log.string()}};
    return o;
  }
  // Takes the pid from the first log line, so it fits tests that start a single child. An empty
  // log gives -1, which is why callers assert a positive pid before waiting on it.
  long child_pid() {
    auto lines = split_lines(test::read_text(log));
    return lines.empty() ? -1 : json::parse(lines.front())["pid"].get<long>();
  }
};

}  // namespace

TEST(ChainInfoChild, AReportIsUsedWhateverTheExitStatus) {
  FakeRun f;
  // Noise on stderr and exit status 1 don't matter once the marker line has delivered a report
  // that parses.
  auto r = test::run_task(run_chain_info(
      f.options({{{"err", kBigint}}, {{"out", "__CHAIN_INFO__" + full_report().dump()}}, {{"exit", 1}}}), 30s));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->total_submissions, 17);
}

TEST(ChainInfoChild, ACleanExitWithoutMarkerNamesTheLastErrorLine) {
  FakeRun f;
  // The scenario has no exit step and prints no marker, so the error text has to explain the lack
  // of a report by quoting stderr.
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
  // The grandchild step comes first in the scenario, so its pid is normally recorded well before
  // the two-second limit ends the 60-second sleep.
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
  // The grandchild check is skipped when no pid was recorded, because std::stol throws on empty
  // text.
  if (!gpid.empty()) {
    EXPECT_TRUE(test::wait_gone(std::stol(gpid))) << "grandchild " << gpid;
  }
}

TEST(ChainInfoChild, AHangingChildIsKilledAndCollected) {
  FakeRun f;
  // The limit is given in milliseconds but reported in seconds with a fraction where needed:
  // 1500ms reads "1.5s", while 2s in the test above reads "2s".
  auto r = test::run_task(run_chain_info(f.options({{{"hang", true}}}), 1500ms));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "chain-info timed out after 1.5s");
  long pid = f.child_pid();
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(test::wait_gone(pid));
}

TEST(ChainInfoChild, OverlappingCallsEachRunTheirOwnChild) {
  FakeRun f;
  // The sleep keeps each child alive long enough for the three to overlap, and all of them are
  // started before the first result is awaited.
  SpawnOptions o = f.options({{{"sleep", 300}}, {{"out", "__CHAIN_INFO__" + full_report().dump()}}});
  std::vector<std::future<std::optional<Result<ChainInfo>>>> calls;
  for (int i = 0; i < 3; ++i)
    calls.push_back(asio::co_spawn(Runtime::get().io(), test::wrap_optional(run_chain_info(o, 30s)), asio::use_future));
  for (auto& c : calls) {
    auto r = c.get();
    ASSERT_TRUE(r && r->ok()) << (r ? r->error() : "no result");
  }
  // A set drops repeated pids, so a size of 3 shows that no call shared another's child.
  std::set<long> pids;
  for (const auto& line : split_lines(test::read_text(f.log))) pids.insert(json::parse(line)["pid"].get<long>());
  EXPECT_EQ(pids.size(), 3u);
}

// ---------------------------------------------------------------- through the bridge

namespace {

// The stand-in installed as the package found under the npm prefix of the temporary HOME.
std::vector<std::string> bridge_env_with_fake_cli(const TempHome& home, const fs::path& scenario) {
  fs::path pkg = home.home() / ".corvantis/npm-global/lib/node_modules/@corvantis-network/node";
  // Creates just the parent, because the last path element has to be free for the symlink made
  // next.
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
  // The temporary HOME has no package installed and the node path doesn't exist either. The
  // builder's ERR_CLI_MISSING text must come back without a prefix, hence the search for it at
  // position 0.
  env.push_back("CORVANTIS_NODE_BIN=/nonexistent/node");
  BridgeClient b(env);
  json a = b.call("fetch_chain_info");
  ASSERT_TRUE(a.contains("error")) << a.dump();
  EXPECT_EQ(a["error"].get<std::string>().rfind("ERR_CLI_MISSING", 0), 0u) << a.dump();
}

// ---------------------------------------------------------------- capacity

TEST(CapacityCommand, AsksTheTrimmedBaseAndAnswersTheRecordAsItCame) {
  CoordinatorStub coord(CoordinatorStub::Mode::Reply, 200, R"({"current":250,"limit":250,"accepting":false})");
  TempHome home;
  auto env = home.env();
  // Blanks around the address and slashes at its end are both removed before the request path is
  // added. Without that, the path asked for below would be "///peer/capacity".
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
  // The status is judged before the body: the 404 reply carries a valid record and still fails.
  // With status 200 the body must parse completely, with non-negative numbers and all three
  // fields. Expected texts are compared as prefixes, which leaves room for the JSON parser's own
  // wording.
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

// Where the limit strikes decides the kind of error. With no reply at all it is a network error,
// while in the next test the reply has begun and the unfinished body makes it an invalid capacity
// response.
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
    // The inner scope destroys the stub, which frees its port, so that the first address below
    // points to a port with no listener.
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
    // The address reaches the bridge through its environment, so each value needs a bridge of its
    // own.
    auto env = home.env();
    env.push_back("COORDINATOR_URL=" + value);
    BridgeClient b(env);
    EXPECT_EQ(b.call("coordinator_url")["ok"], cnui::build::kDefaultCoordinatorUrl) << "[" << value << "]";
  }
  ::unsetenv("COORDINATOR_URL");
  // From here on the function is called in the test process itself, which is why the variable is
  // changed with setenv and removed again at the end.
  EXPECT_EQ(read_coordinator_url(), cnui::build::kDefaultCoordinatorUrl);
  ::setenv("COORDINATOR_URL", "\xFF\xFE", 1);
  // The bytes FF FE are not valid UTF-8, and such a value counts as unset instead of causing an
  // error.
  EXPECT_EQ(read_coordinator_url(), cnui::build::kDefaultCoordinatorUrl);
  ::setenv("COORDINATOR_URL", "\xE2\x80\x83http://x/ \n", 1);
  // E2 80 83 is U+2003, an em space, so trimming covers Unicode blanks and not just ASCII ones.
  // The slash at the end stays, as it is removed later, when a request is made.
  EXPECT_EQ(read_coordinator_url(), "http://x/");
  ::unsetenv("COORDINATOR_URL");
}
