// The line reader both children's readers share: where lines end, what a line may hold, its bound,
// and that it lets go of the pipe when its owner stops.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "support/line_reader.hpp"
#include "task_runner.hpp"

namespace {

using cnui::LineReader;
using cnui::test::run_task;

struct Read {
  std::vector<std::string> lines;
  std::vector<bool> may_hold_escape;
};

cnui::Task<Read> read_lines(std::unique_ptr<cnui::Child::Pipe> pipe) {
  Read r;
  LineReader reader(std::move(pipe));
  while (co_await reader.fill()) {
    while (auto line = reader.take_line()) {
      r.lines.emplace_back(line->text);
      r.may_hold_escape.push_back(line->may_hold_escape);
    }
  }
  co_return r;
}

// A pipe whose write end a thread fills with `pieces`, one write each, and then closes.
class Feed {
 public:
  explicit Feed(std::vector<std::string> pieces) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    read_end_ = std::make_unique<cnui::Child::Pipe>(cnui::Runtime::get().executor(), fds[0]);
    writer_ = std::thread([fd = fds[1], pieces = std::move(pieces), this] {
      for (const auto& p : pieces) {
        for (std::size_t at = 0; at < p.size();) {
          ssize_t n = ::write(fd, p.data() + at, p.size() - at);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) {
            write_error_ = errno;
            ::close(fd);
            return;
          }
          at += static_cast<std::size_t>(n);
        }
      }
      ::close(fd);
    });
  }
  ~Feed() {
    if (writer_.joinable()) writer_.join();
  }
  std::unique_ptr<cnui::Child::Pipe> take() { return std::move(read_end_); }
  // The writer's errno when a write failed, after it has finished.
  int finish() {
    writer_.join();
    return write_error_;
  }

 private:
  std::unique_ptr<cnui::Child::Pipe> read_end_;
  std::thread writer_;
  int write_error_ = 0;
};

Read read_all(std::vector<std::string> pieces) {
  Feed feed(std::move(pieces));
  return run_task(read_lines(feed.take()));
}

struct Case {
  std::string name;
  std::vector<std::string> pieces;  // written one after another
  std::vector<std::string> lines;
};

TEST(LineReader, SplitsAtLineFeedsAcrossReadsAndKeepsEveryLine) {
  const std::string big(20'000, 'x');  // spans several 8 KiB reads
  const std::vector<Case> cases = {
      {"plain lines", {"a\nb\n"}, {"a", "b"}},
      {"carriage return before a line feed goes", {"a\r\nb\r\n"}, {"a", "b"}},
      {"a carriage return elsewhere stays", {"a\rb\n"}, {"a\rb"}},
      {"empty lines are lines", {"\n\n"}, {"", ""}},
      {"a last line without a line feed counts", {"a\nlast"}, {"a", "last"}},
      {"a lone carriage return at the end is an empty line", {"\r"}, {""}},
      {"nothing at all is no line", {}, {}},
      {"a line split between writes", {"he", "llo\nwor", "ld\n"}, {"hello", "world"}},
      {"a line longer than a read", {big + "\n", "after\n"}, {big, "after"}},
      {"a long line whose end comes in a later write", {big, big + "\r\n"}, {big + big}},
      {"invalid bytes become replacement characters", {"bad \xff byte\n", "\xc3\n"}, {"bad \ufffd byte", "\ufffd"}},
      {"valid UTF-8 stays as it is", {"caf\xc3\xa9 \xf0\x9f\x98\x80\n"}, {"caf\xc3\xa9 \xf0\x9f\x98\x80"}},
  };
  for (const auto& c : cases) {
    Read r = read_all(c.pieces);
    EXPECT_EQ(r.lines, c.lines) << c.name;
  }
}

TEST(LineReader, ALineThatMayHoldAnEscapeSaysSo) {
  Read r = read_all({"plain\n\x1b[31mred\x1b[0m\ncaf\xc3\xa9 \x1b[1m\n"});
  ASSERT_EQ(r.lines.size(), 3u);
  EXPECT_TRUE(r.may_hold_escape[1]);
  EXPECT_TRUE(r.may_hold_escape[2]);
}

// A child that never ends its line cannot grow the reader's memory without bound: the line is held
// up to the bound, the rest of it up to its line feed is dropped, and the next line is whole.
TEST(LineReader, AnOverlongLineIsCutAtTheBoundAndTheNextLineIsWhole) {
  const std::size_t max = LineReader::kMaxLine;
  std::vector<std::string> pieces(5, std::string(max / 2 + 3, 'z'));  // some 2.5 MiB without a line feed
  pieces.push_back("\nnext\n");
  Read r = read_all(pieces);
  ASSERT_EQ(r.lines.size(), 2u);
  EXPECT_EQ(r.lines[0].size(), max);
  EXPECT_EQ(r.lines[0], std::string(max, 'z'));
  EXPECT_EQ(r.lines[1], "next");

  // The same at the end of the stream, and a carriage return past the bound is not a line's end.
  r = read_all({std::string(max + 10, 'y') + "\r"});
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_EQ(r.lines[0], std::string(max, 'y'));

  // A line of exactly the bound stays whole.
  r = read_all({std::string(max, 'w') + "\r\n"});
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_EQ(r.lines[0], std::string(max, 'w'));
}

cnui::Task<std::size_t> read_one_chunk(std::unique_ptr<cnui::Child::Pipe> pipe) {
  LineReader reader(std::move(pipe));
  co_await reader.fill();
  co_return reader.chunk().size();
}

// An owner that stops early closes the pipe, so a writer never blocks on a pipe nobody drains.
TEST(LineReader, StoppingEarlyClosesThePipe) {
  Feed feed(std::vector<std::string>(64, std::string(1 << 20, 'q')));
  EXPECT_GT(run_task(read_one_chunk(feed.take())), 0u);
  EXPECT_EQ(feed.finish(), EPIPE);
}

}  // namespace
