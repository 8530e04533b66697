// Benchmark of the node log pipeline: a child that is `cat FILE` (so the child itself costs next to
// nothing) writes lines of mixed lengths, ANSI colours and level prefixes; its standard output goes
// through the node's output reader into the log buffer and the event emitter (each payload handed
// over as JSON text, as the window's emitter takes it). The yardstick in the same run is
// `cat FILE | cat > /dev/null`. Rounds alternate the two; the report gives each round and the
// median of the per-round ratios.
//
//   build/tests/bench_log_pipeline [lines] [rounds]     (defaults: 1000000 lines, 5 rounds)
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "commands/node_child.hpp"
#include "task_runner.hpp"

using namespace cnui;
using cnui::test::run_task;
using namespace std::chrono;

namespace {

// Keeps counts of what the emitter would carry; a JSON payload is taken as text like the window's.
class CountingSink : public EventSink {
 public:
  void emit(const std::string& event, const json& payload) override {
    emit_json(event, payload.dump(-1, ' ', false, json::error_handler_t::replace));
  }
  void emit_json(const std::string& event, std::string_view payload) override {
    bytes_ += payload.size();
    if (event == "node-log") ++lines_;
  }
  void reset() {
    lines_ = 0;
    bytes_ = 0;
  }
  std::size_t lines() const { return lines_; }
  std::size_t bytes() const { return bytes_; }

 private:
  std::atomic<std::size_t> lines_{0}, bytes_{0};
};

// The stand-in node's flood, written once to a file: colours, level prefixes, lengths up to 300
// bytes and every 50th line 3,000 bytes longer (cut to 2,048 by the pipeline).
void write_flood(const std::filesystem::path& file, std::size_t lines) {
  static const char* kColours[] = {"\x1b[32m", "\x1b[33m", "\x1b[31m", "\x1b[36m", ""};
  static const char* kLevels[] = {"INFO", "WARN", "ERROR", "DEBUG", "TRACE"};
  std::uint64_t x = 7;
  auto rnd = [&x] { return x = (x * 1103515245 + 12345) % 2147483648; };
  std::ofstream out(file, std::ios::binary);
  std::string line;
  for (std::size_t i = 0; i < lines; ++i) {
    std::size_t len = rnd() % 300;
    const char* lvl = kLevels[rnd() % 5];
    const char* col = kColours[rnd() % 5];
    bool long_tail = rnd() % 50 == 0;
    char head[64];
    std::snprintf(head, sizeof head, "12:34:56.%03zu ", i % 1000);
    line.assign(col).append(head).append(lvl).append("\x1b[0m [worker] line ").append(std::to_string(i)).append(" ");
    line.append(len, 'x');
    if (long_tail) line.append(3000, 'y');
    line.push_back('\n');
    out << line;
  }
}

double seconds_since(steady_clock::time_point t0) {
  return duration_cast<duration<double>>(steady_clock::now() - t0).count();
}

double own_cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t lines = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  if (lines == 0 || rounds <= 0) {
    std::fprintf(stderr, "usage: bench_log_pipeline [lines>0] [rounds>0]\n");
    return 2;
  }
  char dir_template[] = "/tmp/bench_log_pipeline.XXXXXX";
  if (::mkdtemp(dir_template) == nullptr) return 1;
  std::filesystem::path dir = dir_template;
  std::filesystem::path file = dir / "flood.txt";
  write_flood(file, lines);
  std::printf("log pipeline benchmark: %zu lines (%.1f MB) per round, %d rounds\n", lines,
              static_cast<double>(std::filesystem::file_size(file)) / 1e6, rounds);

  auto sink = std::make_shared<CountingSink>();
  AppHandle app(sink, AppPaths{dir / "data", dir / "logs"}, std::make_shared<StateRegistry>());
  std::vector<double> ratios;
  for (int r = 1; r <= rounds; ++r) {
    // The application's road: `cat FILE`, the output reader, the buffer, the events.
    auto buffer = std::make_shared<LogBuffer>();
    sink->reset();
    SpawnOptions o;
    o.program = "cat";
    o.args = {file.string()};
    o.out = Stdio::Pipe;
    o.err = Stdio::Null;
    double cpu0 = own_cpu_seconds();
    auto t0 = steady_clock::now();
    auto child = spawn(o);
    if (!child) {
      std::fprintf(stderr, "spawn failed: %s\n", child.error().c_str());
      return 1;
    }
    run_task(commands::pump_log_stream((*child)->take_stdout(), app, buffer, commands::LogStream::Stdout));
    double pipeline = seconds_since(t0);
    double cpu = own_cpu_seconds() - cpu0;
    run_task((*child)->wait());
    if (sink->lines() != lines) std::fprintf(stderr, "round %d: %zu events, not %zu\n", r, sink->lines(), lines);

    // The yardstick: the same file through a second cat.
    SpawnOptions c;
    c.program = "sh";
    c.args = {"-c", "cat \"$0\" | cat > /dev/null", file.string()};
    c.out = c.err = Stdio::Null;
    auto t1 = steady_clock::now();
    auto yard = spawn(c);
    if (!yard) {
      std::fprintf(stderr, "spawn failed: %s\n", yard.error().c_str());
      return 1;
    }
    run_task((*yard)->wait());
    double cat = seconds_since(t1);

    ratios.push_back(cat / pipeline);
    std::printf(
        "round %d: pipeline %.2f M lines/s (%.3f s, %.2f us CPU/line, %zu kept, %.1f MB of events) | cat | cat "
        "%.2f M lines/s (%.3f s) | speed ratio %.3f\n",
        r, lines / pipeline / 1e6, pipeline, cpu * 1e6 / lines, buffer->entries.size(), sink->bytes() / 1e6,
        lines / cat / 1e6, cat, cat / pipeline);
    std::fflush(stdout);
  }
  std::printf("median speed ratio (pipeline / `cat | cat`): %.3f\n", median(ratios));
  std::filesystem::remove_all(dir);
  return 0;
}
