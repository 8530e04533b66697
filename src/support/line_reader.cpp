#include "support/line_reader.hpp"

#include <array>
#include <utility>
#include <vector>

#include "support/text.hpp"
#include "support/utf8.hpp"

namespace cnui {

struct LineReader::Chunk {
  std::array<char, kChunk> data;
  std::size_t size = 0;
  bool last = false;  // the stream ended (or failed) with this chunk
};

// Reads a pipe in chunks ahead of the line handling: one task reads while another turns the
// previous chunk into lines, so a chatty child's output is taken as fast as the kernel hands it
// over instead of waiting on the handling of each chunk. A few chunks circulate between the two.
class LineReader::ReadAhead {
 public:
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
  // and closes the pipe.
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

LineReader::LineReader(std::unique_ptr<Child::Pipe> pipe)
    : chunks_(std::make_shared<ReadAhead>(Runtime::get().executor())) {
  Runtime::get().start_detached(ReadAhead::run(chunks_, std::move(pipe)));
}

LineReader::~LineReader() { chunks_->close(); }

Task<bool> LineReader::fill() {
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

std::string_view LineReader::chunk() const {
  return chunk_ != nullptr ? std::string_view(chunk_->data.data(), chunk_->size) : std::string_view();
}

std::optional<StreamLine> LineReader::take_line() {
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
      std::size_t room = kMaxLine - line_.size();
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

StreamLine LineReader::finish_line(std::string_view line, bool ascii, bool escape) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (ascii || is_valid_utf8(line)) return {line, escape};
  lossy_ = decode_utf8_lossy(line);
  return {lossy_, true};
}

}  // namespace cnui
