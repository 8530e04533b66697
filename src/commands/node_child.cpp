#include "commands/node_child.hpp"

#include <signal.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "commands/cli_command_builder.hpp"
#include "commands/locators.hpp"
#include "commands/node_lock.hpp"
#include "core/events.hpp"
#include "support/diag.hpp"
#include "support/files.hpp"
#include "support/text.hpp"
#include "support/utf8.hpp"

namespace cnui::commands {

namespace {

constexpr std::size_t kReadChunk = 8192;
constexpr std::size_t kMaxMessage = 2048;
// A line is held whole up to this size; bytes past it (up to the line feed) are dropped so a child
// that never ends its line cannot grow our memory without bound.
constexpr std::size_t kMaxHeldLine = 1 << 20;
constexpr std::string_view kCueMarker = "[SELF_UPDATE_RESTART]";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

constexpr std::array<std::string_view, 6> kLevels = {"ERROR", "DEBUG", "TRACE", "FATAL", "INFO", "WARN"};
constexpr std::array<std::string_view, 6> kLevelNames = {"error", "debug", "trace", "fatal", "info", "warn"};

// (index into kLevels, message start) when s starts with "HH:MM:SS[.fff] LEVEL".
std::optional<std::pair<std::size_t, std::size_t>> level_prefix(std::string_view s) {
  if (s.size() < 10) return std::nullopt;
  if (!(is_digit(s[0]) && is_digit(s[1]) && s[2] == ':' && is_digit(s[3]) && is_digit(s[4]) && s[5] == ':' &&
        is_digit(s[6]) && is_digit(s[7])))
    return std::nullopt;
  std::size_t p = 8;
  if (s[p] == '.') {
    ++p;
    while (p < s.size() && is_digit(s[p])) ++p;
    if (p >= s.size()) return std::nullopt;
  }
  std::size_t blanks = p;
  while (p < s.size() && is_blank(s[p])) ++p;
  if (p == blanks || p >= s.size()) return std::nullopt;
  std::size_t w = p;
  while (p < s.size() && is_alpha(s[p])) ++p;
  std::string_view word = s.substr(w, p - w);
  auto known = std::find(kLevels.begin(), kLevels.end(), word);
  if (known == kLevels.end()) return std::nullopt;
  while (p < s.size() && is_blank(s[p])) ++p;
  return std::make_pair(static_cast<std::size_t>(known - kLevels.begin()), p);
}

// A cleaned line as views: into the raw line, or into the caller's scratch texts when escapes were
// removed or the message was cut.
struct SanitisedView {
  std::string_view level;
  std::string_view message;
  std::size_t level_index;  // into kLevelNames, or kLevelNames.size() for the stream's name
};

// `may_have_escape` false tells that the line holds no ESC, which spares the search for one.
SanitisedView sanitise_view(std::string_view raw, std::string_view stream, std::string& stripped, std::string& cut,
                            bool may_have_escape = true) {
  std::string_view s = raw;
  if (may_have_escape && raw.find('\x1b') != std::string_view::npos) s = strip_ansi_into(raw, stripped);
  s = trim_start_unicode(s);
  SanitisedView v{stream, s, kLevelNames.size()};
  if (auto prefix = level_prefix(s)) {
    v.level = kLevelNames[prefix->first];
    v.level_index = prefix->first;
    v.message = trim_start_unicode(s.substr(prefix->second));
  }
  if (v.message.size() > kMaxMessage) {
    cut.assign(utf8_head(v.message, kMaxMessage));
    cut += " [truncated]";
    v.message = cut;
  }
  return v;
}

// Takes the lock without a round trip through the executor when it is free.
Task<AsyncLock> lock_fast(AsyncMutex& m) {
  AsyncLock l = m.try_lock();
  if (!l.owns()) l = co_await m.lock();
  co_return l;
}

Task<void> stdin_seeder(std::unique_ptr<Child::Pipe> pipe, SecretString pass) {
  auto r = co_await write_password_to_stdin(std::move(pipe), std::move(pass));
  if (!r) diag::error(diag::kApp, "failed to seed wallet passphrase via stdin: {}", r.error());
}

// Reads a pipe in 8 KiB chunks ahead of the line handling: one task reads while another turns the
// previous chunk into lines, so a chatty child's output is taken as fast as the kernel hands it
// over instead of waiting on the handling of each chunk. A few chunks circulate between the two.
class ReadAhead {
 public:
  struct Chunk {
    std::array<char, kReadChunk> data;
    std::size_t size = 0;
    bool last = false;  // the stream ended (or failed) with this chunk
  };

