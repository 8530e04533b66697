#pragma once
// Helpers for the home-folder, settings and lock tests: environment overrides that are undone,
// files, short-lived processes, and a private session bus with an optional Secret Service.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "test_env.hpp"

namespace cnui::test {

namespace fs = std::filesystem;

// Sets or unsets variables of this process and restores them when it goes.
class EnvGuard {
 public:
  EnvGuard() = default;
  EnvGuard(const EnvGuard&) = delete;
  ~EnvGuard() {
    for (auto& [k, v] : saved_) {
      if (v) ::setenv(k.c_str(), v->c_str(), 1);
      else ::unsetenv(k.c_str());
    }
  }
  void set(const std::string& k, const std::string& v) {
    remember(k);
    ::setenv(k.c_str(), v.c_str(), 1);
  }
  void unset(const std::string& k) {
    remember(k);
    ::unsetenv(k.c_str());
  }

 private:
  void remember(const std::string& k) {
    if (saved_.count(k)) return;
    const char* v = std::getenv(k.c_str());
    saved_[k] = v ? std::optional<std::string>(v) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

// None when the file cannot be opened.
inline std::optional<std::string> read_file_if_any(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline mode_t file_mode(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Starts a program (argv[0] is a path); the caller reaps it.
inline pid_t start_process(std::vector<std::string> argv, std::vector<std::string> env_add = {}, bool quiet = true) {
  std::vector<std::string> envs = environment_with(env_add);
  std::vector<char*> envp, args;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (quiet) {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) throw std::runtime_error("spawn " + argv[0]);
  return pid;
}

// A process that sleeps; killed and reaped when the guard goes.
class Sleeper {
 public:
  explicit Sleeper(int seconds = 60) : pid_(start_process({"/bin/sleep", std::to_string(seconds)})) {}
  ~Sleeper() { stop(); }
  pid_t pid() const { return pid_; }
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_;
};

// The pid of a process that has ended and been reaped.
inline pid_t dead_pid() {
  pid_t p = start_process({"/bin/true"});
  ::waitpid(p, nullptr, 0);
  return p;
}

inline bool wait_for_path(const fs::path& p, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (fs::exists(p)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A session bus of the test's own; `services` holds its activatable services (none by default).
class PrivateBus {
 public:
  explicit PrivateBus(const fs::path& root) : root_(root) {
    fs::create_directories(root_ / "services");
    std::string conf =
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
        "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n<busconfig><type>session</type>"
        "<listen>unix:path=" +
        (root_ / "bus").string() + "</listen><servicedir>" + (root_ / "services").string() +
        "</servicedir><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
        "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    write_file(root_ / "bus.conf", conf);
    pid_ = start_process(
        {"/usr/bin/dbus-daemon", "--config-file=" + (root_ / "bus.conf").string(), "--nofork", "--nopidfile"});
    if (!wait_for_path(root_ / "bus", std::chrono::seconds(10))) throw std::runtime_error("private bus");
  }
  ~PrivateBus() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  std::string address() const { return "unix:path=" + (root_ / "bus").string(); }
  fs::path services() const { return root_ / "services"; }

 private:
  fs::path root_;
  pid_t pid_;
};

// Runs a shell command line, returning its exit status and standard output.
inline std::pair<int, std::string> shell(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return {-1, out};
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = ::pclose(p);
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

}  // namespace cnui::test

namespace cnui::test {

// A Secret Service of the test's own: gnome-keyring-daemon on a private bus, with its keyrings and
// control folder in a temp folder, its login keyring created and unlocked with a test password.
class TestKeyring {
 public:
  explicit TestKeyring(const fs::path& root) : root_(root), bus_(root / "bus-root") {
    for (const char* d : {"home", "data", "config"}) fs::create_directories(root_ / d);
    fs::create_directories(root_ / "run");
    ::chmod((root_ / "run").c_str(), 0700);
    write_file(root_ / "pass", "keyring-test-pass");
    start(true);
  }
  ~TestKeyring() { stop(); }
  // Starts the daemon again without the password: the login keyring stays locked.
  void restart_locked() {
    stop();
    start(false);
  }
  void start(bool unlock) {
    pid_ = start_process(
        {"/bin/sh", "-c",
         std::string("exec /usr/bin/gnome-keyring-daemon ") + (unlock ? "--unlock " : "") +
             "--components=secrets --foreground < " + (unlock ? (root_ / "pass").string() : std::string("/dev/null"))},
        env());
    if (!wait_for_service(true)) throw std::runtime_error("gnome-keyring-daemon did not come up");
  }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    // Wait until the bus has seen it go, so a restart can take the name again.
    wait_for_service(false);
  }
  std::string bus_address() const { return bus_.address(); }
  // What a process talking to this keyring needs.
  std::vector<std::string> env() const {
    return {"DBUS_SESSION_BUS_ADDRESS=" + bus_.address(), "HOME=" + (root_ / "home").string(),
            "XDG_DATA_HOME=" + (root_ / "data").string(), "XDG_CONFIG_HOME=" + (root_ / "config").string(),
            "XDG_RUNTIME_DIR=" + (root_ / "run").string()};
  }
  std::string env_prefix() const {
    std::string s = "env";
    for (auto& kv : env()) s += " '" + kv + "'";
    return s;
  }
  // The stored secret of the API-key entry, none when there is none.
  std::optional<std::string> lookup() const {
    auto [rc, out] = shell(env_prefix() + " secret-tool lookup service corvantis-node-ui account llm_api_key");
    if (rc != 0) return std::nullopt;
    return out;
  }
  void store(const std::string& secret) const {
    write_file(root_ / "secret", secret);
    shell(env_prefix() + " secret-tool store --label=test service corvantis-node-ui account llm_api_key < " +
          (root_ / "secret").string());
  }

 private:
  // Polls the bus (bounded) until the Secret Service name is owned, or with `owned` false, free.
  bool wait_for_service(bool owned) const {
    const std::string want = owned ? "boolean true" : "boolean false";
    for (int i = 0; i < 250; ++i) {
      auto [rc, out] = shell(env_prefix() +
                             " dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                             "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null");
      if (out.find(want) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  fs::path root_;
  PrivateBus bus_;
  pid_t pid_ = -1;
};

}  // namespace cnui::test

#include <sched.h>
#include <sys/mount.h>

#include <functional>

namespace cnui::test {

// Runs `fn` in a forked child and returns what it answered; none when it answered none or the child
// did not end cleanly.
inline std::optional<std::string> answer_from_child(const std::function<std::optional<std::string>()>& fn) {
  int pipefd[2];
  if (::pipe(pipefd) != 0) return std::nullopt;
  pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    ::close(pipefd[0]);
    auto out = fn();
    if (!out) ::_exit(77);
    ssize_t w = ::write(pipefd[1], out->data(), out->size());
    ::_exit(w == static_cast<ssize_t>(out->size()) ? 0 : 1);
  }
  ::close(pipefd[1]);
  std::string got;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
  ::close(pipefd[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) return std::nullopt;
  return got;
}

// Runs `fn` in a child process in which the system's program folders (/usr/bin, /usr/local/bin,
// /opt/homebrew/bin, /snap/bin) are hidden under empty folders, and returns what it answered;
// none when this machine does not allow a private mount namespace. `fn` must not start programs.
inline std::optional<std::string> without_system_programs(const std::function<std::string()>& fn) {
  return answer_from_child([&]() -> std::optional<std::string> {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::nullopt;
    for (const char* d : {"/usr/bin", "/usr/local/bin", "/opt/homebrew/bin", "/snap/bin"}) {
      struct stat st {};
      if (::stat(d, &st) == 0 && ::mount("none", d, "tmpfs", 0, nullptr) != 0) return std::nullopt;
    }
    return fn();
  });
}

}  // namespace cnui::test
