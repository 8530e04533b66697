#pragma once
// Reads another process's writable memory: how often a secret still lies anywhere in it, in live
// and in freed heap blocks alike.
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace cnui::test {

// How often `needle` occurs in the readable memory of process `pid` (its main thread's stack left
// out when `with_stack` is false).
inline int occurrences_in_memory(pid_t pid, const std::string& needle, bool with_stack = true) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  int mem = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (mem < 0) return -1;
  int hits = 0;
  std::string line;
  std::vector<char> chunk(1 << 20);
  while (std::getline(maps, line)) {
    std::istringstream in(line);
    std::string range, perms;
    in >> range >> perms;
    // A secret made at run time lies only in memory the process can write; the mapped program and
    // libraries are most of what is readable, and reading them made a scan take seconds.
    if (perms.size() < 2 || perms[0] != 'r' || perms[1] != 'w') continue;
    if (!with_stack && line.ends_with("[stack]")) continue;
    std::uint64_t lo = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
    std::uint64_t hi = std::stoull(range.substr(range.find('-') + 1), nullptr, 16);
    std::string region;
    for (std::uint64_t at = lo; at < hi;) {
      ssize_t n = ::pread(mem, chunk.data(), std::min<std::uint64_t>(chunk.size(), hi - at), static_cast<off_t>(at));
      if (n <= 0) break;
      region.append(chunk.data(), static_cast<std::size_t>(n));
      at += static_cast<std::uint64_t>(n);
    }
    for (std::size_t p = region.find(needle); p != std::string::npos; p = region.find(needle, p + 1)) ++hits;
  }
  ::close(mem);
  return hits;
}

// Copies of `secret` in the memory of process `pid`, freed ones included. A freed heap block's
// first bytes are taken by the allocator's own links, so a copy at the start of a block is found by
// what follows them: the secret needs more than that many characters.
inline int copies_in_memory(pid_t pid, const std::string& secret, bool with_stack = true) {
  constexpr std::size_t kAllocatorLinks = 32;
  if (secret.size() < kAllocatorLinks + 24) return -1;
  return occurrences_in_memory(pid, secret.substr(kAllocatorLinks), with_stack);
}

}  // namespace cnui::test