  explicit ReadAhead(const asio::any_io_executor& ex) : full_(ex, kChunks), free_(ex, kChunks) {
    for (auto& c : chunks_) free_.try_send(boost::system::error_code{}, &c);
    spent_.reserve(kBatch);
  }

  // Reads the pipe to its end; closes it before handing over the last chunk.
  static Task<void> run(std::shared_ptr<ReadAhead> self, std::unique_ptr<Child::Pipe> pipe) {
    boost::system::error_code ec;
    pipe->non_blocking(true, ec);
    widen_pipe(*pipe);
    for (;;) {
      Chunk* c = co_await take(self->free_);
      if (c == nullptr) co_return;  // the line task has gone: the pipe closes with us
      c->size = 0;
      c->last = false;
      for (;;) {
        // Read straight away while the pipe has data; go through the reactor only when it is empty.
        ec = {};
        c->size = pipe->read_some(asio::buffer(c->data), ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
          ec = {};
          co_await pipe->async_wait(Child::Pipe::wait_read, asio::redirect_error(asio::use_awaitable, ec));
          if (!ec) continue;
        }
        break;
      }
      c->last = static_cast<bool>(ec);
      if (c->last) pipe.reset();
      // Never waits: the channel holds as many chunks as there are.
      self->full_.try_send(boost::system::error_code{}, c);
      if (c->last) co_return;
    }
  }

  // The next chunk read, or none once the exchange was closed. Before waiting for one, hands back
  // the chunks set aside.
  Task<Chunk*> next() {
    if (Chunk* got = try_take(full_)) co_return got;
    flush_spent();
    co_return co_await take(full_);
  }

  // Hands a chunk back to the reading task, a batch at a time: while the reader is ahead it waits
  // for free chunks, and waking it costs a thread switch, so it is woken once per batch.
  void give_back(Chunk* c) {
    spent_.push_back(c);
    if (spent_.size() >= kBatch) flush_spent();
  }

  // Ends the exchange from the line task's side: a reading task that waits for a free chunk stops
  // and closes the pipe, so a child is never left writing into a pipe that nobody drains.
  void close() {
    full_.close();
    free_.close();
    free_.cancel();
  }

 private:
  static constexpr std::size_t kChunks = 32;
  static constexpr std::size_t kBatch = 8;
  using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code, Chunk*)>;

  void flush_spent() {
    for (Chunk* c : spent_) free_.try_send(boost::system::error_code{}, c);
    spent_.clear();
  }

  // A chunk waiting in the channel, or none.
  static Chunk* try_take(Channel& ch) {
    Chunk* got = nullptr;
    ch.try_receive([&got](boost::system::error_code, Chunk* c) { got = c; });
    return got;
  }

  // A chunk from the channel, waiting for one; none once it is closed.
  static Task<Chunk*> take(Channel& ch) {
    if (Chunk* got = try_take(ch)) co_return got;
    boost::system::error_code ec;
    Chunk* got = co_await ch.async_receive(asio::redirect_error(asio::use_awaitable, ec));
    co_return ec ? nullptr : got;
  }

  std::array<Chunk, kChunks> chunks_;
  Channel full_, free_;
  std::vector<Chunk*> spent_;  // handed back, not yet sent: only the line task touches it
};

// A line as read: valid UTF-8, and whether it may hold an ESC (false only when known to hold none).
struct Line {
  std::string_view text;
  bool escape;
};

// Splits a stream into lines, chunk by chunk. A line feed ends a line (a carriage return before it
// goes too); a last line without one still counts; a read error counts as the end.
class LineReader {
 public:
  explicit LineReader(std::shared_ptr<ReadAhead> chunks) : chunks_(std::move(chunks)) {}
  ~LineReader() { chunks_->close(); }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Takes the next chunk; false once the stream has ended and every line has been taken.
  Task<bool> fill() {
    if (ended_) co_return false;
    if (chunk_ != nullptr) chunks_->give_back(std::exchange(chunk_, nullptr));
    chunk_ = co_await chunks_->next();
    if (chunk_ == nullptr) {
      ended_ = true;
      co_return false;
    }
    pending_ = std::string_view(chunk_->data.data(), chunk_->size);
    if (chunk_->last) ended_ = true;
    co_return true;
  }

