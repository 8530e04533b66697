#pragma once
// The node's log lines beside their buffer: cleaning a raw line, the time stamp, the "node-log"
// payload writer, and the batch that takes a chunk's lines into the buffer and to the page.
#include <array>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app_handle.hpp"
#include "core/node_process.hpp"
#include "support/line_reader.hpp"

namespace cnui {

// Payload of "node-log".
struct LogLine {
  std::string timestamp;  // HH:MM:SS.mmm, UTC time of day
  std::string level;      // the node's level in lower case, else "stdout" / "stderr"
  std::string message;
};

// The one writer of "node-log" payloads: appends {"timestamp", "level", "message"} as JSON text, keys
// in that order, byte for byte what the JSON writer gives. The texts must be valid UTF-8.
void append_log_line_json(std::string& out, std::string_view timestamp, std::string_view level,
                          std::string_view message);
std::string log_line_json(const LogLine& line);

// (level, message): strips ANSI escapes, splits off a "HH:MM:SS[.fff] LEVEL" prefix and cuts the
// message to 2,048 bytes on a character boundary (+ " [truncated]").
std::pair<std::string, std::string> sanitise_log_line(std::string_view raw, std::string_view stream);

// The current UTC time of day as HH:MM:SS.mmm.
std::string log_timestamp();
std::string format_time_of_day(std::chrono::system_clock::time_point t);

enum class LogStream { Stdout, Stderr };

// The lines of one chunk on their way to the buffer and the page: each entry is written straight
// into the buffer, and the payloads back to back into one reused text that goes out as one batch of
// events, so a line costs no allocation of its own.
class LogLineBatch {
 public:
  static constexpr std::size_t kLevelCount = 6;  // the node's own levels

  explicit LogLineBatch(LogStream stream) : stream_(stream) {}

  // Starts a chunk: every line of it carries the time at which it was read.
  void start();
  // Cleans the line, writes its entry and its payload. The caller holds the buffer's lock.
  void add(const StreamLine& line, LogBuffer& buffer);
  // Emits the chunk's "node-log" events, in order; call once the buffer's lock is released.
  void emit(const AppHandle& app);

 private:
  LogStream stream_;
  std::string timestamp_, entry_head_;                      // "[" time stamp "] "
  std::array<std::string, kLevelCount + 1> payload_heads_;  // by level, then the stream's: up to the message
  std::string stripped_, cut_;
  std::string payloads_;
  std::vector<std::size_t> payload_ends_;
};

}  // namespace cnui
