#pragma once
// Runs a command body or routine on the application's runtime from a test thread, and checks
// processes through /proc.
#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>

#include "support/runtime.hpp"

namespace cnui::test {

template <class T>
Task<std::optional<T>> wrap_optional(Task<T> t) {
  co_return co_await std::move(t);
}
inline Task<bool> wrap_void(Task<void> t) {
  co_await std::move(t);
  co_return true;
}

// Awaits the task to its end from a test thread (values need not be default-constructible).
template <class T>
T run_task(Task<T> t) {
  if constexpr (std::is_void_v<T>) {
    asio::co_spawn(Runtime::get().io(), wrap_void(std::move(t)), asio::use_future).get();
  } else {
    return *asio::co_spawn(Runtime::get().io(), wrap_optional(std::move(t)), asio::use_future).get();
  }
}

// A process counts as gone when it no longer exists or is a zombie nobody reaps (pid 1 here
// does not reap orphans).
inline bool process_gone(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  if (!in) return true;
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return true;
  char state = stat[close + 2];
  return state == 'Z' || state == 'X';
}

// Waits (bounded) until the process is gone; the bound is a safety net, not a measurement.
inline bool wait_gone(long pid, std::chrono::seconds limit = std::chrono::seconds(20)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (process_gone(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return process_gone(pid);
}

inline std::optional<std::filesystem::path> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "";
  std::size_t start = 0;
  while (start <= p.size()) {
    auto end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    std::filesystem::path cand = std::filesystem::path(p.substr(start, end - start)) / name;
    if (::access(cand.c_str(), X_OK) == 0) return cand;
    start = end + 1;
  }
  return std::nullopt;
}

inline void write_text(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// An executable shell script.
inline void write_script(const std::filesystem::path& p, const std::string& body) {
  write_text(p, "#!/bin/sh\n" + body);
  std::filesystem::permissions(p, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                      std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                      std::filesystem::perms::others_exec);
}

}  // namespace cnui::test
