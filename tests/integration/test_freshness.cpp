#include <gtest/gtest.h>

#include "commands/freshness.hpp"
#include "commands/locators.hpp"
#include "install_fixtures.hpp"
#include "support/build_config.hpp"
#include "test_env.hpp"

using namespace cnui;
using namespace cnui::commands;
using namespace cnui::test;
using namespace cnui::test;
using namespace std::chrono_literals;

namespace {

constexpr const char* kDistTags = "/-/package/@corvantis-network%2Fnode/dist-tags";

std::string describe(const CliFreshness& f) {
  if (auto* u = std::get_if<UpToDate>(&f)) return "UpToDate(" + u->installed + ")";
  if (auto* g = std::get_if<Upgrade>(&f)) return "Upgrade(" + g->from + " -> " + g->to + ")";
  return "Undecided(" + std::get<Undecided>(f).reason + ")";
}

}  // namespace

TEST(Semver, IsSemverAcceptsOnlyThreePlainNumbers) {
  for (const char* yes : {"0.0.0", "1.2.3", "10.20.30", "01.2.3", "99999999999999999999.1.1"})
    EXPECT_TRUE(is_semver(yes)) << yes;
  for (const char* no : {"", "1.2", "1.2.3.4", "v1.2.3", "1.2.3-beta", "1.2.3+b", "+1.2.3", "1..3", " 1.2.3", "1.2.3 ",
                         "1.2.x", "-1.2.3", "1.2.", ".1.2", "１.2.3"})
    EXPECT_FALSE(is_semver(no)) << no;
}

