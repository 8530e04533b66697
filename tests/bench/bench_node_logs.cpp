// Benchmark of `get_node_logs` with a full log buffer: the stand-in node writes 10,000 lines with
// 2 KiB messages, the headless bridge answers the command the way the window does, and each answer
// line is read whole through the pipe. Beside it the floor: the same entries copied once into a
// JSON value, serialised once and written through a pipe in this process. Also the bridge's peak
// resident memory after calls made one after another and after as many made at once.
//
//   build/tests/bench_node_logs [calls]     (default 16)
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bridge_client.hpp"
#include "supervision_fixture.hpp"
#include "support/strict_json.hpp"

using namespace std::chrono;
using cnui::json;

namespace {

constexpr std::size_t kLines = 10'000;
constexpr std::size_t kMessageBytes = 2048;

// A 2 KiB message with what real log lines carry: quotes, back-slashes, tabs, accents, symbols.
std::string message() {
  const std::string pattern = "worker said \"ok\" at C:\\tmp\\out\tcafé ✓ step done; ";
  std::string m;
  while (m.size() < kMessageBytes - 64) m += pattern;
  m.resize(kMessageBytes - 64);
  while ((static_cast<unsigned char>(m.back()) & 0xC0) == 0x80 || static_cast<unsigned char>(m.back()) >= 0xC0)
    m.pop_back();  // no half character at the cut
  m.append(kMessageBytes - m.size(), 'x');
  return m;
}

std::string status_field(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return line.substr(std::strlen(field) + 1);
  return "?";
}

double ms(steady_clock::duration d) { return duration_cast<duration<double, std::milli>>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Drains a pipe in a thread and counts the lines that have arrived whole.
class PipeSink {
 public:
  PipeSink() {
    if (::pipe(fds_) != 0) std::abort();
    reader_ = std::thread([this] {
      std::vector<char> buf(1 << 20);
      for (;;) {
        ssize_t n = ::read(fds_[0], buf.data(), buf.size());
        if (n <= 0) return;
        std::size_t nl = std::count(buf.data(), buf.data() + n, '\n');
        if (nl) {
          std::lock_guard g(m_);
          lines_ += nl;
          cv_.notify_all();
        }
      }
    });
  }
  ~PipeSink() {
    ::close(fds_[1]);
    reader_.join();
    ::close(fds_[0]);
  }
  // Writes the pieces of one line and waits until the reader has taken it.
  void send(std::initializer_list<std::string_view> pieces) {
    std::size_t want;
    {
      std::lock_guard g(m_);
      want = lines_ + 1;
    }
    for (std::string_view text : pieces)
      for (std::size_t off = 0; off < text.size();) {
        ssize_t n = ::write(fds_[1], text.data() + off, text.size() - off);
        if (n <= 0) std::abort();
        off += static_cast<std::size_t>(n);
      }
    std::unique_lock g(m_);
    cv_.wait(g, [&] { return lines_ >= want; });
  }

 private:
  int fds_[2];
  std::thread reader_;
  std::mutex m_;
  std::condition_variable cv_;
  std::size_t lines_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  int calls = argc > 1 ? std::atoi(argv[1]) : 16;
  if (calls <= 0) {
    std::fprintf(stderr, "usage: bench_node_logs [calls>0]\n");
    return 2;
  }
  if (!cnui::test::which_node()) {
    std::fprintf(stderr, "bench_node_logs: no `node` on PATH\n");
    return 1;
  }
  cnui::test::FakeNodeHome fake;
  fake.scenario({{"start",
                  {{{"read_stdin_line", true}},
                   {{"repeat", {{"times", kLines}, {"steps", {{{"out", message()}}}}}}},
                   {{"hang", true}}}}});
  cnui::test::BridgeClient b(fake.env());
  pid_t bridge = b.pid();

  int start_id = b.send("start_node", {{"password", "bench-pass"}});
  const std::string start_prefix = "{\"id\":" + std::to_string(start_id) + ",";
  std::size_t logged = 0;
  bool started = false;
  while (logged < kLines || !started) {
    auto line = b.raw_line(120s);
    if (!line) {
      std::fprintf(stderr, "bench_node_logs: the node's lines did not arrive (%zu of %zu)\n", logged, kLines);
      return 1;
    }
    if (line->rfind("{\"event\":\"node-log\"", 0) == 0) ++logged;
    else if (line->rfind(start_prefix, 0) == 0) {
      if (line->find("\"ok\"") == std::string::npos) {
        std::fprintf(stderr, "bench_node_logs: start_node failed: %s\n", line->c_str());
        return 1;
      }
      started = true;
    }
  }
  std::printf("get_node_logs benchmark: %zu entries with %zu-byte messages, %d calls, bridge pid %d\n", kLines,
              kMessageBytes, calls, static_cast<int>(bridge));
  std::printf("bridge before the calls: VmRSS %s, VmHWM %s\n", status_field(bridge, "VmRSS:").c_str(),
              status_field(bridge, "VmHWM:").c_str());

  // One after another.
  std::vector<double> each;
  std::deque<std::string> entries;
  std::size_t answer_bytes = 0;
  for (int i = 0; i < calls; ++i) {
    auto t0 = steady_clock::now();
    int id = b.send("get_node_logs");
    auto line = b.raw_line(120s);
    each.push_back(ms(steady_clock::now() - t0));
    if (!line || line->rfind("{\"id\":" + std::to_string(id) + ",\"ok\":[", 0) != 0) {
      std::fprintf(stderr, "bench_node_logs: unexpected answer to call %d\n", i);
      return 1;
    }
    if (i == 0) {
      answer_bytes = line->size() + 1;
      json parsed = json::parse(*line);
      for (auto& e : parsed["ok"]) entries.push_back(e.get<std::string>());
      if (entries.size() != kLines) {
        std::fprintf(stderr, "bench_node_logs: %zu entries in the answer\n", entries.size());
        return 1;
      }
    }
  }
  std::string hwm_sequential = status_field(bridge, "VmHWM:");
  std::string rss_sequential = status_field(bridge, "VmRSS:");

  // All at once: any of the runtime's workers may answer each.
  auto t0 = steady_clock::now();
  for (int i = 0; i < calls; ++i) b.send("get_node_logs");
  for (int i = 0; i < calls; ++i)
    if (!b.raw_line(300s)) {
      std::fprintf(stderr, "bench_node_logs: a concurrent answer did not arrive\n");
      return 1;
    }
  double together = ms(steady_clock::now() - t0);
  std::string hwm_all = status_field(bridge, "VmHWM:");
  std::string rss_all = status_field(bridge, "VmRSS:");

  // The floor in this process: one copy into a value, one serialisation, through a pipe.
  std::vector<double> floor, direct;
  {
    PipeSink sink;
    for (int i = 0; i < calls; ++i) {
      auto f0 = steady_clock::now();
      json list = json::array();
      for (const auto& e : entries) list.push_back(e);
      json answer;
      answer["id"] = 1;
      answer["ok"] = std::move(list);
      std::string line = answer.dump(-1, ' ', false, json::error_handler_t::replace);
      sink.send({line, "\n"});
      floor.push_back(ms(steady_clock::now() - f0));

      // The application's own writer on the same entries, for comparison.
      auto d0 = steady_clock::now();
      cnui::JsonText text = cnui::json_array_text(entries);
      sink.send({"{\"id\":1,\"ok\":", text.text, "}\n"});
      direct.push_back(ms(steady_clock::now() - d0));
    }
  }

  double bridge_ms = median(each), floor_ms = median(floor);
  std::printf("answer: %.1f MB per call\n", answer_bytes / 1e6);
  std::printf("bridge, one call at a time: median %.1f ms per call (min %.1f, max %.1f)\n", bridge_ms,
              *std::min_element(each.begin(), each.end()), *std::max_element(each.begin(), each.end()));
  std::printf("floor (one copy + one serialisation through a pipe): median %.1f ms | ratio %.2f\n", floor_ms,
              bridge_ms / floor_ms);
  std::printf("writer alone (serialised from the entries through a pipe): median %.1f ms\n", median(direct));
  std::printf("bridge, %d calls at once: %.1f ms in all (%.1f ms per call)\n", calls, together, together / calls);
  std::printf("bridge memory after %d calls in a row: VmRSS %s, VmHWM %s\n", calls, rss_sequential.c_str(),
              hwm_sequential.c_str());
  std::printf("bridge memory after %d more at once: VmRSS %s, VmHWM %s\n", calls, rss_all.c_str(), hwm_all.c_str());
  std::fflush(stdout);

  b.send("stop_node");
  b.close_input();
  b.drain(30s);
  return 0;
}
