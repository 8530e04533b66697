// Headless bridge for tests: the application's dispatcher, state, plug-ins and events without a
// window. One JSON request per line on standard input, {"id": N, "cmd": NAME, "args": {...}};
// one JSON line per answer, {"id": N, "ok": RESULT} or {"id": N, "error": TEXT}, and one per
// event, {"event": NAME, "payload": PAYLOAD}. Requests are dispatched as they arrive. At the end
// of input, or on SIGTERM, SIGINT or SIGHUP, it waits for the calls in flight, runs the exit hook
// and ends.
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/dispatcher.hpp"
#include "app/logging.hpp"
#include "app/run.hpp"
#include "support/diag.hpp"
#include "support/secret.hpp"

namespace {

std::mutex g_out;
// Standard output's buffer is ours, so that an answer that held a secret (an exported key) can be
// wiped from it once it is written.
char g_out_buffer[BUFSIZ];

void write_line(const cnui::json& j) {
  std::string line = j.dump(-1, ' ', false, cnui::json::error_handler_t::replace);
  std::lock_guard g(g_out);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// {"id": ID, "ok": ...} or {"id": ID, "error": ...}, the answer written in pieces as it comes.
void write_answer(const cnui::json& id, const cnui::Reply& reply) {
  std::string head = "{\"id\":" + id.dump(-1, ' ', false, cnui::json::error_handler_t::replace) + ",";
  std::lock_guard g(g_out);
  std::fwrite(head.data(), 1, head.size(), stdout);
  std::size_t written = head.size() + 2;
  reply.write_member([&written](std::string_view piece) {
    std::fwrite(piece.data(), 1, piece.size(), stdout);
    written += piece.size();
  });
  std::fputs("}\n", stdout);
  std::fflush(stdout);
  // Every writer flushes under the lock, so the answer filled the buffer from its start: only
  // that much of it can hold the answer's bytes.
  sodium_memzero(g_out_buffer, std::min(written, sizeof g_out_buffer));
}

class LineEvents : public cnui::EventSink {
 public:
  void emit(const std::string& event, const cnui::json& payload) override {
    write_line({{"event", event}, {"payload", payload}});
  }
  void emit_json(const std::string& event, std::string_view payload_json) override {
    std::string line = "{\"event\":";
    cnui::append_json_string(line, event);
    line += ",\"payload\":";
    line += payload_json;
    line += "}\n";
    std::lock_guard g(g_out);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
};

struct InFlight {
  std::mutex m;
  std::condition_variable cv;
  int count = 0;
  void add() {
    std::lock_guard g(m);
    ++count;
  }
  void done() {
    std::lock_guard g(m);
    if (--count == 0) cv.notify_all();
  }
  void wait_idle() {
    std::unique_lock g(m);
    cv.wait(g, [&] { return count == 0; });
  }
};

std::atomic<int> g_exit_signal{0};
extern "C" void on_wake(int) {}

// A termination signal ends the input as its end does, so the node is reaped. The signals stay
// blocked in every thread (set up before any starts) and one thread of their own takes the first:
// it notes it, puts an empty input in place of the reader's descriptor and wakes the reading loop,
// whose read, restarted, finds that end. So the loop needs no poll before each read (a system call
// more for every page call), and a signal that comes before the read is entered is not lost. Later
// signals stay pending, so one that comes during the exit does not cut it short.
class ExitSignals {
 public:
  ExitSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kSignals) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    struct sigaction sa {};
    sa.sa_handler = on_wake;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(kWake, &sa, nullptr);
    // A closed standard input stays the reader's: its read fails, which ends the input.
    reader_fd_ = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
    if (reader_fd_ < 0) reader_fd_ = STDIN_FILENO;
    empty_fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (empty_fd_ < 0) {
      std::perror("corvantis_bridge: /dev/null");
      std::exit(1);
    }
    std::thread([set, reader = pthread_self(), fd = reader_fd_, empty = empty_fd_] {
      int sig = 0;
      while (sigwait(&set, &sig) != 0) {
      }
      g_exit_signal = sig;
      ::dup2(empty, fd);
      pthread_kill(reader, kWake);
    }).detach();
  }
  // The descriptor to read standard input from: it reads as ended once a signal asked to exit.
  int input() const { return reader_fd_; }

 private:
  static constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
  // Ignored by default, so a stray one from outside changes nothing.
  static constexpr int kWake = SIGURG;
  int reader_fd_ = -1;
  int empty_fd_ = -1;
};

// Standard input, line by line, through one buffer of our own that is wiped as lines are used:
// request lines carry pass phrases, and neither a stdio buffer nor the cast-off storage of a
// growing string may keep them.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd), buf_(64 * 1024) {}
  ~LineReader() { sodium_memzero(buf_.data(), buf_.size()); }

