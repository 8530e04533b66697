/*
 * Turns raw output lines into buffer entries and JSON payloads. sanitise_view cleans a line into
 * views instead of copies; LogLineBatch::add then writes the result twice, into the room the
 * buffer hands out and onto one growing payload text. A chunk runs in a fixed order: start sets
 * the time stamp and empties the cached payload heads, add runs once per line, and emit passes on
 * what was collected and clears it for the next chunk.
 */
#include "core/log_lines.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

#include "core/events.hpp"
#include "support/strict_json.hpp"
#include "support/text.hpp"
#include "support/utf8.hpp"

namespace cnui {

namespace {

constexpr std::size_t kMaxMessage = 2048;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

constexpr std::array<std::string_view, 6> kLevels = {"ERROR", "DEBUG", "TRACE", "FATAL", "INFO", "WARN"};
// Same order as kLevels: an index found there is read here.
constexpr std::array<std::string_view, 6> kLevelNames = {"error", "debug", "trace", "fatal", "info", "warn"};

// (index into kLevels, message start) when s starts with "HH:MM:SS[.fff] LEVEL".
std::optional<std::pair<std::size_t, std::size_t>> level_prefix(std::string_view s) {
  // Eight characters of time, a blank and a letter at least; this also keeps s[8] below in range.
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
  // The whole word must match, in capitals: "INFORMATION" or "info" is no level, and the line then
  // keeps its time and word in the message.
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
  // Escapes go first, since a colour code ahead of the time would hide the prefix from
  // level_prefix.
  if (may_have_escape && raw.find('\x1b') != std::string_view::npos) s = strip_ansi_into(raw, stripped);
  s = trim_start_unicode(s);
  SanitisedView v{stream, s, kLevelNames.size()};
  if (auto prefix = level_prefix(s)) {
    v.level = kLevelNames[prefix->first];
    v.level_index = prefix->first;
    v.message = trim_start_unicode(s.substr(prefix->second));
  }
  // The limit covers the message alone; the 12-byte suffix comes on top, so up to 2,060 bytes
  // result.
  if (v.message.size() > kMaxMessage) {
    cut.assign(utf8_head(v.message, kMaxMessage));
    cut += " [truncated]";
    v.message = cut;
  }
  return v;
}

}  // namespace

std::pair<std::string, std::string> sanitise_log_line(std::string_view raw, std::string_view stream) {
  std::string stripped, cut;
  auto v = sanitise_view(raw, stream, stripped, cut);
  // Copied because the views may point into the two local strings.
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

std::string format_time_of_day(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto since = t.time_since_epoch();
  // A time before the epoch counts as midnight; negative remainders would give characters below
  // '0'.
  if (since < system_clock::duration::zero()) since = system_clock::duration::zero();
  auto s = duration_cast<seconds>(since).count();
  auto ms = duration_cast<milliseconds>(since).count() % 1000;
  auto two = [](char* at, long long v) {
    at[0] = static_cast<char>('0' + v / 10);
    at[1] = static_cast<char>('0' + v % 10);
  };
  std::string out = "00:00:00.000";
  // 3,725,042 ms, for example, is 3,725 s and 42 ms: "01:02:05.042".
  two(&out[0], (s % 86400) / 3600);
  two(&out[3], (s % 3600) / 60);
  two(&out[6], s % 60);
  out[9] = static_cast<char>('0' + ms / 100);
  two(&out[10], ms % 100);
  return out;
}

std::string log_timestamp() { return format_time_of_day(std::chrono::system_clock::now()); }

static_assert(kLevelNames.size() == LogLineBatch::kLevelCount);

void LogLineBatch::start() {
  timestamp_ = log_timestamp();
  entry_head_ = '[' + timestamp_ + "] ";
  // The heads contain the previous chunk's time stamp.
  for (auto& h : payload_heads_) h.clear();
}

void LogLineBatch::add(const StreamLine& line, LogBuffer& buffer) {
  bool out = stream_ == LogStream::Stdout;
  auto v = sanitise_view(line.text, out ? "stdout" : "stderr", stripped_, cut_, line.may_hold_escape);
  // Must equal the bytes put below, as push reserves exactly this many. On stderr, level "error"
  // and message "boot" take 15 + (5 + 3) + 4 = 27.
  std::size_t size = entry_head_.size() + (out ? 0 : v.level.size() + 3) + v.message.size();
  char* to = buffer.entries.push(size);
  auto put = [&to](std::string_view piece) {
    // An empty view may hold a null pointer, which memcpy must not get even for zero bytes.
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
    // Those three characters are `""}`.
    head.resize(head.size() - 3);  // up to the message: drop its empty text and the closing brace
  }
  payloads_ += head;
  append_valid_json_string(payloads_, v.message);
  payloads_ += '}';
  // Ends are running offsets: payloads of 70 and 80 bytes give 70 and 150.
  payload_ends_.push_back(payloads_.size());
}

void LogLineBatch::emit(const AppHandle& app) {
  static const std::string kEvent = events::kNodeLog;
  if (!payload_ends_.empty()) app.emit_json_batch(kEvent, payloads_, payload_ends_);
  // Reached even when delivery failed, as the call above is noexcept; a chunk is not sent twice.
  payloads_.clear();
  payload_ends_.clear();
}

}  // namespace cnui
