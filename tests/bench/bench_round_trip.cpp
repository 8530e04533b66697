// Benchmark of a page call's round trip: `node_status` sent one call after another through the
// headless bridge over its pipes, beside an echo program over the same kind of pipes that answers
// each request line with a line of the same size as the bridge's answer. One client, one framing
// (a JSON request line out, one answer line back), every program kept running and measured in the
// same rounds, taking turns. Two rows: a bridge with no node, and a bridge whose node runs (the
// stand-in program, started with `start_node`, as the page polls it while the node works), each
// beside its own echo of an answer of the same size. Prints each round with the machine's load and
// the median of the per-round ratios.
//
//   build/tests/bench_round_trip [--pin C,P] [calls per round] [rounds] [bridge]   (default 2000 10, this build's)
//   build/tests/bench_round_trip --echo TEXT                    (the echo program itself)
//
// Where the scheduler wakes each program changes a round trip more than our work does on this
// machine: unpinned, the echo is often woken beside the client and the bridge across processors.
// `--pin C,P` runs the client on processor C and every program it talks to (their threads and the
// node) on processor P, so that both programs are placed alike; C == P puts all on one.
#include <fcntl.h>
#include <sched.h>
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
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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
  // line feed. Calls go one after another, so only an event line may come before the answer.
  std::string_view call(std::string_view request) {
    if (::write(to_, request.data(), request.size()) != static_cast<ssize_t>(request.size())) std::abort();
    for (;;) {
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
      if (answer_.rfind(R"({"event")", 0) != 0) break;
    }
    return std::string_view(answer_).substr(0, answer_.size() - 1);
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::string answer_;
};

std::string request(long id, std::string_view cmd = "node_status", std::string_view args = "{}") {
  std::string r = R"({"id":)" + std::to_string(id) + R"(,"cmd":")";
  r += cmd;
  r += R"(","args":)";
  r += args;
  r += "}\n";
  return r;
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

// A bridge beside the echo of its answer.
struct Row {
  const char* name;
  Peer* bridge;
  Peer* echo;
  long bridge_id, echo_id;
  std::vector<double> all_bridge, all_echo, ratios;
};

// The environment of a bridge that finds the stand-in program as the installed package, and a
// scenario whose "start" takes the pass phrase and then runs, silent, until it is stopped.
std::vector<std::string> node_env(const cnui::test::TempHome& home) {
  namespace fs = std::filesystem;
  fs::path pkg = home.home() / ".corvantis/npm-global/lib/node_modules/@corvantis-network/node";
  fs::create_directories(pkg.parent_path());
  std::error_code ec;
  fs::create_directory_symlink(fs::path(CNUI_TESTS_DIR) / "fake-cli", pkg, ec);
  fs::path scenario = home.root() / "scenario.json";
  cnui::test::write_file(scenario, R"({"start": [{"read_stdin_line": true}, {"hang": true}]})");
  auto env = home.env();
  const char* node = ::access("/usr/bin/node", X_OK) == 0 ? "/usr/bin/node" : "/usr/local/bin/node";
  env.push_back(std::string("CORVANTIS_NODE_BIN=") + node);
  env.push_back("CORVANTIS_FAKE_SCENARIO=" + scenario.string());
  return env;
}

