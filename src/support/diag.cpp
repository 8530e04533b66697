#include "support/diag.hpp"

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

namespace cnui::diag {
namespace {

std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}

// Shared so a line being written keeps its sink alive while another thread replaces it.
std::shared_ptr<const Sink>& current_sink() {
  static std::shared_ptr<const Sink> s;
  return s;
}

}  // namespace

void set_sink(Sink sink) {
  auto next = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
  std::lock_guard lock(sink_mutex());
  current_sink() = std::move(next);
}

void write(Level level, std::string_view text) {
  // One call per line, so lines of different threads do not interleave.
  std::string line(text);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::shared_ptr<const Sink> sink;
  {
    std::lock_guard lock(sink_mutex());
    sink = current_sink();
  }
  if (sink) (*sink)(level, text);
}

}  // namespace cnui::diag
