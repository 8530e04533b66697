/*
 * Checks how the latest version is read from an npm registry, and how it is weighed against the
 * version an installed package reports. The first tests call the fetch alone, against a real local
 * registry or an HttpFixture that serves one prepared answer. The FreshnessProbe tests run the
 * whole check: a fake package prints what a scenario file says for --version, and the result is
 * compared as text. Code and tests meet in environment variables, which ScopedEnv has to set
 * before the task runs.
 */
#include <gtest/gtest.h>

#include "commands/freshness.hpp"
#include "install_fixtures.hpp"
#include "samples.hpp"
#include "support/build_config.hpp"
#include "test_env.hpp"

using namespace cnui;
using namespace cnui::commands;
using namespace cnui::test;
using namespace std::chrono_literals;

TEST(Freshness, FetchReadsTheLatestTagFromARealRegistry) {
  CNUI_REQUIRE_REGISTRY();
  TempHome home;
  LocalRegistry registry(home.root() / "registry");
  registry.publish("@corvantis-network/node", "0.8.50");
  registry.publish("@corvantis-network/node", "0.9.5");
  ScopedEnv env{{"CORVANTIS_NPM_REGISTRY_URL", registry.url()}};
  auto latest = run_task(fetch_npm_latest());
  ASSERT_TRUE(latest.ok()) << latest.error();
  EXPECT_EQ(*latest, "0.9.5");
}

TEST(Freshness, FetchFailuresNameTheirStage) {
  TempHome home;
  // The parameter type turns the nested braces into a JSON object before the Case is built from
  // them.
  auto route = [](json r) { return r; };
  struct Case {
    std::string name;
    json route;  // null: nothing listens
    // A row fills just one of the two expectations: the whole text where it is fixed, or a prefix
    // where the reason after it comes from elsewhere.
    std::string expected_prefix;
    std::string expected_whole;
  };
  // The stage depends on how far the exchange got. A delay before the head is a failed request,
  // but a stall within the body counts as a bad response, and both outlast the 1s limit used
  // below. The short body row promises 400 bytes and sends 18, and is refused although those 18
  // are complete JSON. A null, blank or absent tag is a document that parsed but has no version to
  // offer.
  const std::vector<Case> cases = {
      {"not found", route({{"status", 404}, {"body", "{}"}}), "", "npm registry returned status 404 Not Found"},
      {"server error", route({{"status", 503}, {"body", ""}}), "",
       "npm registry returned status 503 Service Unavailable"},
      {"not json", route({{"body", "<html>"}}), "npm registry response was not JSON: ", ""},
      {"twice", route({{"body", R"({"latest":"1.0.0","latest":"2.0.0"})"}}),
       "npm registry response was not JSON: ", ""},
      {"twice after others", route({{"body", R"({"next":"1","latest":"1.0.0","beta":"2","latest":"1.0.0"})"}}), "",
       "npm registry response was not JSON: duplicate field `latest`"},
      {"after a NUL", route({{"body", std::string(R"({"latest":"1.0.0"})") + '\0' + R"({"latest":"9.0.0"})"}}),
       "npm registry response was not JSON: ", ""},
      {"array", route({{"body", "[1]"}}), "npm registry response was not JSON: ", ""},
      {"number", route({{"body", R"({"latest":5})"}}), "npm registry response was not JSON: ", ""},
      {"trailing", route({{"body", R"({"latest":"1.0.0"} x)"}}), "npm registry response was not JSON: ", ""},
      {"null", route({{"body", R"({"latest":null,"next":"2.0.0"})"}}), "",
       "npm registry response had no `latest` dist-tag"},
      {"blank", route({{"body", R"({"latest":" \t "})"}}), "", "npm registry response had no `latest` dist-tag"},
      {"absent", route({{"body", R"({"beta":"2.0.0"})"}}), "", "npm registry response had no `latest` dist-tag"},
      {"slow head", route({{"body", R"({"latest":"1.0.0"})"}, {"delay", 3}}), "npm registry request failed: ", ""},
      {"slow body", route({{"body", R"({"latest":"1.0.0"})"}, {"stall", 3}}),
       "npm registry response was not JSON: ", ""},
      {"short body", route({{"body", R"({"latest":"1.0.0"})"}, {"length", 400}}),
       "npm registry response was not JSON: ", ""},
      {"refused", json(nullptr), "npm registry request failed: ", ""},
  };
  for (const auto& c : cases) {
    std::optional<HttpFixture> server;
    // The refused row keeps this address, where no server is started; the other rows replace it
    // with that of their server.
    std::string base = "http://127.0.0.1:" + std::to_string(free_port());
    if (!c.route.is_null()) {
      server.emplace(home.root() / c.name, json{{kDistTags, c.route}});
      base = server->url();
    }
    ScopedEnv env{{"CORVANTIS_NPM_REGISTRY_URL", base}};
    auto r = run_task(fetch_npm_latest_within(1s));
    ASSERT_FALSE(r.ok()) << c.name << ": " << *r;
    if (!c.expected_whole.empty()) EXPECT_EQ(r.error(), c.expected_whole) << c.name;
    else {
      // rfind with position 0 matches only at the start, so this tests for a prefix. The size
      // check then makes sure that a reason follows it.
      EXPECT_EQ(r.error().rfind(c.expected_prefix, 0), 0u) << c.name << ": " << r.error();
      EXPECT_GT(r.error().size(), c.expected_prefix.size()) << c.name << ": the reason is missing";
    }
  }
}