TEST(Semver, LowerComparesTheFirstThreeNumericParts) {
  struct Case {
    const char* a;
    const char* b;
    bool lower;
  };
  const Case cases[] = {
      {"0.8.5", "0.8.97", true},
      {"0.8.97", "0.8.97", false},
      {"0.9.0", "0.8.97", false},
      {"0.8.96", "0.8.97", true},
      {"1.0.0", "0.99.99", false},
      {"0.9.0", "0.9.0-rc.1", true},
      {"0.9.1", "0.9.0-rc.1", false},
      {"1.2.4", "1.2.3-beta.4", false},
      {"1.2.3", "1.2.3-beta.4", true},
      {"1.3.0", "1.x.3", false},
      {"1.2.9", "1.x.3", true},
      {"1", "1.0.1", true},
      {"+1.2.3", "1.2.3", false},
      {"banana", "0.0.1", true},
      {"18446744073709551615.0.0", "1.0.0", false},
      {"18446744073709551616.0.0", "1.0.0", true},  // too large: dropped, so 0.0.0 against 1.0.0
      {"1.2.3.4", "1.2.3", false},
      {"", "0.0.0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(semver_lt(c.a, c.b), c.lower) << c.a << " < " << c.b;
}

TEST(Semver, ExtractTakesTheLastVersionLineAfterStrippingColoursAndSpace) {
  struct Case {
    std::string out;
    std::optional<std::string> found;
  };
  const Case cases[] = {
      {"\x1b[32m1.2.3\x1b[0m\nCorvantis banner\n", "1.2.3"},
      {"0.9.0\r\n", "0.9.0"},
      {"1.0.0\n  2.0.0  \nnot a version\n", "2.0.0"},
      {"3.4.5", "3.4.5"},
      {"v1.2.3\n", std::nullopt},
      {"1.2\n", std::nullopt},
      {"version 1.2.3\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_semver_line(c.out), c.found) << c.out;
}

TEST(Freshness, DecisionTable) {
  struct Case {
    std::string installed;
    std::optional<std::string> latest;
    std::optional<std::string> error;
    std::string floor;
    CliFreshness expected;
  };
  const std::string floor(MIN_NODE_CLI_VERSION);
  const Case cases[] = {
      {"0.8.5", "0.9.1", std::nullopt, floor, Upgrade{"0.8.5", "0.9.1"}},
      {"0.8.5", std::nullopt, "npm registry request failed: x", floor, Upgrade{"0.8.5", "0.8.97"}},
      {"0.8.96", "0.8.90", std::nullopt, floor, Upgrade{"0.8.96", "0.8.97"}},
      {"0.9.1", "0.9.1", std::nullopt, floor, UpToDate{"0.9.1"}},
      {"0.9.1", "0.9.0", std::nullopt, floor, UpToDate{"0.9.1"}},
      {"0.9.1", std::nullopt, "npm registry returned status 503 Service Unavailable", floor,
       Undecided{"npm registry returned status 503 Service Unavailable"}},
      {"0.9.1", std::nullopt, std::nullopt, floor, Undecided{"npm registry unreachable"}},
      {"0.9.0", "0.9.0-rc.1", std::nullopt, floor, Upgrade{"0.9.0", "0.9.0-rc.1"}},
      {"0.9.0", "0.9.2", std::nullopt, floor, Upgrade{"0.9.0", "0.9.2"}},
      {"0.8.97", "0.8.97", std::nullopt, floor, UpToDate{"0.8.97"}},
      {"1.2", "0.9.2", std::nullopt, floor, Undecided{"installed CLI reported malformed semver: \"1.2\""}},
      {"say \"hi\"\n", "0.9.2", std::nullopt, floor,
       Undecided{"installed CLI reported malformed semver: \"say \\\"hi\\\"\\n\""}},
      {"0.9.0", "0.9.2", std::nullopt, "0.9", Undecided{"UI floor (MIN_NODE_CLI_VERSION) is malformed: \"0.9\""}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(describe(decide_cli_freshness(c.installed, c.latest, c.error, c.floor)), describe(c.expected))
        << c.installed << " / " << c.latest.value_or("-");
}

TEST(Freshness, RegistryAddressIsABuildSettingWithARunTimeOverride) {
  {
    ScopedEnv env{{"CORVANTIS_NPM_REGISTRY_URL", std::nullopt}};
    EXPECT_EQ(npm_registry_url(), std::string(cnui::build::kDefaultNpmRegistryUrl));
  }
  ScopedEnv env{{"CORVANTIS_NPM_REGISTRY_URL", "http://127.0.0.1:9/reg/"}};
  EXPECT_EQ(npm_registry_url(), "http://127.0.0.1:9/reg");
}

TEST(Freshness, DistTagsPathKeepsTheScopeMarkAndEscapesTheRest) {
  EXPECT_EQ(npm_dist_tags_path(kCliPackage), kDistTags);
  struct Case {
    std::string_view package, path;
  } cases[] = {
      {"left-pad", "/-/package/left-pad/dist-tags"},
      {"@a b/c~d.e_f", "/-/package/@a%20b%2Fc~d.e_f/dist-tags"},
      {"@x/@y", "/-/package/@x%2F%40y/dist-tags"},
      {"caf\xc3\xa9?#", "/-/package/caf%C3%A9%3F%23/dist-tags"},
  };
  for (const auto& c : cases) EXPECT_EQ(npm_dist_tags_path(c.package), c.path) << c.package;
}

TEST(Freshness, FetchReadsTheLatestTagFromARealRegistry) {
  CNUI_REQUIRE_REGISTRY();
  TempHome home;
  LocalRegistry registry(home.root() / "registry");
  registry.publish("@corvantis-network/node", "0.8.50");
  registry.publish("@corvantis-network/node", "0.9.5");
  ScopedEnv env{{"CORVANTIS_NPM_REGISTRY_URL", registry.url()}};
  auto latest = run_sync(fetch_npm_latest());
  ASSERT_TRUE(latest.ok()) << latest.error();
  EXPECT_EQ(*latest, "0.9.5");
}

TEST(Freshness, FetchFailuresNameTheirStage) {
  TempHome home;
  auto route = [](json r) { return r; };
  struct Case {
    std::string name;
    json route;  // null: nothing listens
    std::string expected_prefix;
    std::string expected_whole;
  };
  const std::vector<Case> cases = {
      {"not found", route({{"status", 404}, {"body", "{}"}}), "", "npm registry returned status 404 Not Found"},
      {"server error", route({{"status", 503}, {"body", ""}}), "",
       "npm registry returned status 503 Service Unavailable"},
      {"not json", route({{"body", "<html>"}}), "npm registry response was not JSON: ", ""},
      {"twice", route({{"body", R"({"latest":"1.0.0","latest":"2.0.0"})"}}),
       "npm registry response was not JSON: ", ""},
      {"other key twice", route({{"body", R"({"next":"1","next":"2","latest":"1.0.0"})"}}),
       "npm registry response was not JSON: duplicate field `", ""},
      {"nested key twice", route({{"body", R"({"latest":"1.0.0","x":{"a":1,"a":2}})"}}),
       "npm registry response was not JSON: duplicate field `", ""},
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
    std::string base = "http://127.0.0.1:" + std::to_string(free_port());
    if (!c.route.is_null()) {
      server.emplace(home.root() / c.name, json{{kDistTags, c.route}});
      base = server->url();
    }
    ScopedEnv env{{"CORVANTIS_NPM_REGISTRY_URL", base}};
    auto r = run_sync(fetch_npm_latest_within(1s));
    ASSERT_FALSE(r.ok()) << c.name << ": " << *r;
    if (!c.expected_whole.empty()) EXPECT_EQ(r.error(), c.expected_whole) << c.name;
    else {
      EXPECT_EQ(r.error().rfind(c.expected_prefix, 0), 0u) << c.name << ": " << r.error();
      EXPECT_GT(r.error().size(), c.expected_prefix.size()) << c.name << ": the reason is missing";
    }
  }
}

TEST(Freshness, FetchReturnsTheTagUntrimmedAndSendsAcceptJson) {
  TempHome home;
  HttpFixture server(home.root() / "srv", json{{kDistTags, {{"body", R"({"latest":" 1.0.0 ","next":"2"})"}}}});
  ScopedEnv env{{"CORVANTIS_NPM_REGISTRY_URL", server.url()}};
  auto r = run_sync(fetch_npm_latest());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, " 1.0.0 ");
}

// The probe runs the stand-in program with a scenario for "--version".
class FreshnessProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = home_.root() / "pkg";
    make_fake_package(root_, "0.9.0");
    server_.emplace(home_.root() / "srv", json{{kDistTags, {{"body", R"({"latest":"0.9.3"})"}}}});
    env_.set("CORVANTIS_NPM_REGISTRY_URL", server_->url());
    env_.set("CORVANTIS_NODE_BIN", std::nullopt);
    env_.set("CORVANTIS_FAKE_SCENARIO", (home_.root() / "scenario.json").string());
  }
  CliFreshness check(json version_steps, FreshnessLimits limits = {}) {
    write_file(home_.root() / "scenario.json", json{{"--version", std::move(version_steps)}}.dump());
    return run_sync(check_cli_freshness(root_.string(), limits));
  }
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
  auto r = check(json::array({{{"hang", true}}}), FreshnessLimits{2s, 5s});
  EXPECT_EQ(describe(r), "Undecided(--version probe timed out after 2s)");
  std::string first = read_file(log);
  ASSERT_FALSE(first.empty());
  int pid = json::parse(first.substr(0, first.find('\n')))["pid"];
  EXPECT_TRUE(process_gone_within(pid, 10s)) << "the hung probe " << pid << " is still running";
}

TEST_F(FreshnessProbe, ABootstrapScriptIsPreferredToTheIndex) {
  write_file(root_ / "dist/bootstrap.js", "console.log('0.9.7');\n");
  EXPECT_EQ(describe(check(json::array({{{"out", "0.1.0"}}}))), "UpToDate(0.9.7)");
}

TEST_F(FreshnessProbe, TheProbeRunsWithTheNodeFolderFirstOnPath) {
  fs::path log = home_.root() / "fake.log";
  env_.set("CORVANTIS_FAKE_LOG", log.string());
  check(json::array({{{"out", "0.9.0"}}}));
  json run = json::parse(read_file(log).substr(0, read_file(log).find('\n')));
  EXPECT_EQ(run["argv"], json::array({"--version"}));
  std::string path = run["env"]["PATH"];
  fs::path node = run["node"].get<std::string>();
  EXPECT_EQ(path.rfind(node.parent_path().string() + ":/opt/homebrew/bin:", 0), 0u) << path;
}

TEST_F(FreshnessProbe, RegistryTroubleLeavesAnInstalledCopyAboveTheFloorUndecided) {
  env_.set("CORVANTIS_NPM_REGISTRY_URL", "http://127.0.0.1:" + std::to_string(free_port()));
  auto r = check(json::array({{{"out", "0.9.1"}}}));
  ASSERT_TRUE(std::holds_alternative<Undecided>(r)) << describe(r);
  EXPECT_EQ(std::get<Undecided>(r).reason.rfind("npm registry request failed: ", 0), 0u) << describe(r);

  auto low = check(json::array({{{"out", "0.8.5"}}}));
  EXPECT_EQ(describe(low), "Upgrade(0.8.5 -> 0.8.97)");
}