  // What the last fill took, whole: lines that lie inside it are views into it.
  std::string_view chunk() const {
    return chunk_ != nullptr ? std::string_view(chunk_->data.data(), chunk_->size) : std::string_view();
  }

  // The next whole line of what has been read, if any; after the end, the unfinished last line.
  // The line is valid UTF-8 and stays valid until the next call or read.
  std::optional<Line> take_line() {
    if (held_) {
      line_.clear();
      overlong_ = false;
      held_ = false;
    }
    while (!pending_.empty()) {
      LineScan scan = scan_line(pending_);
      bool found = scan.end < pending_.size();
      if (found && line_.empty() && !overlong_) {
        // The whole line lies in what was read: no copy, and the scan has told what it holds.
        std::string_view line = pending_.substr(0, scan.end);
        pending_.remove_prefix(scan.end + 1);
        return finish_line(line, scan.ascii, scan.escape);
      }
      std::size_t nl = found ? scan.end : std::string_view::npos;
      std::string_view part = pending_.substr(0, nl);
      if (!overlong_) {
        std::size_t room = kMaxHeldLine - line_.size();
        line_.append(part.substr(0, room));
        if (part.size() > room) overlong_ = true;
      }
      if (nl == std::string_view::npos) {
        pending_ = {};
        break;
      }
      pending_.remove_prefix(nl + 1);
      held_ = true;
      return finish_line(line_, false, true);
    }
    if (ended_ && (!line_.empty() || overlong_)) {
      held_ = true;
      return finish_line(line_, false, true);
    }
    return std::nullopt;
  }

 private:
  // Invalid sequences become U+FFFD rather than ending the stream.
  Line finish_line(std::string_view line, bool ascii, bool escape) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (ascii || is_valid_utf8(line)) return {line, escape};
    lossy_ = decode_utf8_lossy(line);
    return {lossy_, true};
  }

  std::shared_ptr<ReadAhead> chunks_;
  ReadAhead::Chunk* chunk_ = nullptr;
  std::string_view pending_;
  std::string line_;   // a line that spans reads
  std::string lossy_;  // a line that needed replacements
  bool held_ = false;  // line_ was handed out and is cleared on the next call
  bool overlong_ = false;
  bool ended_ = false;
};

// The lines of one chunk on their way to the buffer and the page: each entry is written straight
// into the buffer, and the payloads into one reused text, so a line costs no allocation of its own.
class LineBatch {
 public:
  explicit LineBatch(LogStream stream) : stream_(stream) {}

  // Every line of a chunk carries the time at which the chunk was read.
  void start() {
    timestamp_ = log_timestamp();
    entry_head_ = '[' + timestamp_ + "] ";
    for (auto& h : payload_heads_) h.clear();
  }

  // Caller holds the buffer's lock.
  void add(const Line& line, LogBuffer& buffer) {
    bool out = stream_ == LogStream::Stdout;
    auto v = sanitise_view(line.text, out ? "stdout" : "stderr", stripped_, cut_, line.escape);
    std::size_t size = entry_head_.size() + (out ? 0 : v.level.size() + 3) + v.message.size();
    char* to = buffer.entries.push(size);
    auto put = [&to](std::string_view piece) {
      if (piece.empty()) return;
      std::memcpy(to, piece.data(), piece.size());
      to += piece.size();
    };
    put(entry_head_);
    if (!out) {
      put("[");
      put(v.level);
      put("] ");
    }
    put(v.message);
    // The payload's time stamp and level are the same for many lines of a chunk: written once.
    std::string& head = payload_heads_[v.level_index];
    if (head.empty()) {
      append_log_line_json(head, timestamp_, v.level, {});
      head.resize(head.size() - 3);  // up to the message: drop its empty text and the closing brace
    }
    payloads_ += head;
    append_valid_json_string(payloads_, v.message);
    payloads_ += '}';
    payload_ends_.push_back(payloads_.size());
  }

