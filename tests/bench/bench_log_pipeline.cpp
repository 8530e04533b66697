// Benchmark of the node log pipeline: a child that is `cat FILE` (so the child itself costs next to
// nothing) writes lines of mixed lengths, ANSI colours and level prefixes; its standard output goes
// through the node's output reader into the log buffer and the window's own event sink and queue,
// as in the application. A second row takes the same lines into a sink that only counts them. The
// reference in the same run is `cat FILE | cat > /dev/null`; the floor of the reader's reads is the
// same `cat FILE` read through the same 8 KiB buffer with lines only counted. Each round runs every
// side once, in the reverse order every other round; the report gives each round with the
// machine's load and the median of the per-round speed ratios.
//
// A third row pushes the same lines into a second window sink one line at a time, as it took them
// before a chunk's lines went in as one batch.
//
// No page takes from the window's queue during a run: a page takes one batch of at most 128 KiB a
// frame, so under a flood it is always behind, and the queue keeps the newest lines the page keeps
// and sheds the rest, as in the application. The main loop drains it between runs.
//
//   build/tests/bench_log_pipeline [lines] [rounds] [all|window|counting|cat]
//
// Defaults: 1000000 lines, 5 rounds, every side. One side alone is for profiling it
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

#include <glib.h>

// The build before the log path had a unit of its own declares the reader beside the spawn; the
// bench compiles against either, so both can be measured in the same minutes.
#if __has_include("commands/node_output.hpp")
#include "commands/node_output.hpp"
#define CNUI_BENCH_BATCHES 1
#else
#include "commands/node_child.hpp"
#define CNUI_BENCH_BATCHES 0
#endif
#include "detail/event_batches.hpp"
#include "task_runner.hpp"
#include "test_env.hpp"

using namespace cnui;
using namespace cnui::commands;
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
#if CNUI_BENCH_BATCHES
  void emit_json_batch(const std::string& event, std::string_view payloads,
                       std::span<const std::size_t> ends) override {
    bytes_ += payloads.size();
    if (event == "node-log") lines_ += ends.size();
  }
#endif
  void reset() {
    lines_ = 0;
    bytes_ = 0;
  }
  std::size_t lines() const { return lines_; }
  std::size_t bytes() const { return bytes_; }

 private:
  std::atomic<std::size_t> lines_{0}, bytes_{0};
};

// The window's sink as it was taken before a chunk's lines went in as one batch: each line pushed
// into the queue on its own (a copy, a lock and a shedding decision per line).
class OneByOne : public EventSink {
 public:
  explicit OneByOne(std::shared_ptr<EventSink> window) : window_(std::move(window)) {}
  void emit(const std::string& event, const json& payload) override { window_->emit(event, payload); }
  void emit_json(const std::string& event, std::string_view payload) override { window_->emit_json(event, payload); }

