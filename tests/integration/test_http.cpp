// Status lines as the application reports them: the standard phrase of each code, never the
// server's, and the status judged before the body.
#include <gtest/gtest.h>

#include "commands/chain.hpp"
#include "commands/freshness.hpp"
#include "commands/provisioning.hpp"
#include "install_fixtures.hpp"
#include "test_env.hpp"

using namespace cnui;
using namespace cnui::commands;
using namespace cnui::test;

using namespace std::chrono_literals;

// Each caller against a server that sends its own phrase or cuts an error answer short.
TEST(HttpStatus, CallersReportTheStandardPhraseAndTheStatusBeforeTheBody) {
  TempHome home;
  struct Case {
    std::string name;
    json route;
    std::string registry, capacity, download;  // the three callers' error texts
  };
  const std::vector<Case> cases = {
      {"own phrase",
       {{"status", 404}, {"reason", "Nope"}, {"body", "{}"}},
       "npm registry returned status 404 Not Found",
       "coord returned status 404 Not Found",
       "Node download HTTP 404 Not Found"},
      {"cut short",
       {{"status", 404}, {"body", "abc"}, {"length", 100000}},
       "npm registry returned status 404 Not Found",
       "coord returned status 404 Not Found",
       "Node download HTTP 404 Not Found"},
      {"new code",
       {{"status", 429}, {"reason", "Slow down"}, {"body", "x"}, {"length", 50}},
       "npm registry returned status 429 Too Many Requests",
       "coord returned status 429 Too Many Requests",
       "Node download HTTP 429 Too Many Requests"},
  };
  for (const auto& c : cases) {
    HttpFixture server(home.root() / c.name,
                       json{{kDistTags, c.route}, {"/peer/capacity", c.route}, {"/node.tar.gz", c.route}});
    ScopedEnv env{{"CORVANTIS_NPM_REGISTRY_URL", server.url()}, {"TMPDIR", home.root().string()}};
    auto tags = run_task(fetch_npm_latest_within(5s));
    ASSERT_FALSE(tags.ok()) << c.name;
    EXPECT_EQ(tags.error(), c.registry) << c.name;

    auto capacity = run_task(query_capacity(server.url(), 5s));
    ASSERT_FALSE(capacity.ok()) << c.name;
    EXPECT_EQ(capacity.error(), c.capacity) << c.name;

    auto app = make_app(std::make_shared<RecordingSink>(), home.root());
    NodeArchive archive{server.url() + "/node.tar.gz", "tar.gz", std::string(64, '0')};
    auto download = run_task(install_node_runtime(app, archive, home.root() / "node-home"));
    ASSERT_FALSE(download.ok()) << c.name;
    EXPECT_EQ(download.error(), c.download) << c.name;
  }
}
