#pragma once
// Shared by the node supervision and node command tests: the stand-in node installed in a temp
// HOME, its scenario and run log, and what the operating system says about its processes.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_env.hpp"

namespace cnui::test {

namespace fs = std::filesystem;

inline std::optional<std::string> which_node() {
  const char* path = std::getenv("PATH");
  std::stringstream ss(path ? path : "");
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    fs::path p = fs::path(dir) / "node";
    if (!dir.empty() && ::access(p.c_str(), X_OK) == 0) return p.string();
  }
  return std::nullopt;
}

inline std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pred();
}

// State letter of /proc/<pid>/stat ('R', 'S', 'Z', ...), none when no such process.
struct ProcInfo {
  pid_t pid;
  char state;
  pid_t pgid;
};

inline std::vector<ProcInfo> group_members(pid_t pgid) {
  std::vector<ProcInfo> out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end) continue;
    std::string stat = slurp(fs::path("/proc") / e->d_name / "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state;
    long ppid, pg;
    if (rest >> state >> ppid >> pg && pg == pgid)
      out.push_back({static_cast<pid_t>(pid), state, static_cast<pid_t>(pg)});
  }
  ::closedir(d);
  return out;
}

// No process of the group is left running (a zombie counts as gone).
inline bool group_ended_now(pid_t pgid) {
  for (const auto& p : group_members(pgid))
    if (p.state != 'Z' && p.state != 'X') return false;
  return true;
}

// Every member has ended (zombies count). A SIGKILL already sent takes effect asynchronously, so a
// member still being torn down gets a short grace before the group counts as still running.
inline bool group_gone(pid_t pgid) {
  return wait_until([pgid] { return group_ended_now(pgid); }, std::chrono::milliseconds(2000));
}

inline std::string describe_group(pid_t pgid) {
  std::string s;
  for (const auto& p : group_members(pgid)) s += std::to_string(p.pid) + ":" + p.state + " ";
  return s.empty() ? "(empty)" : s;
}

// A temp HOME whose npm prefix holds the stand-in node, with a scenario and a run log.
class FakeNodeHome {
 public:
  FakeNodeHome() {
    fs::path pkg = home_.home() / ".corvantis/npm-global/lib/node_modules/@corvantis-network";
    fs::create_directories(pkg);
    fs::create_directory_symlink(fs::path(CNUI_TESTS_DIR) / "fake-cli", pkg / "node");
    package_link_ = pkg / "node";
  }
  const TempHome& home() const { return home_; }
  fs::path root() const { return home_.root(); }
  fs::path scenario_path() const { return home_.root() / "scenario.json"; }
  fs::path run_log() const { return home_.root() / "fake-runs.jsonl"; }
  fs::path lock_file() const { return home_.corvantis() / "node.lock"; }
  fs::path data_dir() const { return home_.root() / "data"; }
  void remove_package() { fs::remove(package_link_); }

  void scenario(const nlohmann::ordered_json& s) const {
    std::ofstream f(scenario_path());
    f << s.dump();
  }
  std::vector<std::string> env() const {
    auto e = home_.env();
    e.push_back("CORVANTIS_NODE_BIN=" + which_node().value_or("node"));
    e.push_back("CORVANTIS_FAKE_SCENARIO=" + scenario_path().string());
    e.push_back("CORVANTIS_FAKE_LOG=" + run_log().string());
    return e;
  }
  // One record per run of the stand-in.
  std::vector<nlohmann::ordered_json> runs() const {
    std::vector<nlohmann::ordered_json> out;
    std::ifstream f(run_log());
    std::string line;
    while (std::getline(f, line))
      if (!line.empty()) out.push_back(nlohmann::ordered_json::parse(line));
    return out;
  }
  std::optional<nlohmann::ordered_json> wait_runs(std::size_t n,
                                                  std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    if (!wait_until([&] { return runs().size() >= n; }, limit)) return std::nullopt;
    return runs()[n - 1];
  }

 private:
  TempHome home_;
  fs::path package_link_;
};

// Sets environment variables for the length of a test and puts the old values back.
}  // namespace cnui::test
