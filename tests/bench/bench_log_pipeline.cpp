// Benchmark of the node log pipeline: the stand-in node floods its standard output with lines of
// mixed lengths, ANSI colours and level prefixes; the node is started the way the application
// starts it and its lines go through the readers into the log buffer and the event emitter (each
// payload serialised to JSON, as the window's emitter does). The same child's output read by
// `cat` into /dev/null in the same run is the yardstick.
//
//   build/tests/bench_log_pipeline [lines] [rounds]     (defaults: 1000000 lines, 3 rounds)
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "commands/commands.hpp"
#include "commands/node_child.hpp"
#include "supervision_fixture.hpp"
#include "task_runner.hpp"

using namespace cnui;
using cnui::test::run_task;
using namespace std::chrono;

namespace {

// Serialises every payload like the real emitters and keeps only counts.
class CountingSink : public EventSink {
 public:
  void emit(const std::string& event, const json& payload) override {
    std::string text = payload.dump(-1, ' ', false, json::error_handler_t::replace);
    bytes_ += text.size();
    if (event == "node-log" && ++lines_ == target_) {
      std::lock_guard g(m_);
      done_ = steady_clock::now();
      cv_.notify_all();
    }
  }
  void reset(std::size_t target) {
    lines_ = 0;
    bytes_ = 0;
    target_ = target;
  }
  steady_clock::time_point wait() {
    std::unique_lock g(m_);
    cv_.wait(g, [&] { return lines_.load() >= target_; });
    return done_;
  }
  std::size_t bytes() const { return bytes_; }

 private:
  std::atomic<std::size_t> lines_{0}, bytes_{0};
  std::size_t target_ = 0;
  std::mutex m_;
  std::condition_variable cv_;
  steady_clock::time_point done_;
};

Task<Result<std::optional<std::uint32_t>>> spawn_locked(AppHandle app, NodeProcessHandle st) {
  AsyncLock l = co_await st->mutex.lock();
  SecretString pass("bench-pass");
  co_return co_await commands::spawn_node_into_state(app, st, std::move(pass), false);
}

// CPU time this process has used (all threads), in seconds.
double own_cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double seconds_since(steady_clock::time_point t0, steady_clock::time_point t1) {
  return duration_cast<duration<double>>(t1 - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t lines = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  if (lines == 0 || rounds <= 0) {
    std::fprintf(stderr, "usage: bench_log_pipeline [lines>0] [rounds>0]\n");
    return 2;
  }
  auto node = test::which_node();
  if (!node) {
    std::fprintf(stderr, "bench_log_pipeline: no `node` on PATH\n");
    return 1;
  }
  test::FakeNodeHome fake;
  fake.scenario({{"start", {{{"read_stdin_line", true}}, {{"flood", {{"lines", lines}, {"seed", 7}}}}}}});
  test::ScopedEnv env(fake.env());
  ::unsetenv("CORVANTIS_FAKE_LOG");

  auto sink = std::make_shared<CountingSink>();
  AppHandle app(sink, AppPaths{fake.root() / "data", fake.root() / "logs"}, std::make_shared<StateRegistry>());
  std::string script = (std::filesystem::path(CNUI_TESTS_DIR) / "fake-cli/dist/index.js").string();

  std::printf("log pipeline benchmark: %zu lines per round, %d rounds, node %s\n", lines, rounds, node->c_str());
  for (int r = 1; r <= rounds; ++r) {
    // The application's road: spawn, readers, buffer, events.
    auto state = std::make_shared<NodeProcessState>();
    sink->reset(lines);
    double cpu0 = own_cpu_seconds();
    auto t0 = steady_clock::now();
    auto spawned = run_task(spawn_locked(app, state));
    if (!spawned) {
      std::fprintf(stderr, "spawn failed: %s\n", spawned.error().c_str());
      return 1;
    }
    auto t1 = sink->wait();
    double pipeline = seconds_since(t0, t1);
    double cpu = own_cpu_seconds() - cpu0;
    std::size_t kept = state->process.log_buffer->entries.size();
    commands::reap_on_exit(state);

    // The same child into cat.
    SpawnOptions o;
    o.program = "sh";
    o.args = {"-c", "echo | \"$0\" \"$1\" start | cat > /dev/null", *node, script};
    o.out = o.err = Stdio::Null;
    auto t2 = steady_clock::now();
    auto c = spawn(o);
    if (!c) {
      std::fprintf(stderr, "spawn failed: %s\n", c.error().c_str());
      return 1;
    }
    auto st = run_task((*c)->wait());
    double cat = seconds_since(t2, steady_clock::now());
    if (!st.success()) std::fprintf(stderr, "cat run ended with %s\n", st.describe().c_str());

    std::printf(
        "round %d: pipeline %.0f lines/s (%.2f s, %.2f us CPU/line, %zu kept, %.1f MB of events) | cat %.0f "
        "lines/s (%.2f s) | ratio %.2f\n",
        r, lines / pipeline, pipeline, cpu * 1e6 / lines, kept, sink->bytes() / 1e6, lines / cat, cat, pipeline / cat);
    std::fflush(stdout);
  }
  return 0;
}
