#pragma once
// Fixtures of the installation tests: a local npm registry (Verdaccio) and a small HTTP server on
// 127.0.0.1, an event recorder for in-process command runs, and scoped environment variables.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/app_handle.hpp"
#include "support/http.hpp"
#include "support/runtime.hpp"
#include "task_runner.hpp"
#include "test_env.hpp"

namespace cnui::test {

namespace fs = std::filesystem;

struct RecordedEvent {
  std::string name;
  json payload;
};

class RecordingSink : public EventSink {
 public:
  void emit(const std::string& event, const json& payload) override {
    std::lock_guard g(m_);
    events_.push_back({event, payload});
  }
  std::vector<RecordedEvent> events() const {
    std::lock_guard g(m_);
    return events_;
  }
  std::vector<RecordedEvent> named(const std::string& name) const {
    std::vector<RecordedEvent> out;
    for (auto& e : events())
      if (e.name == name) out.push_back(e);
    return out;
  }

 private:
  mutable std::mutex m_;
  std::vector<RecordedEvent> events_;
};

inline AppHandle make_app(std::shared_ptr<RecordingSink> sink, const fs::path& root) {
  return AppHandle(sink, AppPaths{root / "data", root / "logs"}, std::make_shared<StateRegistry>());
}

// Sets environment variables for the life of the object and restores them after.
// A port nobody listens on right now (bound and released).
inline int free_port() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  ::close(s);
  return port;
}

// Runs a shell command line to its end; its exit status.
inline int run_shell(const std::string& line) {
  pid_t pid;
  std::string cmd = line;
  char* argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), cmd.data(), nullptr};
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) != 0) return -1;
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

inline std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// True once the process has ended (a zombie counts as ended: our pid 1 may never reap it).
inline bool process_gone_within(int pid, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  do {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    if (stat.empty() || close == std::string::npos || stat.substr(close + 2, 1) == "Z") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

// A server child that is stopped (SIGTERM, then SIGKILL) and collected when the object goes.
class ServerProcess {
 public:
  ServerProcess(std::vector<std::string> argv, const fs::path& log) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    int rc = posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  }
  ~ServerProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  bool alive() { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

 private:
  pid_t pid_ = -1;
};

// The Python HTTP server of tests/registry/http_fixture.py: static files under `root` plus
// canned answers by path.
class HttpFixture {
 public:
  // With a certificate and its key (PEM files), it serves https.
  explicit HttpFixture(const fs::path& dir, const json& routes = json::object(), const fs::path& cert = {},
                       const fs::path& key = {})
      : dir_(dir), scheme_(cert.empty() ? "http" : "https") {
    fs::create_directories(dir / "www");
    write_file(dir / "routes.json", routes.dump());
    fs::path log = dir / "http-fixture.log";
    std::vector<std::string> argv = {"python3", "-u", std::string(CNUI_TESTS_DIR) + "/registry/http_fixture.py",
                                     (dir / "www").string(), (dir / "routes.json").string()};
    if (!cert.empty()) argv.insert(argv.end(), {cert.string(), key.string()});
    server_.emplace(argv, log);
    for (int i = 0; i < 500 && port_ == 0; ++i) {
      std::string text = read_file(log);
      if (auto p = text.find("PORT "); p != std::string::npos && text.find('\n', p) != std::string::npos)
        port_ = std::stoi(text.substr(p + 5));
      else std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (port_ == 0) throw std::runtime_error("the HTTP fixture did not start: " + read_file(log));
  }
  std::string url() const { return scheme_ + "://127.0.0.1:" + std::to_string(port_); }
  fs::path www() const { return dir_ / "www"; }

 private:
  fs::path dir_;
  std::string scheme_;
  std::optional<ServerProcess> server_;
  int port_ = 0;
};

// The registry path that answers the program package's dist-tags.
inline constexpr const char* kDistTags = "/-/package/@corvantis-network%2Fnode/dist-tags";

inline fs::path verdaccio_script() {
  return fs::path(CNUI_TESTS_DIR) / "registry/node_modules/verdaccio/bin/verdaccio";
}

// True when the local registry server is installed; otherwise the calling test is skipped, or
// fails when the test set-up promised it (scripts/test.sh sets CNUI_REQUIRE_TEST_REGISTRY).
inline bool registry_available() {
  if (fs::exists(verdaccio_script())) return true;
  if (std::getenv("CNUI_REQUIRE_TEST_REGISTRY"))
    ADD_FAILURE() << "the test registry server is missing: run `npm ci` in tests/registry";
  return false;
}

#define CNUI_REQUIRE_REGISTRY()                                                        \
  do {                                                                                 \
    if (!::cnui::test::registry_available())                                           \
      GTEST_SKIP() << "test registry server not installed (npm ci in tests/registry)"; \
  } while (0)

// A throw-away Verdaccio on 127.0.0.1 with its storage under `dir`, no uplinks.
class LocalRegistry {
 public:
  explicit LocalRegistry(const fs::path& dir) : dir_(dir) {
    fs::create_directories(dir);
    fs::copy_file(fs::path(CNUI_TESTS_DIR) / "registry/config.yaml", dir / "config.yaml",
                  fs::copy_options::overwrite_existing);
    for (int attempt = 0; attempt < 3 && !ready_; ++attempt) {
      port_ = free_port();
      server_.reset();
      server_.emplace(
          std::vector<std::string>{"node", verdaccio_script().string(), "--config", (dir / "config.yaml").string(),
                                   "--listen", "127.0.0.1:" + std::to_string(port_)},
          dir / "verdaccio.log");
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (std::chrono::steady_clock::now() < deadline && server_->alive()) {
        http::GetOptions ping;
        ping.total_limit = std::chrono::seconds(2);
        auto r = http::get_blocking(url() + "/-/ping", ping);
        if (!r.error && r.status == 200) {
          ready_ = true;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
    if (!ready_) throw std::runtime_error("the local registry did not start: " + read_file(dir / "verdaccio.log"));
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Publishes the stand-in program under `name` at `version`.
  void publish(const std::string& name, const std::string& version) const {
    std::string cmd = shell_quote(std::string(CNUI_TESTS_DIR) + "/registry/publish.sh") + " " + shell_quote(url()) +
                      " " + shell_quote(name) + " " + shell_quote(version) + " >>" +
                      shell_quote((dir_ / "publish.log").string()) + " 2>&1";
    if (run_shell(cmd) != 0)
      throw std::runtime_error("publishing " + name + "@" + version + " failed: " + read_file(dir_ / "publish.log"));
  }

 private:
  fs::path dir_;
  std::optional<ServerProcess> server_;
  int port_ = 0;
  bool ready_ = false;
};

// A copy of the stand-in package at `root` with the given version.
inline void make_fake_package(const fs::path& root, const std::string& version) {
  fs::create_directories(root);
  fs::copy(fs::path(CNUI_TESTS_DIR) / "fake-cli", root,
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  json pkg = json::parse(read_file(root / "package.json"));
  pkg["version"] = version;
  write_file(root / "package.json", pkg.dump(2));
}

}  // namespace cnui::test
