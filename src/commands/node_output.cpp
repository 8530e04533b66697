/*
 * Reads a child's output chunk by chunk, splits it into lines, adds them to a shared log buffer
 * and emits one batch to the application per chunk. When the caller passes a cue watch, lines are
 * also parsed for a restart cue, and a match sets the restart flag in the shared node state. The
 * state lock and the buffer lock are taken in turn, so a task that holds one never waits here for
 * the other. The cue's nonce is compared as plain text; the generator at the end makes 32 hex
 * digits.
 */
#include "commands/node_output.hpp"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <functional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "support/line_reader.hpp"
#include "support/utf8.hpp"

namespace cnui::commands {

namespace {

constexpr std::string_view kCueMarker = "[SELF_UPDATE_RESTART]";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Takes the lock without a round trip through the executor when it is free.
Task<AsyncLock> lock_fast(AsyncMutex& m) {
  AsyncLock l = m.try_lock();
  if (!l.owns()) l = co_await m.lock();
  co_return l;
}

bool holds_cue_marker(std::string_view text) {
  static const std::boyer_moore_horspool_searcher search(kCueMarker.begin(), kCueMarker.end());
  return std::search(text.begin(), text.end(), search) != text.end();
}

}  // namespace

Task<void> pump_log_stream(std::unique_ptr<Child::Pipe> pipe, AppHandle app, std::shared_ptr<LogBuffer> buffer,
                           LogStream stream, std::optional<CueWatch> cue) {
  LineReader reader(std::move(pipe));
  LogLineBatch batch(stream);
  while (co_await reader.fill()) {
    batch.start();
    // One search of the whole chunk spares the cue check of every line inside it.
    std::string_view chunk = reader.chunk();
    bool chunk_has_cue = cue && holds_cue_marker(chunk);
    // The buffer's lock is held across the chunk's lines (one lock per chunk) and let go only for
    // a cue check, which takes the state lock: the two are never held together.
    AsyncLock held;
    while (auto line = reader.take_line()) {
      std::string_view text = line->text;
      // The search above covered the chunk alone. A line whose text lies elsewhere in memory, such
      // as one pieced together from two reads, may hold a marker that neither chunk shows whole,
      // so it is parsed regardless.
      bool inside = text.data() >= chunk.data() && text.data() + text.size() <= chunk.data() + chunk.size();
      if (cue && (chunk_has_cue || !inside) && parse_self_update_cue_with_nonce(text, cue->nonce)) {
        held.release();
        AsyncLock l = co_await cue->state->mutex.lock();
        // Stopping the node raises the generation under this same lock, so a late cue from the
        // output of a stopped child finds a different number and changes nothing.
        if (cue->state->process.generation == cue->generation) cue->state->process.restart_requested = true;
      }
      if (!held.owns()) held = co_await lock_fast(buffer->mutex);
      batch.add(*line, *buffer);
    }
    // Let go before emitting, so that readers of the log do not wait for the event.
    held.release();
    batch.emit(app);
  }
}

// With nonce "ab12", the line "[SELF_UPDATE_RESTART] nonce=ab12 v1.20.3 pid=77" is accepted, with
// or without text before the marker. A fourth token, "v1.20" or "v1.20.3-rc1" makes it fail. An
// empty nonce matches nothing, so a bare "nonce=" cannot pass.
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
    // On the last part find gives npos, and substr then takes all that is left: "1.20.3" yields
    // "1", "20" and "3". An empty part, as in "1..3" or "1.20.", is refused.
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

std::string make_self_update_nonce() {
  std::array<unsigned char, 16> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    // A call may be interrupted or return fewer bytes than asked, so the loop continues from what
    // it already has.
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
  // The padding to two digits keeps the length at 32: the byte 10 gives "0a".
  for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

}  // namespace cnui::commands