  // Emits the chunk's events, in order; call once the buffer's lock is released.
  void emit(const AppHandle& app) {
    static const std::string kEvent = events::kNodeLog;
    std::size_t begin = 0;
    for (std::size_t end : payload_ends_) {
      app.emit_json(kEvent, std::string_view(payloads_).substr(begin, end - begin));
      begin = end;
    }
    payloads_.clear();
    payload_ends_.clear();
  }

 private:
  LogStream stream_;
  std::string timestamp_, entry_head_;                             // "[" time stamp "] "
  std::array<std::string, kLevelNames.size() + 1> payload_heads_;  // by level, up to the message
  std::string stripped_, cut_;
  std::string payloads_;
  std::vector<std::size_t> payload_ends_;
};

// What the standard-output reader watches for: the restart cue of its own spawn.
struct CueWatch {
  std::string nonce;
  NodeProcessHandle state;
  std::uint64_t generation;
};

bool holds_cue_marker(std::string_view text) {
  static const std::boyer_moore_horspool_searcher search(kCueMarker.begin(), kCueMarker.end());
  return std::search(text.begin(), text.end(), search) != text.end();
}

Task<void> read_log_stream(std::unique_ptr<Child::Pipe> pipe, const AppHandle& app, LogBuffer& buffer, LogStream stream,
                           const CueWatch* cue) {
  auto chunks = std::make_shared<ReadAhead>(co_await asio::this_coro::executor);
  Runtime::get().start_detached(ReadAhead::run(chunks, std::move(pipe)));
  LineReader reader(chunks);
  LineBatch batch(stream);
  while (co_await reader.fill()) {
    batch.start();
    // One search of the whole chunk spares the cue check of every line inside it.
    std::string_view chunk = reader.chunk();
    bool chunk_has_cue = cue != nullptr && holds_cue_marker(chunk);
    // The buffer's lock is held across the chunk's lines (one lock per chunk) and let go only for
    // a cue check, which takes the state lock: the two are never held together.
    AsyncLock held;
    while (auto line = reader.take_line()) {
      std::string_view text = line->text;
      bool inside = text.data() >= chunk.data() && text.data() + text.size() <= chunk.data() + chunk.size();
      if (cue != nullptr && (chunk_has_cue || !inside) && parse_self_update_cue_with_nonce(text, cue->nonce)) {
        held.release();
        AsyncLock l = co_await cue->state->mutex.lock();
        if (cue->state->process.generation == cue->generation) cue->state->process.restart_requested = true;
      }
      if (!held.owns()) held = co_await lock_fast(buffer.mutex);
      batch.add(*line, buffer);
    }
    held.release();
    batch.emit(app);
  }
}

Task<void> handle_node_eof(AppHandle app, NodeProcessHandle state, std::uint64_t generation);

// build_node_command on the blocking pool (it may run npm to find the package).
Task<Result<SpawnOptions>> build_start_command_off_thread(AppHandle app) {
  const std::vector<std::string> args = {"start"};
  auto build = [&app, &args] { return build_node_command(app, args); };
  co_return co_await run_blocking(build);
}

Task<void> stdout_reader(std::unique_ptr<Child::Pipe> pipe, AppHandle app, std::string nonce, NodeProcessHandle state,
                         std::shared_ptr<LogBuffer> buffer, std::uint64_t generation) {
  CueWatch cue{std::move(nonce), state, generation};
  co_await read_log_stream(std::move(pipe), app, *buffer, LogStream::Stdout, &cue);
  co_await handle_node_eof(std::move(app), std::move(state), generation);
}

