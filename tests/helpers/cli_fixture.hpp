#pragma once
// The stand-in command-line program for tests that run its children: a scenario file, its run
// log, the options to start it directly, and the environment that makes the bridge find it.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/process.hpp"
#include "support/runtime.hpp"
#include "task_runner.hpp"
#include "test_env.hpp"

namespace cnui::test {

// Process state letter from /proc (R, S, Z, ...), none when the process is gone entirely.
// Polls until `pred` holds or `limit` passes (a bound for a hung test, never a timing assertion).
template <class P>
bool eventually(P pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pred();
}

// Gone for good: no /proc entry at all (reaped by its parent).
inline bool fully_gone(pid_t pid) { return !proc_state(pid).has_value(); }
// Not running any more: gone, or a zombie left to an init that does not reap.
inline bool not_running(pid_t pid) {
  auto s = proc_state(pid);
  return !s || *s == 'Z' || *s == 'X';
}

inline std::string node_path() {
  for (const char* p : {"/usr/bin/node", "/usr/local/bin/node"})
    if (access(p, X_OK) == 0) return p;
  return "node";
}

class FakeCli {
 public:
  using json = nlohmann::ordered_json;

  FakeCli() {
    scenario_ = home_.root() / "scenario.json";
    log_ = home_.root() / "runs.jsonl";
    set_scenario(json::object());
  }

  cnui::test::TempHome& home() { return home_; }
  std::filesystem::path root() const { return home_.root(); }
  std::filesystem::path script() const { return std::filesystem::path(CNUI_TESTS_DIR) / "fake-cli/dist/index.js"; }

  void set_scenario(const json& s) { std::ofstream(scenario_) << s.dump(); }

  // One JSON object per run of the stand-in.
  std::vector<json> runs() const {
    std::vector<json> out;
    std::istringstream in(read_file(log_));
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(json::parse(line));
    return out;
  }
  bool log_exists() const { return std::filesystem::exists(log_); }

  // The first run's record, for a run that outlives the call that started it: on a busy machine the
  // stand-in may record itself only after that call has timed out. Fails the test after the bound.
  json first_run() const {
    bool recorded = eventually([this] { return !runs().empty(); });
    EXPECT_TRUE(recorded) << "the stand-in never recorded its run";
    return recorded ? runs().front() : json::object({{"pid", 0}});
  }

  // Options as the node command builder would give them, for the routines that take them.
  SpawnOptions options(std::vector<std::string> args) const {
    SpawnOptions o;
    o.program = node_path();
    o.args.push_back(script().string());
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.env_set["CORVANTIS_FAKE_SCENARIO"] = scenario_.string();
    o.env_set["CORVANTIS_FAKE_LOG"] = log_.string();
    o.env_set["CORVANTIS_HOME"] = home_.corvantis().string();
    return o;
  }

  // Environment for the headless bridge; `installed` links the stand-in where the package search finds it.
  std::vector<std::string> bridge_env(bool installed = true) {
    if (installed) {
      auto dir = home_.home() / ".corvantis/npm-global/lib/node_modules/@corvantis-network";
      std::filesystem::create_directories(dir);
      std::error_code ec;
      std::filesystem::create_directory_symlink(std::filesystem::path(CNUI_TESTS_DIR) / "fake-cli", dir / "node", ec);
    }
    auto env = home_.env();
    env.push_back("CORVANTIS_NODE_BIN=" + node_path());
    env.push_back("CORVANTIS_FAKE_SCENARIO=" + scenario_.string());
    env.push_back("CORVANTIS_FAKE_LOG=" + log_.string());
    return env;
  }

 private:
  cnui::test::TempHome home_;
  std::filesystem::path scenario_, log_;
};

}  // namespace cnui::test
