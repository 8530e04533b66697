#pragma once
// The state of the one supervised node child, guarded by an asynchronous mutex.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/process.hpp"
#include "support/runtime.hpp"
#include "support/secret.hpp"

namespace cnui {

// The node's log lines, newest kept; a node that runs for weeks must not grow memory without bound.
class LogBuffer {
 public:
  static constexpr std::size_t kMaxEntries = 10'000;
  AsyncMutex mutex;
  std::deque<std::string> entries;  // guarded by `mutex`

  void push(std::string line) {  // caller holds `mutex`
    entries.push_back(std::move(line));
    while (entries.size() > kMaxEntries) entries.pop_front();
  }

  // Appends a copy of `line`; once full, the storage of the entry it pushes out is reused, so a
  // steady stream of lines allocates nothing here. Caller holds `mutex`.
  void push_copy(std::string_view line) {
    if (entries.size() < kMaxEntries) {
      entries.emplace_back(line);
      return;
    }
    std::string reused = std::move(entries.front());
    entries.pop_front();
    reused.assign(line);
    entries.push_back(std::move(reused));
  }
};

struct NodeProcess {
  ChildPtr child;  // none when no node runs; dropping it leaves the process running
  std::shared_ptr<LogBuffer> log_buffer = std::make_shared<LogBuffer>();
  std::optional<SecretString> cached_password;
  bool restart_requested = false;
  std::uint64_t generation = 0;
  std::string self_update_nonce;
};

struct NodeProcessState {
  AsyncMutex mutex;
  NodeProcess process;  // guarded by `mutex`
};

using NodeProcessHandle = std::shared_ptr<NodeProcessState>;

}  // namespace cnui
