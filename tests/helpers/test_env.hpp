#pragma once
// A throw-away HOME and XDG folders for a test, so nothing touches the real user's files.
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

namespace cnui::test {

// The whole file; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Creates the parent folders, replaces the file and sets its mode.
inline void write_file(const std::filesystem::path& p, std::string_view text, mode_t mode = 0644) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  ::chmod(p.c_str(), mode);
}

// The state letter of /proc/<pid>/stat ('Z' for a zombie); none once the process is gone.
inline std::optional<char> proc_state(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(") ");
  if (close == std::string::npos || close + 2 >= stat.size()) return std::nullopt;
  return stat[close + 2];
}

// This process's environment with each "NAME=value" of `overrides` in place of its own NAME.
inline std::vector<std::string> environment_with(const std::vector<std::string>& overrides) {
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) envs.emplace_back(*e);
  for (const auto& kv : overrides) {
    auto k = kv.substr(0, kv.find('=') + 1);
    std::erase_if(envs, [&](const std::string& x) { return x.rfind(k, 0) == 0; });
    envs.push_back(kv);
  }
  return envs;
}

// Sets or unsets variables of this process for a scope, restoring them in reverse order.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(std::initializer_list<std::pair<std::string, std::optional<std::string>>> vars) {
    for (auto& [k, v] : vars) set(k, v);
  }
  // "NAME=value" entries.
  explicit ScopedEnv(const std::vector<std::string>& entries) {
    for (const auto& kv : entries) {
      auto eq = kv.find('=');
      set(kv.substr(0, eq), kv.substr(eq + 1));
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else ::unsetenv(it->first.c_str());
    }
  }
  void set(const std::string& k, const std::optional<std::string>& v) {
    const char* old = std::getenv(k.c_str());
    saved_.emplace_back(k, old ? std::optional<std::string>(old) : std::nullopt);
    if (v) ::setenv(k.c_str(), v->c_str(), 1);
    else ::unsetenv(k.c_str());
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The machine's load average over the last minute, noted beside a benchmark's figures.
inline double load_average() {
  double load = -1;
  if (std::ifstream in("/proc/loadavg"); !(in >> load)) load = -1;
  return load;
}

class TempHome {
 public:
  TempHome() {
    char tmpl[] = "/tmp/cnui-test-XXXXXX";
    root_ = mkdtemp(tmpl);
    for (const char* d : {"home", "data", "state", "config", "cache", "corvantis"})
      std::filesystem::create_directories(root_ / d);
  }
  ~TempHome() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path corvantis() const { return root_ / "corvantis"; }
  // Environment entries for a child (the headless bridge).
  std::vector<std::string> env() const {
    return {"HOME=" + home().string(),
            "XDG_DATA_HOME=" + (root_ / "data").string(),
            "XDG_STATE_HOME=" + (root_ / "state").string(),
            "XDG_CONFIG_HOME=" + (root_ / "config").string(),
            "XDG_CACHE_HOME=" + (root_ / "cache").string(),
            "CORVANTIS_HOME=" + corvantis().string()};
  }

 private:
  std::filesystem::path root_;
};

}  // namespace cnui::test
