#include <gtest/gtest.h>

#include <regex>

#include "bridge_client.hpp"
#include "commands/locators.hpp"
#include "commands/python_deps.hpp"
#include "install_fixtures.hpp"
#include "test_env.hpp"

using namespace cnui;
using namespace cnui::commands;
using namespace cnui::test;
using namespace std::chrono_literals;

namespace {

const std::string kMarker = "[INSTALL_PROGRESS] ";

// The stand-in program installed as the found package, driven by a scenario for "install-deps".
class PythonDeps : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::path pkg = tmp_.home() / ".corvantis/npm-global/lib/node_modules/@corvantis-network/node";
    fs::create_directories(pkg.parent_path());
    fs::create_directory_symlink(fs::path(CNUI_TESTS_DIR) / "fake-cli", pkg);
    ScopedEnv clean{{"CORVANTIS_NODE_BIN", std::nullopt}};
    auto node = locate_node_binary();
    ASSERT_TRUE(node);
    env_ = tmp_.env();
    env_.push_back("CORVANTIS_NODE_BIN=" + node->string());
    env_.push_back("CORVANTIS_FAKE_SCENARIO=" + scenario_path().string());
    env_.push_back("CORVANTIS_FAKE_LOG=" + (tmp_.root() / "fake.log").string());
    env_.push_back("npm_config_prefix=" + (tmp_.root() / "global").string());
  }
  fs::path scenario_path() const { return tmp_.root() / "scenario.json"; }
  void scenario(json steps) { write_file(scenario_path(), json{{"install-deps", std::move(steps)}}.dump()); }

  // Waits until `count` events of that name have arrived; returns their payloads in order.
  static std::vector<json> events(BridgeClient& b, const std::string& name, size_t count,
                                  std::chrono::milliseconds limit = 20s) {
    std::vector<json> out;
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      out.clear();
      for (auto& e : b.events())
        if (e["event"] == name) out.push_back(e["payload"]);
      if (out.size() >= count || std::chrono::steady_clock::now() > deadline) return out;
      b.wait_event("__none__", 100ms);
    }
  }

  TempHome tmp_;
  std::vector<std::string> env_;
};

json progress(const std::string& phase, const std::string& status, const std::string& message) {
  return json{{"phase", phase}, {"status", status}, {"message", message}};
}

}  // namespace

TEST_F(PythonDeps, ProgressLinesBecomeProgressEventsAndEveryOtherLineALog) {
  scenario(json::array({
      {{"out", kMarker + R"({"phase":"torch","status":"running","message":"Installing torch"})"}},
      {{"out", kMarker + R"({"phase":"venv","status":"done","message":"ok","extra":1})"}},
      {{"out", kMarker + R"({"phase":"venv","status":"done"})"}},
      {{"out", kMarker + R"({"phase":"a","status":"b","message":"c"} trailing)"}},
      {{"out", "[INSTALL_PROGRESS]" + std::string(R"({"phase":"x","status":"y","message":"z"})")}},
      {{"err", kMarker + R"({"phase":"torch","status":"running","message":"m"})"}},
      {{"out", "plain \x1b[32mcoloured\x1b[0m line"}},
      {{"out_raw", "windows line\r\n"}},
      {{"out_hex", "6f6b20ff20627974650a"}},  // "ok \xff byte"
      {{"err", "WARN something odd"}},
      {{"out_raw", "no line feed at the end"}},
  }));
  BridgeClient b(env_);
  json a = b.call("install_python_deps");
  ASSERT_TRUE(a.contains("ok")) << a.dump();
  EXPECT_EQ(a["ok"], "install-deps completed successfully");

  auto prog = events(b, "python-install-progress", 3);
  EXPECT_EQ(prog, (std::vector<json>{progress("torch", "running", "Installing torch"), progress("venv", "done", "ok"),
                                     progress("complete", "done", "Python deps install finished")}));
  auto logs = events(b, "node-log", 7);
  std::vector<std::pair<std::string, std::string>> got;
  std::regex stamp(R"(\d\d:\d\d:\d\d\.\d\d\d)");
  for (auto& l : logs) {
    EXPECT_TRUE(std::regex_match(l["timestamp"].get<std::string>(), stamp)) << l.dump();
    got.emplace_back(l["level"], l["message"]);
  }
  // The two streams are read independently: compare each stream's lines in order.
  std::vector<std::pair<std::string, std::string>> info, warn;
  for (auto& g : got) (g.first == "info" ? info : warn).push_back(g);
  EXPECT_EQ(info, (std::vector<std::pair<std::string, std::string>>{
                      {"info", "[INSTALL_PROGRESS]" + std::string(R"({"phase":"x","status":"y","message":"z"})")},
                      {"info", "plain \x1b[32mcoloured\x1b[0m line"},
                      {"info", "windows line"},
                      {"info", "ok \xef\xbf\xbd byte"},
                      {"info", "no line feed at the end"}}));
  EXPECT_EQ(warn, (std::vector<std::pair<std::string, std::string>>{
                      {"warn", kMarker + R"({"phase":"torch","status":"running","message":"m"})"},
                      {"warn", "WARN something odd"}}));

  json run = json::parse(read_file(tmp_.root() / "fake.log"));
  EXPECT_EQ(run["argv"], json::array({"install-deps"}));
  EXPECT_EQ(run["env"]["CI"], "1");
}

