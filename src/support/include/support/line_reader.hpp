#pragma once
// A child's output stream as lines: read ahead of their handling in 8 KiB chunks, and bounded, so
// no output a child writes can grow our memory without limit.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/process.hpp"
#include "support/runtime.hpp"

namespace cnui {

// A line as read: valid UTF-8 (invalid sequences become U+FFFD rather than ending the stream), and
// whether it may hold an ESC (false only when it is known to hold none, which spares a search).
struct StreamLine {
  std::string_view text;
  bool may_hold_escape;
};

// Splits a stream into lines, chunk by chunk. A line feed ends a line (a carriage return before it
// goes too); a last line without one still counts; a read error counts as the end. A line is held
// whole up to kMaxLine bytes; bytes past that, up to its line feed, are dropped.
//
//   LineReader lines(std::move(pipe));
//   while (co_await lines.fill())
//     while (auto line = lines.take_line()) use(line->text);
class LineReader {
 public:
  static constexpr std::size_t kMaxLine = 1 << 20;
  static constexpr std::size_t kChunk = 8192;

  // Starts reading the pipe at once, on a task of its own that stays a few chunks ahead.
  explicit LineReader(std::unique_ptr<Child::Pipe> pipe);
  // Stops the reading task, which then closes the pipe: a child is never left writing into a pipe
  // that nobody drains.
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Takes the next chunk; false once the stream has ended and every line has been taken.
  Task<bool> fill();

  // What the last fill took, whole: lines that lie inside it are views into it.
  std::string_view chunk() const;

  // The next whole line of what has been read, if any; after the end, the unfinished last line.
  // The view stays valid until the next call of take_line or fill.
  std::optional<StreamLine> take_line();

 private:
  class ReadAhead;
  struct Chunk;
  StreamLine finish_line(std::string_view line, bool ascii, bool escape);

  std::shared_ptr<ReadAhead> chunks_;
  Chunk* chunk_ = nullptr;
  std::string_view pending_;
  std::string line_;   // a line that spans reads, up to kMaxLine bytes of it
  std::string lossy_;  // a line that needed replacements
  bool held_ = false;  // line_ was handed out and is cleared on the next call
  bool overlong_ = false;
  bool ended_ = false;
};

}  // namespace cnui
