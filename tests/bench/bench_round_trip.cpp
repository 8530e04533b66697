// Benchmark of a page call's round trip: `node_status` sent one call after another through the
// headless bridge over its pipes, beside an echo program over the same kind of pipes that answers
// each request line with a line of the same size as the bridge's answer. One client, one framing
// (a JSON request line out, one answer line back), both programs kept running and measured in the
// same rounds, taking turns. Prints each round and the median of the per-round ratios.
//
//   build/tests/bench_round_trip [calls per round] [rounds] [bridge]   (default 2000 10, this build's)
//   build/tests/bench_round_trip --echo TEXT                    (the echo program itself)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "test_env.hpp"

using namespace std::chrono;

namespace {

// Answers every line read from standard input with TEXT and a line feed.
int echo(const std::string& text) {
  std::string answer = text + "\n";
  std::vector<char> buf(64 * 1024);
  std::size_t used = 0;
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, buf.data() + used, buf.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    used += static_cast<std::size_t>(n);
    std::size_t start = 0;
    for (const char* nl; (nl = static_cast<const char*>(std::memchr(buf.data() + start, '\n', used - start)));) {
      start = static_cast<std::size_t>(nl - buf.data()) + 1;
      if (::write(STDOUT_FILENO, answer.data(), answer.size()) != static_cast<ssize_t>(answer.size())) return 1;
    }
    std::memmove(buf.data(), buf.data() + start, used - start);
    used -= start;
    if (used == buf.size()) buf.resize(buf.size() * 2);
  }
}

// A program on the other end of two pipes; the same client for both programs.
class Peer {
 public:
  Peer(std::vector<std::string> argv, const std::vector<std::string>& env_add) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
    std::vector<std::string> envs = cnui::test::environment_with(env_add);
    std::vector<char*> envp, args;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), envp.data()) != 0) {
      std::perror(args[0]);
      std::exit(2);
    }
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  ~Peer() {
    ::close(to_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    ::close(from_);
  }

  // Writes one request line and reads until its answer line is whole; the answer, without its
  // line feed. Calls go one after another, so nothing follows the answer.
  std::string_view call(std::string_view request) {
    if (::write(to_, request.data(), request.size()) != static_cast<ssize_t>(request.size())) std::abort();
    answer_.clear();
    for (;;) {
      char b[4096];
      ssize_t n = ::read(from_, b, sizeof b);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        std::fprintf(stderr, "the peer closed its output\n");
        std::exit(2);
      }
      answer_.append(b, static_cast<std::size_t>(n));
      if (answer_.back() == '\n') break;
    }
    return std::string_view(answer_).substr(0, answer_.size() - 1);
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::string answer_;
};

std::string request(long id) {
  return R"({"id":)" + std::to_string(id) +
         R"(,"cmd":"node_status","args":{}})"
         "\n";
}

// Round-trip times in microseconds of `calls` calls.
std::vector<double> run(Peer& peer, long& next_id, int calls) {
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(calls));
  for (int i = 0; i < calls; ++i) {
    std::string req = request(next_id++);
    auto t0 = steady_clock::now();
    peer.call(req);
    us.push_back(duration<double, std::micro>(steady_clock::now() - t0).count());
  }
  return us;
}

double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc == 3 && std::string_view(argv[1]) == "--echo") return echo(argv[2]);
  int calls = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;
  int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;

  cnui::test::TempHome home;
  Peer bridge({argc > 3 ? argv[3] : CNUI_BRIDGE_PATH}, home.env());
  long bridge_id = 1, echo_id = 1;
  std::string sample(bridge.call(request(bridge_id++)));
  if (sample.find(R"("ok":{"running":false)") == std::string::npos) {
    std::fprintf(stderr, "unexpected answer: %s\n", sample.c_str());
    return 2;
  }
  std::string self = std::filesystem::canonical("/proc/self/exe").string();
  Peer echo_peer({self, "--echo", sample}, {});
  if (echo_peer.call(request(echo_id++)).size() != sample.size()) return 2;

  std::printf("round trip of node_status through the bridge vs an echo of %zu bytes: %d rounds of %d calls\n",
              sample.size() + 1, rounds, calls);
  run(bridge, bridge_id, calls / 2);  // warm-up
  run(echo_peer, echo_id, calls / 2);
  std::vector<double> all_bridge, all_echo, ratios;
  for (int r = 0; r < rounds; ++r) {
    std::vector<double> b, e;
    // Turns alternate, so neither always runs first in a round.
    if (r % 2 == 0) {
      b = run(bridge, bridge_id, calls);
      e = run(echo_peer, echo_id, calls);
    } else {
      e = run(echo_peer, echo_id, calls);
      b = run(bridge, bridge_id, calls);
    }
    double bm = quantile(b, 0.5), em = quantile(e, 0.5);
    ratios.push_back(bm / em);
    std::printf("  round %2d: bridge median %6.1f us p90 %6.1f us | echo median %6.1f us p90 %6.1f us | %.2fx\n", r + 1,
                bm, quantile(b, 0.9), em, quantile(e, 0.9), bm / em);
    all_bridge.insert(all_bridge.end(), b.begin(), b.end());
    all_echo.insert(all_echo.end(), e.begin(), e.end());
  }
  std::printf("all %zu calls: bridge median %.1f us p90 %.1f us; echo median %.1f us p90 %.1f us\n", all_bridge.size(),
              quantile(all_bridge, 0.5), quantile(all_bridge, 0.9), quantile(all_echo, 0.5), quantile(all_echo, 0.9));
  std::printf("bridge / echo, median of the per-round ratios of medians: %.2fx\n", quantile(ratios, 0.5));
  return 0;
}