 private:
  std::shared_ptr<EventSink> window_;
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

struct Side {
  explicit Side(const char* n) : name(n) {}
  const char* name;
  double seconds = 0;
  Usage reader, child;
  std::size_t kept = 0;
  std::vector<double> ratios;
};

// The application's road: `cat FILE`, the output reader, the buffer, the events into `app`.
void run_pipeline(Side& side, const std::filesystem::path& file, const AppHandle& app) {
  auto buffer = std::make_shared<LogBuffer>();
  Usage self0 = usage(RUSAGE_SELF), children0 = usage(RUSAGE_CHILDREN);
  auto t0 = steady_clock::now();
  auto child = spawn_cat(file);
  run_task(pump_log_stream(child->take_stdout(), app, buffer, LogStream::Stdout));
  side.seconds = seconds_since(t0);
  side.reader = usage(RUSAGE_SELF) - self0;
  run_task(child->wait());
  side.child = usage(RUSAGE_CHILDREN) - children0;
  side.kept = buffer->entries.size();
}

void run_floor(Side& side, const std::filesystem::path& file, std::size_t lines) {
  Usage self0 = usage(RUSAGE_SELF);
  auto t0 = steady_clock::now();
  auto child = spawn_cat(file);
  std::size_t counted = run_task(count_lines_8k(child->take_stdout()));
  side.seconds = seconds_since(t0);
  side.reader = usage(RUSAGE_SELF) - self0;
  run_task(child->wait());
  if (counted != lines) std::fprintf(stderr, "the floor counted %zu lines, not %zu\n", counted, lines);
}

// The reference: the same file through a second cat.
void run_cat(Side& side, const std::filesystem::path& file) {
  SpawnOptions c;
  c.program = "sh";
  c.args = {"-c", "cat \"$0\" | cat > /dev/null", file.string()};
  c.out = c.err = Stdio::Null;
  Usage children0 = usage(RUSAGE_CHILDREN);
  auto t0 = steady_clock::now();
  auto yard = spawn(c);
  if (!yard) {
    std::fprintf(stderr, "spawn failed: %s\n", yard.error().c_str());
    std::exit(1);
  }
  run_task((*yard)->wait());
  side.seconds = seconds_since(t0);
  side.child = usage(RUSAGE_CHILDREN) - children0;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t lines = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  std::string only = argc > 3 ? argv[3] : "all";
  bool all = only == "all";
  bool run_window = all || only == "window", run_counting = all || only == "counting", run_ref = all || only == "cat";
  if (lines == 0 || rounds <= 0 || !(run_window || run_counting || run_ref)) {
    std::fprintf(stderr, "usage: bench_log_pipeline [lines>0] [rounds>0] [all|window|counting|cat]\n");
    return 2;
  }
  char dir_template[] = "/tmp/bench_log_pipeline.XXXXXX";
  if (::mkdtemp(dir_template) == nullptr) return 1;
  std::filesystem::path dir = dir_template;
  std::filesystem::path file = dir / "flood.txt";
  write_flood(file, lines);
  std::printf("log pipeline benchmark (%s): %zu lines (%.1f MB) per round, %d rounds\n",
              CNUI_BENCH_BATCHES ? "chunks pushed as batches" : "lines pushed one by one", lines,
              static_cast<double>(std::filesystem::file_size(file)) / 1e6, rounds);

  auto counting = std::make_shared<CountingSink>();
  // No page attached to either window sink: see the top of the file.
  auto window = std::make_shared<WindowEvents>(), by_line_window = std::make_shared<WindowEvents>();
  // This thread owns the main context, as the window's main thread does: a wake-up from the reader
  // then waits as an idle source instead of running on the reader's thread.
  g_main_context_acquire(nullptr);
  auto app_of = [&dir](std::shared_ptr<EventSink> sink) {
    return AppHandle(std::move(sink), AppPaths{dir / "data", dir / "logs"}, std::make_shared<StateRegistry>());
  };
  struct Row {
    Side side;
    AppHandle app;
    bool on;
  };
  Row rows[] = {
      {Side("window queue"), app_of(window), run_window},
      {Side("window, by line"), app_of(std::make_shared<OneByOne>(by_line_window)), run_window && CNUI_BENCH_BATCHES},
      {Side("counting sink"), app_of(counting), run_counting},
  };
  Side floor_side("8 KiB reads alone"), cat_side("cat | cat");
  std::vector<double> loads;
  for (int r = 1; r <= rounds; ++r) {
    double load = cnui::test::load_average();
    loads.push_back(load);
    // Every side once; the reference goes first in every other round.
    if (r % 2 == 0 && run_ref) run_cat(cat_side, file);
    for (Row& row : rows) {
      if (!row.on) continue;
      counting->reset();
      run_pipeline(row.side, file, row.app);
      // The page's batches taken between runs: the drops are reported on standard error.
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      if (&row.side == &rows[2].side && counting->lines() != lines)
        std::fprintf(stderr, "%zu events, not %zu\n", counting->lines(), lines);
    }
    if (run_counting) run_floor(floor_side, file, lines);
    if (r % 2 == 1 && run_ref) run_cat(cat_side, file);

    std::printf("round %d (load %.2f):\n", r, load);
    for (Row& row : rows) {
      if (!row.on) continue;
      Side* s = &row.side;
      std::printf("  %-17s %5.2f M lines/s (%.3f s; per line, reader %s, cat %s; %zu kept)", s->name,
                  lines / s->seconds / 1e6, s->seconds, per_line(s->reader, lines).c_str(),
                  per_line(s->child, lines).c_str(), s->kept);
      if (run_ref) {
        s->ratios.push_back(cat_side.seconds / s->seconds);
        std::printf(" | %.3f of cat | cat", cat_side.seconds / s->seconds);
      }
      std::printf("\n");
    }
    if (run_counting) {
      std::printf("  %-17s %5.2f M lines/s (%.3f s; reader %s)", floor_side.name, lines / floor_side.seconds / 1e6,
                  floor_side.seconds, per_line(floor_side.reader, lines).c_str());
      if (run_ref) {
        floor_side.ratios.push_back(cat_side.seconds / floor_side.seconds);
        std::printf(" | %.3f of cat | cat", cat_side.seconds / floor_side.seconds);
      }
      std::printf("\n");
    }
    if (run_ref)
      std::printf("  %-17s %5.2f M lines/s (%.3f s; per line, both cats %s)\n", cat_side.name,
                  lines / cat_side.seconds / 1e6, cat_side.seconds, per_line(cat_side.child, lines).c_str());
    std::fflush(stdout);
  }
  std::printf("load %.2f-%.2f; median speed ratio to `cat | cat`:", *std::min_element(loads.begin(), loads.end()),
              *std::max_element(loads.begin(), loads.end()));
  for (Row& row : rows)
    if (!row.side.ratios.empty()) std::printf(" %s %.3f;", row.side.name, median(row.side.ratios));
  if (!floor_side.ratios.empty()) std::printf(" %s %.3f;", floor_side.name, median(floor_side.ratios));
  std::printf("\n");
  std::filesystem::remove_all(dir);
  return 0;
}