bool run_on(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  if (::sched_setaffinity(0, sizeof set, &set) == 0) return true;
  std::perror("sched_setaffinity");
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc == 3 && std::string_view(argv[1]) == "--echo") return echo(argv[2]);
  std::optional<std::pair<int, int>> pin;
  if (argc > 2 && std::string_view(argv[1]) == "--pin") {
    int client = -1, peer = -1;
    if (std::sscanf(argv[2], "%d,%d", &client, &peer) != 2 || client < 0 || peer < 0) {
      std::fprintf(stderr, "--pin takes two processor numbers, CLIENT,PEER\n");
      return 2;
    }
    pin.emplace(client, peer);
    argc -= 2;
    argv += 2;
  }
  int calls = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;
  int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
  std::string program = argc > 3 ? argv[3] : CNUI_BRIDGE_PATH;
  // The programs inherit the processor this one is on when they start.
  if (pin && !run_on(pin->second)) return 2;
  std::string self = std::filesystem::canonical("/proc/self/exe").string();

  cnui::test::TempHome idle_home, node_home;
  Peer idle({program}, idle_home.env());
  Peer running({program}, node_env(node_home));
  long idle_id = 1, running_id = 1;
  std::string idle_sample(idle.call(request(idle_id++)));
  if (idle_sample.find(R"("ok":{"running":false)") == std::string::npos) {
    std::fprintf(stderr, "unexpected answer: %s\n", idle_sample.c_str());
    return 2;
  }
  std::string started(running.call(request(running_id++, "start_node", R"({"password":"bench pass phrase"})")));
  std::string running_sample(running.call(request(running_id++)));
  if (running_sample.find(R"("ok":{"running":true)") == std::string::npos) {
    std::fprintf(stderr, "the node did not start: %s; then %s\n", started.c_str(), running_sample.c_str());
    return 2;
  }
  Peer idle_echo({self, "--echo", idle_sample}, {});
  Peer running_echo({self, "--echo", running_sample}, {});
  long idle_echo_id = 1, running_echo_id = 1;
  if (idle_echo.call(request(idle_echo_id++)).size() != idle_sample.size() ||
      running_echo.call(request(running_echo_id++)).size() != running_sample.size())
    return 2;

  if (pin && !run_on(pin->first)) return 2;
  if (pin)
    std::printf("client on processor %d, bridges, echoes and the node on processor %d\n", pin->first, pin->second);
  std::printf(
      "round trip of node_status through the bridge vs an echo of an answer of the same size (%zu and %zu "
      "bytes): %d rounds of %d calls\n",
      idle_sample.size() + 1, running_sample.size() + 1, rounds, calls);
  Row rows[] = {{"no node", &idle, &idle_echo, idle_id, idle_echo_id, {}, {}, {}},
                {"node running", &running, &running_echo, running_id, running_echo_id, {}, {}, {}}};
  for (Row& row : rows) {  // warm-up
    run(*row.bridge, row.bridge_id, calls / 2);
    run(*row.echo, row.echo_id, calls / 2);
  }
  std::vector<double> loads;
  for (int r = 0; r < rounds; ++r) {
    double load = cnui::test::load_average();
    loads.push_back(load);
    std::printf("  round %2d (load %.2f):", r + 1, load);
    for (Row& row : rows) {
      std::vector<double> b, e;
      // Turns alternate, so neither always runs first in a round.
      if (r % 2 == 0) {
        b = run(*row.bridge, row.bridge_id, calls);
        e = run(*row.echo, row.echo_id, calls);
      } else {
        e = run(*row.echo, row.echo_id, calls);
        b = run(*row.bridge, row.bridge_id, calls);
      }
      double bm = quantile(b, 0.5), em = quantile(e, 0.5);
      row.ratios.push_back(bm / em);
      std::printf(" | %s: bridge %5.1f us (p90 %5.1f), echo %5.1f us (p90 %5.1f), %.2fx", row.name, bm,
                  quantile(b, 0.9), em, quantile(e, 0.9), bm / em);
      row.all_bridge.insert(row.all_bridge.end(), b.begin(), b.end());
      row.all_echo.insert(row.all_echo.end(), e.begin(), e.end());
    }
    std::printf("\n");
  }
  std::printf("load %.2f-%.2f\n", *std::min_element(loads.begin(), loads.end()),
              *std::max_element(loads.begin(), loads.end()));
  for (Row& row : rows)
    std::printf(
        "%s, all %zu calls: bridge median %.1f us p90 %.1f us; echo median %.1f us p90 %.1f us; "
        "bridge / echo, median of the per-round ratios of medians: %.2fx\n",
        row.name, row.all_bridge.size(), quantile(row.all_bridge, 0.5), quantile(row.all_bridge, 0.9),
        quantile(row.all_echo, 0.5), quantile(row.all_echo, 0.9), quantile(row.ratios, 0.5));
  std::string stopped(running.call(request(running_id++, "stop_node")));
  if (stopped.find(R"("ok":true)") == std::string::npos) std::fprintf(stderr, "stop_node: %s\n", stopped.c_str());
  return 0;
}