// Only "latest" is read: any other key, given twice or nested, does not spoil the document.
TEST(Freshness, FetchReturnsTheTagUntrimmedWhateverElseTheDocumentRepeats) {
  TempHome home;
  struct Case {
    std::string body, latest;
  } cases[] = {
      {R"({"latest":" 1.0.0 ","next":"2"})", " 1.0.0 "},
      {R"({"beta":"1","beta":"2","latest":"1.0.0"})", "1.0.0"},
      {R"({"latest":"1.0.0","x":{"a":1,"a":2}})", "1.0.0"},
      {R"({"x":{"latest":"1","latest":"2"},"latest":"3.0.0"})", "3.0.0"},
  };
  for (const auto& c : cases) {
    // The distance from the start of the array is the row's index, which gives each server a
    // folder of its own. This needs c to be a reference, as a copy would lie outside the array.
    HttpFixture server(home.root() / std::to_string(&c - cases), json{{kDistTags, {{"body", c.body}}}});
    ScopedEnv env{{"CORVANTIS_NPM_REGISTRY_URL", server.url()}};
    auto r = run_task(fetch_npm_latest());
    ASSERT_TRUE(r.ok()) << c.body << ": " << r.error();
    // The spaces around " 1.0.0 " must survive, though a tag of nothing but blanks counts as
    // absent in the table of failures above.
    EXPECT_EQ(*r, c.latest) << c.body;
  }
}

// The probe runs the stand-in program with a scenario for "--version".
class FreshnessProbe : public ::testing::Test {
 protected:
  // The registry offers 0.9.3 throughout, so the outcome depends on what the probe prints, unless
  // a test replaces the address. The scenario path is set here, but the file is written only by
  // check.
  void SetUp() override {
    root_ = home_.root() / "pkg";
    make_fake_package(root_, "0.9.0");
    server_.emplace(home_.root() / "srv", json{{kDistTags, {{"body", R"({"latest":"0.9.3"})"}}}});
    env_.set("CORVANTIS_NPM_REGISTRY_URL", server_->url());
    env_.set("CORVANTIS_NODE_BIN", std::nullopt);
    env_.set("CORVANTIS_FAKE_SCENARIO", (home_.root() / "scenario.json").string());
  }
  // Each call overwrites the scenario before it starts the task, so one test can check several
  // versions in turn.
  CliFreshness check(json version_steps, FreshnessLimits limits = {}) {
    write_file(home_.root() / "scenario.json", json{{"--version", std::move(version_steps)}}.dump());
    return run_task(check_cli_freshness(root_.string(), limits));
  }
  // Members are destroyed in reverse order, so the environment is put back first, then the server
  // goes, and the home folder that holds their files goes last.
  TempHome home_;
  fs::path root_;
  std::optional<HttpFixture> server_;
  ScopedEnv env_;
};