Task<void> handle_node_eof(AppHandle app, NodeProcessHandle state, std::uint64_t generation) {
  AsyncLock lock = co_await state->mutex.lock();
  NodeProcess& p = state->process;
  if (p.generation != generation) co_return;
  bool restart = p.restart_requested;
  std::optional<std::uint32_t> pid;
  if (p.child) {
    if (p.child->pid() > 0) pid = static_cast<std::uint32_t>(p.child->pid());
    p.child.reset();  // no signal; the process module collects it when it ends
  }
  p.restart_requested = false;
  cleanup_lock_if_ours(pid);
  if (!restart) co_return;
  if (p.cached_password) {
    SecretString clone = *p.cached_password;
    auto r = co_await spawn_node_into_state(app, state, std::move(clone), true);
    if (r) {
      std::string shown = *r ? fmt::format("Some({})", **r) : std::string("None");
      diag::info(diag::kApp, "auto-respawned after self-update: pid={}", shown);
    } else {
      diag::error(diag::kApp, "auto-respawn after self-update failed: {}", r.error());
      app.emit(events::kSelfUpdateRestartFailed, {{"reason", "spawn-failed"}, {"message", r.error()}});
    }
  } else {
    diag::warn(diag::kApp, "auto-respawn blocked: wallet locked, no cached password");
    app.emit(events::kSelfUpdateRestartFailed,
             {{"reason", "wallet-locked"},
              {"message", "Auto-restart blocked: wallet locked. Click Start to unlock and resume."}});
  }
}

}  // namespace

std::pair<std::string, std::string> sanitise_log_line(std::string_view raw, std::string_view stream) {
  std::string stripped, cut;
  auto v = sanitise_view(raw, stream, stripped, cut);
  return {std::string(v.level), std::string(v.message)};
}

void append_log_line_json(std::string& out, std::string_view timestamp, std::string_view level,
                          std::string_view message) {
  using namespace std::string_view_literals;
  out += R"({"timestamp":)"sv;
  append_valid_json_string(out, timestamp);
  out += R"(,"level":)"sv;
  append_valid_json_string(out, level);
  out += R"(,"message":)"sv;
  append_valid_json_string(out, message);
  out += '}';
}

std::string log_line_json(const LogLine& line) {
  std::string out;
  append_log_line_json(out, line.timestamp, line.level, line.message);
  return out;
}

bool parse_self_update_cue_with_nonce(std::string_view line, std::string_view nonce) {
  if (nonce.empty()) return false;
  auto at = line.find(kCueMarker);
  if (at == std::string_view::npos) return false;
  std::string_view rest = trim_end_unicode(trim_start_unicode(line.substr(at + kCueMarker.size())));
  std::vector<std::string_view> tokens;
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && is_ascii_space(rest[i])) ++i;
    std::size_t start = i;
    while (i < rest.size() && !is_ascii_space(rest[i])) ++i;
    if (i > start) tokens.push_back(rest.substr(start, i - start));
  }
  if (tokens.size() != 3) return false;
  if (tokens[0] != std::string("nonce=") + std::string(nonce)) return false;
  std::string_view v = tokens[1];
  if (v.empty() || v[0] != 'v') return false;
  v.remove_prefix(1);
  int parts = 0;
  for (;;) {
    auto dot = v.find('.');
    std::string_view part = v.substr(0, dot);
    if (part.empty()) return false;
    for (char c : part)
      if (!is_digit(c)) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    v.remove_prefix(dot + 1);
  }
  if (parts != 3) return false;
  std::string_view pid = tokens[2];
  if (pid.substr(0, 4) != "pid=" || pid.size() == 4) return false;
  for (char c : pid.substr(4))
    if (!is_digit(c)) return false;
  return true;
}

std::string format_time_of_day(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto since = t.time_since_epoch();
  if (since < system_clock::duration::zero()) since = system_clock::duration::zero();
  auto s = duration_cast<seconds>(since).count();
  auto ms = duration_cast<milliseconds>(since).count() % 1000;
  auto two = [](char* at, long long v) {
    at[0] = static_cast<char>('0' + v / 10);
    at[1] = static_cast<char>('0' + v % 10);
  };
  std::string out = "00:00:00.000";
  two(&out[0], (s % 86400) / 3600);
  two(&out[3], (s % 3600) / 60);
  two(&out[6], s % 60);
  out[9] = static_cast<char>('0' + ms / 100);
  two(&out[10], ms % 100);
  return out;
}

std::string log_timestamp() { return format_time_of_day(std::chrono::system_clock::now()); }