  // The next line without its line feed, valid until the next call; none at the end of input.
  std::optional<std::string_view> next() {
    drop_line();
    std::size_t scanned = 0;
    for (;;) {
      if (const void* nl = std::memchr(buf_.data() + scanned, '\n', used_ - scanned)) {
        line_ = static_cast<std::size_t>(static_cast<const char*>(nl) - buf_.data()) + 1;
        return std::string_view(buf_.data(), line_ - 1);
      }
      scanned = used_;
      // A signal's end drops a partial line.
      if (eof_ && g_exit_signal != 0) return std::nullopt;
      if (eof_) {
        if (used_ == 0) return std::nullopt;
        line_ = used_;
        return std::string_view(buf_.data(), used_);
      }
      if (used_ == buf_.size()) grow();
      ssize_t n = ::read(fd_, buf_.data() + used_, buf_.size() - used_);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) eof_ = true;
      else used_ += static_cast<std::size_t>(n);
    }
  }

  // Wipes the line handed out last; what follows it moves to the front.
  void drop_line() {
    if (line_ == 0) return;
    std::size_t left = used_ - line_;
    std::memmove(buf_.data(), buf_.data() + line_, left);
    sodium_memzero(buf_.data() + left, used_ - left);
    used_ = left;
    line_ = 0;
  }

 private:
  void grow() {
    std::vector<char> bigger(buf_.size() * 2);
    std::memcpy(bigger.data(), buf_.data(), used_);
    sodium_memzero(buf_.data(), buf_.size());
    buf_.swap(bigger);
  }
  int fd_;
  std::vector<char> buf_;
  std::size_t used_ = 0;  // bytes read and not yet dropped
  std::size_t line_ = 0;  // length of the line handed out last, its line feed included
  bool eof_ = false;
};

}  // namespace

int main() {
  using namespace cnui;
  std::setvbuf(stdout, g_out_buffer, _IOFBF, sizeof g_out_buffer);
  ExitSignals signals;
  PluginEnv env;
  env.launch_uri = [](const std::string& uri) -> Status {
    diag::info("[corvantis_bridge] open {}", uri);
    return ok_status();
  };
  Core core = make_core(env);
  const AppContext& ctx = *core.context;
  AppPaths paths = AppPaths::for_identifier(ctx.config.identifier);
  // Standard output carries protocol lines only: no standard-output log targets here.
  init_logging(paths, ctx.config.package_name, /*with_stdout=*/false);
  AppHandle app(std::make_shared<LineEvents>(), paths, core.registry);
  AppCalls calls(*core.plugins, app);
  InFlight inflight;

  LineReader input(signals.input());
  while (auto line = input.next()) {
    // The request may carry a pass phrase, and the frames that read it are dead once it is sent on.
    WipeDeadStackAfter wipe;
    if (line->find_first_not_of(" \t\r") == std::string_view::npos) continue;
    auto parsed = parse_json_strict(*line);
    input.drop_line();
    if (!parsed) {
      write_line({{"id", nullptr}, {"error", "invalid request: " + parsed.error()}});
      continue;
    }
    json req = std::move(parsed).value();
    // Only a number or a text is echoed back; anything else (a deeply nested value among them)
    // makes the request unreadable.
    const json* given_id = JsonFields(req).find("id");
    if (given_id && !given_id->is_number() && !given_id->is_string()) {
      write_line({{"id", nullptr},
                  {"error", "invalid request: invalid type: " + describe_json(*given_id) +
                                ", expected a number or a string for `id`"}});
      continue;
    }
    json id = given_id ? *given_id : json(nullptr);
    auto call = read_page_call(req);
    if (!call) {
      write_line({{"id", id}, {"error", "invalid request: " + call.error()}});
      continue;
    }
    inflight.add();
    Responder respond = [id, &inflight](Reply r) {
      write_answer(id, r);
      inflight.done();
    };
    route_page_call(calls, std::move(call).value(), std::move(respond));
  }
  if (g_exit_signal != 0) diag::info("[corvantis_bridge] SIG{}: exit requested", sigabbrev_np(g_exit_signal));
  inflight.wait_idle();
  exit_hook(*core.registry, RunEvent::ExitRequested);
  exit_hook(*core.registry, RunEvent::Exit);
  std::fflush(stdout);
  std::_Exit(0);  // worker threads may still be parked in the runtime
}