TEST_F(FreshnessProbe, OutcomesOfTheVersionProbe) {
  struct Case {
    json steps;
    std::string expected;
  };
  const std::string long_line(300, 'z');
  // The exit status is judged before the text: 0.9.0 with exit 3 is undecided, and a killed probe
  // has no code, hence None. Colour codes are ignored, but a leading v is not, and stderr is not
  // searched, so 2.3.4 there does not help. Quoted output is cut at 200 characters, not bytes:
  // three é and 197 e are 200 characters in 203 bytes, and the cut also drops the line feed that
  // shorter outputs keep.
  const std::vector<Case> cases = {
      {json::array({{{"out", "\x1b[36m0.8.5\x1b[0m"}}, {{"out", "Corvantis CLI banner"}}}), "Upgrade(0.8.5 -> 0.9.3)"},
      {json::array({{{"out", "0.9.3"}}}), "UpToDate(0.9.3)"},
      {json::array({{{"out", "1.0.0"}}}), "UpToDate(1.0.0)"},
      {json::array({{{"out", "0.9.0"}}, {{"exit", 3}}}), "Undecided(--version exit Some(3))"},
      {json::array({{{"kill", "SIGKILL"}}}), "Undecided(--version exit None)"},
      {json::array({{{"out", "v1.2.3"}}}), "Undecided(could not parse --version stdout: v1.2.3\n)"},
      {json::array({{{"out", "1.2"}}, {{"err", "2.3.4"}}}), "Undecided(could not parse --version stdout: 1.2\n)"},
      {json::array({{{"out", long_line}}}),
       "Undecided(could not parse --version stdout: " + long_line.substr(0, 200) + ")"},
      {json::array({{{"out", "ééé" + std::string(250, 'e')}}}),
       "Undecided(could not parse --version stdout: ééé" + std::string(197, 'e') + ")"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(check(c.steps)), c.expected) << c.steps.dump();
}

TEST_F(FreshnessProbe, AHangingProbeIsEndedAtItsLimit) {
  fs::path log = home_.root() / "fake.log";
  env_.set("CORVANTIS_FAKE_LOG", log.string());
  // The first limit is the probe's, as the 2s in the expected text shows.
  auto r = check(json::array({{{"hang", true}}}), FreshnessLimits{2s, 5s});
  EXPECT_EQ(describe(r), "Undecided(--version probe timed out after 2s)");
  std::string first = read_file(log);
  ASSERT_FALSE(first.empty());
  // The fake program logs its pid, so the test can check that the process itself is gone and not
  // merely that the caller stopped waiting.
  int pid = json::parse(first.substr(0, first.find('\n')))["pid"];
  EXPECT_TRUE(process_gone_within(pid, 10s)) << "the hung probe " << pid << " is still running";
}

TEST_F(FreshnessProbe, ABootstrapScriptIsPreferredToTheIndex) {
  // The two scripts would print different versions, so the result tells which one ran: 0.9.7 is
  // above the registry's 0.9.3, while 0.1.0 would have given an upgrade.
  write_file(root_ / "dist/bootstrap.js", "console.log('0.9.7');\n");
  EXPECT_EQ(describe(check(json::array({{{"out", "0.1.0"}}}))), "UpToDate(0.9.7)");
}

TEST_F(FreshnessProbe, TheProbeRunsWithTheNodeFolderFirstOnPath) {
  fs::path log = home_.root() / "fake.log";
  env_.set("CORVANTIS_FAKE_LOG", log.string());
  // The outcome does not matter here; the test reads only what the run logged.
  check(json::array({{{"out", "0.9.0"}}}));
  json run = json::parse(read_file(log).substr(0, read_file(log).find('\n')));
  EXPECT_EQ(run["argv"], json::array({"--version"}));
  std::string path = run["env"]["PATH"];
  fs::path node = run["node"].get<std::string>();
  // The colon after the node folder makes sure that it is the whole first entry and not just the
  // start of a longer path.
  EXPECT_EQ(path.rfind(node.parent_path().string() + ":/opt/homebrew/bin:", 0), 0u) << path;
}

TEST_F(FreshnessProbe, RegistryTroubleLeavesAnInstalledCopyAboveTheFloorUndecided) {
  env_.set("CORVANTIS_NPM_REGISTRY_URL", "http://127.0.0.1:" + std::to_string(free_port()));
  auto r = check(json::array({{{"out", "0.9.1"}}}));
  ASSERT_TRUE(std::holds_alternative<Undecided>(r)) << describe(r);
  EXPECT_EQ(std::get<Undecided>(r).reason.rfind("npm registry request failed: ", 0), 0u) << describe(r);

  // 0.8.5 is below the floor of 0.8.97, since the parts compare as numbers and 5 is less than 97.
  // That decides for an upgrade, to the floor itself, without any answer from the registry.
  auto low = check(json::array({{{"out", "0.8.5"}}}));
  EXPECT_EQ(describe(low), "Upgrade(0.8.5 -> 0.8.97)");
}
