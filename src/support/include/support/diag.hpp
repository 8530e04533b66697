#pragma once
// The application's one path for diagnostics. Each line goes to standard error at once and, after
// start-up has plugged in a sink, to the log file with its level. Texts are written as given.
#include <fmt/format.h>

#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

namespace cnui::diag {

enum class Level { debug, info, warn, error };

// Receives every line after standard error has. Called on any thread; must not call back here.
using Sink = std::function<void(Level, std::string_view)>;

// Replaces the sink; an empty one leaves standard error alone.
void set_sink(Sink sink);

void write(Level level, std::string_view text);

// A bracketed tag written before a line's text.
struct Tag {
  std::string_view text;
};
// The application's own tag, for diagnostics that belong to no one command.
inline constexpr Tag kApp{"[corvantis-node-ui] "};

template <class... Args>
void write(Level level, Tag tag, fmt::format_string<Args...> f, Args&&... args) {
  std::string line(tag.text);
  fmt::format_to(std::back_inserter(line), f, std::forward<Args>(args)...);
  write(level, line);
}

template <class... Args>
void debug(fmt::format_string<Args...> f, Args&&... args) {
  write(Level::debug, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void debug(Tag tag, fmt::format_string<Args...> f, Args&&... args) {
  write(Level::debug, tag, f, std::forward<Args>(args)...);
}
template <class... Args>
void info(fmt::format_string<Args...> f, Args&&... args) {
  write(Level::info, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void info(Tag tag, fmt::format_string<Args...> f, Args&&... args) {
  write(Level::info, tag, f, std::forward<Args>(args)...);
}
template <class... Args>
void warn(fmt::format_string<Args...> f, Args&&... args) {
  write(Level::warn, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void warn(Tag tag, fmt::format_string<Args...> f, Args&&... args) {
  write(Level::warn, tag, f, std::forward<Args>(args)...);
}
template <class... Args>
void error(fmt::format_string<Args...> f, Args&&... args) {
  write(Level::error, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void error(Tag tag, fmt::format_string<Args...> f, Args&&... args) {
  write(Level::error, tag, f, std::forward<Args>(args)...);
}

}  // namespace cnui::diag
