// Benchmark of the node log pipeline: a child that is `cat FILE` (so the child itself costs next to
// nothing) writes lines of mixed lengths, ANSI colours and level prefixes; its standard output goes
// through the node's output reader into the log buffer and the event emitter (each payload handed
// over as JSON text, as the window's emitter takes it). The yardstick in the same run is
// `cat FILE | cat > /dev/null`. Rounds alternate the two; the report gives each round and the
// median of the per-round ratios.
//
//   build/tests/bench_log_pipeline [lines] [rounds] [both|pipeline|cat]
//
// Defaults: 1000000 lines, 5 rounds, both sides. One side alone is for profiling it
// (perf stat / perf record around the whole program).
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// CPU time in user space and in the kernel, and context switches (voluntary and forced): of this
// process (every thread), or of its children that have been waited for (with theirs).
struct Usage {
  double user = 0, system = 0;
  double switches = 0;
  Usage operator-(const Usage& o) const { return {user - o.user, system - o.system, switches - o.switches}; }
};

Usage usage(int who) {
  rusage u{};
  ::getrusage(who, &u);
  return {static_cast<double>(u.ru_utime.tv_sec) + static_cast<double>(u.ru_utime.tv_usec) / 1e6,
          static_cast<double>(u.ru_stime.tv_sec) + static_cast<double>(u.ru_stime.tv_usec) / 1e6,
          static_cast<double>(u.ru_nvcsw + u.ru_nivcsw)};
}

// Per line: microseconds of CPU in user space and in the kernel, and context switches.
std::string per_line(const Usage& u, std::size_t lines) {
  char text[128];
  std::snprintf(text, sizeof text, "%.2f us user + %.2f us kernel, %.3f switches", u.user * 1e6 / lines,
                u.system * 1e6 / lines, u.switches / lines);
  return text;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The floor of the pipeline's reading: the same 8 KiB reads of the child's pipe, drained the same
// way (straight reads while data waits, the reactor only when the pipe is empty), lines counted and
// nothing else done. What the kernel costs a reader that reads through an 8 KiB buffer.
Task<std::size_t> count_lines_8k(std::unique_ptr<Child::Pipe> pipe) {
  std::array<char, 8192> buf;
  std::size_t lines = 0;
  boost::system::error_code ec;
  pipe->non_blocking(true, ec);
  widen_pipe(*pipe);  // as the pipeline does
  for (;;) {
    std::size_t n = pipe->read_some(asio::buffer(buf), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      ec = {};
      co_await pipe->async_wait(Child::Pipe::wait_read, asio::redirect_error(asio::use_awaitable, ec));
      if (!ec) continue;
    }
    for (const char *p = buf.data(), *end = p + n; (p = static_cast<const char*>(std::memchr(p, '\n', end - p))); ++p)
      ++lines;
    if (ec) co_return lines;
  }
}

// `cat FILE` with its standard output piped to us.
ChildPtr spawn_cat(const std::filesystem::path& file) {
  SpawnOptions o;
  o.program = "cat";
  o.args = {file.string()};
  o.out = Stdio::Pipe;
  o.err = Stdio::Null;
  auto child = spawn(o);
  if (!child) {
    std::fprintf(stderr, "spawn failed: %s\n", child.error().c_str());
    std::exit(1);
  }
  return std::move(child).value();
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t lines = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  std::string sides = argc > 3 ? argv[3] : "both";
  bool run_pipeline = sides == "both" || sides == "pipeline";
  bool run_cat = sides == "both" || sides == "cat";
  if (lines == 0 || rounds <= 0 || !(run_pipeline || run_cat)) {
    std::fprintf(stderr, "usage: bench_log_pipeline [lines>0] [rounds>0] [both|pipeline|cat]\n");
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
  std::vector<double> ratios, floor_ratios;
  for (int r = 1; r <= rounds; ++r) {
    double pipeline = 0, floor = 0, cat = 0;
    Usage reader, writer, floor_reader, yardstick;
    std::size_t kept = 0;
    if (run_pipeline) {
      // The application's road: `cat FILE`, the output reader, the buffer, the events.
      auto buffer = std::make_shared<LogBuffer>();
      sink->reset();
      Usage self0 = usage(RUSAGE_SELF), children0 = usage(RUSAGE_CHILDREN);
      auto t0 = steady_clock::now();
      auto child = spawn_cat(file);
      run_task(commands::pump_log_stream(child->take_stdout(), app, buffer, commands::LogStream::Stdout));
      pipeline = seconds_since(t0);
      reader = usage(RUSAGE_SELF) - self0;
      run_task(child->wait());
      writer = usage(RUSAGE_CHILDREN) - children0;
      kept = buffer->entries.size();
      if (sink->lines() != lines) std::fprintf(stderr, "round %d: %zu events, not %zu\n", r, sink->lines(), lines);
    }
    if (run_pipeline) {
      Usage self0 = usage(RUSAGE_SELF);
      auto t2 = steady_clock::now();
      auto child = spawn_cat(file);
      std::size_t counted = run_task(count_lines_8k(child->take_stdout()));
      floor = seconds_since(t2);
      floor_reader = usage(RUSAGE_SELF) - self0;
      run_task(child->wait());
      if (counted != lines) std::fprintf(stderr, "round %d: the floor counted %zu lines, not %zu\n", r, counted, lines);
    }
    if (run_cat) {
      // The yardstick: the same file through a second cat.
      SpawnOptions c;
      c.program = "sh";
      c.args = {"-c", "cat \"$0\" | cat > /dev/null", file.string()};
      c.out = c.err = Stdio::Null;
      Usage children0 = usage(RUSAGE_CHILDREN);
      auto t1 = steady_clock::now();
      auto yard = spawn(c);
      if (!yard) {
        std::fprintf(stderr, "spawn failed: %s\n", yard.error().c_str());
        return 1;
      }
      run_task((*yard)->wait());
      cat = seconds_since(t1);
      yardstick = usage(RUSAGE_CHILDREN) - children0;
    }
    std::printf("round %d:", r);
    if (run_pipeline)
      std::printf(" pipeline %.2f M lines/s (%.3f s; per line, reader %s, cat %s; %zu kept, %.1f MB of events)",
                  lines / pipeline / 1e6, pipeline, per_line(reader, lines).c_str(), per_line(writer, lines).c_str(),
                  kept, sink->bytes() / 1e6);
    if (run_pipeline)
      std::printf(" | 8 KiB reads alone %.3f s (reader %s)", floor, per_line(floor_reader, lines).c_str());
    if (run_cat)
      std::printf(" | cat | cat %.2f M lines/s (%.3f s; per line, both cats %s)", lines / cat / 1e6, cat,
                  per_line(yardstick, lines).c_str());
    if (run_pipeline && run_cat) {
      ratios.push_back(cat / pipeline);
      floor_ratios.push_back(cat / floor);
      std::printf(" | speed ratio %.3f (8 KiB reads alone %.3f)", cat / pipeline, cat / floor);
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  if (!ratios.empty())
    std::printf("median speed ratio (pipeline / `cat | cat`): %.3f; 8 KiB reads alone: %.3f\n", median(ratios),
                median(floor_ratios));
  std::filesystem::remove_all(dir);
  return 0;
}
