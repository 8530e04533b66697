#pragma once
// Drives the headless bridge as a child process: send requests, read answers and events.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "memory_scan.hpp"
#include "test_env.hpp"

namespace cnui::test {

using json = nlohmann::ordered_json;

class BridgeClient {
 public:
  // `env` entries "K=V" are added to the inherited environment; `prog` is the bridge to run.
  explicit BridgeClient(std::vector<std::string> env = {}, std::string prog = CNUI_BRIDGE_PATH) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC)) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::vector<std::string> envs = environment_with(env);
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {prog.data(), nullptr};
    if (posix_spawn(&pid_, prog.c_str(), &fa, nullptr, argv, envp.data()) != 0) throw std::runtime_error("spawn");
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~BridgeClient() {
    close_input();
    if (pid_ > 0) {
      if (!wait_exit(std::chrono::seconds(20))) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
    if (from_ >= 0) close(from_);
  }

  void send_raw(const std::string& line) { send_bytes(line + "\n"); }
  // Bytes as they are, a line feed or not.
  void send_bytes(const std::string& bytes) {
    if (write(to_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) throw std::runtime_error("write");
  }
  int send(const std::string& cmd, json args = json::object()) {
    int id = next_id_++;
    send_raw(json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}.dump());
    return id;
  }
  // The answer line for `id` ({"ok": ...} or {"error": ...}); events seen meanwhile are kept.
  json answer(int id, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto it = answers_.find(id); it != answers_.end()) {
        json a = it->second;
        answers_.erase(it);
        return a;
      }
      auto line = read_line(deadline);
      if (!line) throw std::runtime_error("no answer for id " + std::to_string(id));
      take(*line);
    }
  }
  json call(const std::string& cmd, json args = json::object()) { return answer(send(cmd, std::move(args))); }

  // Waits until an event of that name arrives (or returns those already seen).
  std::optional<json> wait_event(const std::string& name, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      for (auto it = events_.begin(); it != events_.end(); ++it)
        if ((*it)["event"] == name) {
          json e = *it;
          events_.erase(it);
          return e["payload"];
        }
      auto line = read_line(deadline);
      if (!line) return std::nullopt;
      take(*line);
    }
  }
  std::vector<json>& events() { return events_; }
  // Answers to requests whose id could not be read.
  std::vector<json>& unmatched() { return unmatched_; }

  void close_input() {
    if (to_ >= 0) {
      close(to_);
      to_ = -1;
    }
  }
  // Reads the remaining output to its end.
  void drain(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (auto line = read_line(deadline)) take(*line);
  }
  // The next output line as written, not parsed or kept (for answers whose bytes matter).
  std::optional<std::string> raw_line(std::chrono::milliseconds limit) {
    return read_line(std::chrono::steady_clock::now() + limit);
  }
  bool wait_exit(std::chrono::milliseconds limit, int* status = nullptr) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int st;
      pid_t r = waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        if (status) *status = st;
        pid_ = -1;
        return true;
      }
      usleep(10000);
    }
    return false;
  }
  pid_t pid() const { return pid_; }

 private:
  void take(const std::string& line) {
    json j = json::parse(line);
    if (j.contains("event")) events_.push_back(j);
    else if (j["id"].is_number_integer()) answers_[j["id"].get<int>()] = j;
    else unmatched_.push_back(j);
  }
  std::optional<std::string> read_line(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      // Only what arrived since the last look is searched: an answer line may be megabytes long.
      if (auto nl = buf_.find('\n', scanned_); nl != std::string::npos) {
        std::string l = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        scanned_ = 0;
        return l;
      }
      scanned_ = buf_.size();
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{from_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char b[65536];
      ssize_t n = read(from_, b, sizeof b);
      if (n <= 0) return std::nullopt;
      buf_.append(b, n);
    }
  }
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  int next_id_ = 1;
  std::string buf_;
  std::size_t scanned_ = 0;
  std::map<int, json> answers_;
  std::vector<json> events_;
  std::vector<json> unmatched_;
};

}  // namespace cnui::test