TEST_F(PythonDeps, AFailedRunEndsWithAnErrorEventAndTheSameText) {
  struct Case {
    json steps;
    std::string text;
  };
  const std::vector<Case> cases = {
      {json::array({{{"out", "working"}}, {{"exit", 3}}}), "install-deps exited with code 3"},
      {json::array({{{"kill", "SIGKILL"}}}), "install-deps exited with code -1"},
  };
  for (const auto& c : cases) {
    scenario(c.steps);
    BridgeClient b(env_);
    json a = b.call("install_python_deps");
    ASSERT_TRUE(a.contains("error")) << a.dump();
    EXPECT_EQ(a["error"], c.text);
    auto prog = events(b, "python-install-progress", 1);
    EXPECT_EQ(prog, std::vector<json>{progress("complete", "error", c.text)});
  }
}

TEST_F(PythonDeps, BothStreamsAreDrainedToTheirEnds) {
  // Far more than a pipe holds on each stream before the child can end.
  std::string big(300000, 'e');
  scenario(
      json::array({{{"err_raw", big + "\n"}}, {{"flood", {{"lines", 20000}, {"seed", 7}}}}, {{"out", "last line"}}}));
  BridgeClient b(env_);
  json a = b.answer(b.send("install_python_deps"), 120s);
  ASSERT_TRUE(a.contains("ok")) << a.dump();
  auto logs = events(b, "node-log", 20002, 60s);
  ASSERT_EQ(logs.size(), 20002u);
  bool saw_last = false, saw_big = false;
  for (auto& l : logs) {
    saw_last |= l["message"] == "last line";
    saw_big |= l["level"] == "warn" && l["message"].get<std::string>().size() == big.size();
  }
  EXPECT_TRUE(saw_last);
  EXPECT_TRUE(saw_big) << "long lines are relayed whole";
}

// A child that writes without a line feed cannot grow the reader's memory without bound: the line is
// held up to the reader's bound (1 MiB), the rest of it dropped, and the lines after it are whole.
TEST_F(PythonDeps, AnEndlessLineIsHeldOnlyUpToTheBound) {
  const std::size_t bound = 1 << 20;
  json endless = {{"repeat", {{"times", 3 * 1024}, {"steps", json::array({{{"out_raw", std::string(1024, 'x')}}})}}}};
  json endless_err = {
      {"repeat", {{"times", 2 * 1024}, {"steps", json::array({{{"err_raw", std::string(1024, 'y')}}})}}}};
  scenario(json::array({endless, {{"out", ""}}, {{"out", "after"}}, endless_err, {{"err", ""}}, {{"err", "then"}}}));
  BridgeClient b(env_);
  json a = b.answer(b.send("install_python_deps"), 120s);
  ASSERT_TRUE(a.contains("ok")) << a.dump();
  auto logs = events(b, "node-log", 4, 60s);
  // A long message is shown by its size and its one repeated byte, so a failure prints little.
  auto shown = [](const std::string& m) {
    if (m.size() < 64 || m.find_first_not_of(m[0]) != std::string::npos) return m;
    return std::to_string(m.size()) + " x " + m[0];
  };
  std::vector<std::string> info, warn;
  for (auto& l : logs) (l["level"] == "info" ? info : warn).push_back(shown(l["message"]));
  EXPECT_EQ(info, (std::vector<std::string>{std::to_string(bound) + " x x", "after"}));
  EXPECT_EQ(warn, (std::vector<std::string>{std::to_string(bound) + " x y", "then"}));
}

TEST_F(PythonDeps, ASecondCallStartsItsRunOnlyAfterTheFirstHasAnswered) {
  fs::path order = tmp_.root() / "order.txt";
  scenario(json::array({{{"append", {{"path", order.string()}, {"text", "start"}}}},
                        {{"sleep", 700}},
                        {{"append", {{"path", order.string()}, {"text", "end"}}}}}));
  BridgeClient b(env_);
  int id1 = b.send("install_python_deps");
  int id2 = b.send("install_python_deps");
  EXPECT_TRUE(b.answer(id1).contains("ok"));
  EXPECT_TRUE(b.answer(id2).contains("ok"));
  EXPECT_EQ(read_file(order), "start\nend\nstart\nend\n");
}

TEST_F(PythonDeps, WithoutTheProgramTheBuildersTextIsAnsweredAndNothingEmitted) {
  fs::remove(tmp_.home() / ".corvantis/npm-global/lib/node_modules/@corvantis-network/node");
  scenario(json::array());
  BridgeClient b(env_);
  json a = b.call("install_python_deps");
  ASSERT_TRUE(a.contains("error")) << a.dump();
  EXPECT_EQ(a["error"].get<std::string>().rfind("ERR_CLI_MISSING", 0), 0u) << a.dump();
  b.close_input();
  b.drain(5s);
  for (auto& e : b.events()) EXPECT_NE(e["event"], "python-install-progress");
}

TEST_F(PythonDeps, TheRunNeverReadsTheApplicationsOwnInput) {
  // The headless bridge's standard input is its request stream: an installer reading its input must
  // see its end at once instead of taking the next requests.
  fs::path seen = tmp_.root() / "stdin.txt";
  scenario(json::array({{{"read_stdin", true}}, {{"record_stdin", seen.string()}}}));
  BridgeClient b(env_);
  int install = b.send("install_python_deps");
  int url = b.send("coordinator_url");
  EXPECT_TRUE(b.answer(url).contains("ok"));
  EXPECT_TRUE(b.answer(install).contains("ok")) << "the run ended";
  EXPECT_EQ(read_file(seen), "");
}