std::string make_self_update_nonce() {
  std::array<unsigned char, 16> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got < bytes.size()) {
    // No secure source: time mixed with a multiplicative hash, plus our pid.
    using namespace std::chrono;
    auto ns = system_clock::now().time_since_epoch();
    std::uint64_t t = ns.count() > 0 ? static_cast<std::uint64_t>(duration_cast<nanoseconds>(ns).count()) : 0;
    std::uint64_t a = t * 0x9E3779B97F4A7C15ULL + static_cast<std::uint64_t>(::getpid());
    std::uint64_t b = (a ^ (a >> 29)) * 0x9E3779B97F4A7C15ULL + static_cast<std::uint64_t>(::getpid());
    for (int k = 0; k < 8; ++k) {
      bytes[k] = static_cast<unsigned char>(a >> (8 * k));
      bytes[8 + k] = static_cast<unsigned char>(b >> (8 * k));
    }
  }
  std::string out;
  out.reserve(32);
  for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

Task<Status> write_password_to_stdin(std::unique_ptr<Child::Pipe> stdin_pipe, SecretString pass) {
  co_return co_await write_secret_line(std::move(stdin_pipe), std::move(pass));
}

Task<void> pump_log_stream(std::unique_ptr<Child::Pipe> pipe, AppHandle app, std::shared_ptr<LogBuffer> buffer,
                           LogStream stream) {
  co_await read_log_stream(std::move(pipe), app, *buffer, stream, nullptr);
}

Task<Result<std::optional<std::uint32_t>>> spawn_node_into_state(AppHandle app, NodeProcessHandle state,
                                                                 SecretString pass, bool is_self_update_restart) {
  std::string nonce = make_self_update_nonce();

  // The package search may run npm: keep it off the runtime's workers.
  auto build = co_await build_start_command_off_thread(app);
  if (!build) co_return build.take_error();
  SpawnOptions opts = std::move(build).value();
  opts.env_set["CORVANTIS_PASSPHRASE_FROM_STDIN"] = "true";
  opts.env_set["CORVANTIS_LAUNCH_SOURCE"] = "ui";
  opts.env_set["CORVANTIS_SELF_UPDATE_NONCE"] = nonce;
  opts.env_set["NODE_ENV"] = "production";
  opts.in = opts.out = opts.err = Stdio::Pipe;

  const std::filesystem::path& data_dir = app.paths().data_dir;
  if (!data_dir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(data_dir, ec);
    if (ec) {
      diag::warn("[start_node] could not create app_data_dir {}: {} -- node will fall back to moduleDir-relative path",
                 quote_for_diagnostic(path_text_lossy(data_dir)), ec.message());
    } else {
      opts.env_set["AGENT_BRAIN_PATH"] = (data_dir / "agent-brain.json").string();
    }
  }
  opts.new_process_group = true;

  auto spawned = spawn(opts);
  if (!spawned) co_return err("Failed to spawn node process: " + spawned.error());
  ChildPtr child = std::move(spawned).value();
  auto in = child->take_stdin();
  if (!in) co_return err("child stdin handle not piped");  // dropping `child` leaves it running, collected later

  Runtime::get().start_detached(stdin_seeder(std::move(in), pass));
  pass.wipe();

  std::optional<std::uint32_t> pid;
  if (child->pid() > 0) pid = static_cast<std::uint32_t>(child->pid());
  auto out = child->take_stdout();
  auto errp = child->take_stderr();

  NodeProcess& p = state->process;
  p.child = std::move(child);  // a child still held would be released without a signal
  p.restart_requested = false;
  p.generation += 1;
  p.self_update_nonce = nonce;
  std::uint64_t generation = p.generation;
  auto buffer = p.log_buffer;

  if (is_self_update_restart) app.emit(events::kSelfUpdateRestarted, {{"pid", json_or_null(pid)}});
  if (out && errp) {
    Runtime::get().start_detached(stdout_reader(std::move(out), app, nonce, state, buffer, generation));
    Runtime::get().start_detached(pump_log_stream(std::move(errp), app, buffer, LogStream::Stderr));
  }
  co_return pid;
}

}  // namespace cnui::commands
