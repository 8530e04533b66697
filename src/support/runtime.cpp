#include "support/runtime.hpp"
#include "support/diag.hpp"
#include "support/secret.hpp"

#include <csignal>
#include <exception>
#include <thread>

namespace cnui {

Runtime& Runtime::get() {
  // Leaked on purpose: tasks may still run while static destructors do at process end.
  static Runtime* rt = new Runtime();
  return *rt;
}

Runtime::Runtime()
    : guard_(asio::make_work_guard(io_)), blocking_(std::max(4u, std::thread::hardware_concurrency() * 2)) {
  // A child that closes its end of a pipe must not end this process.
  std::signal(SIGPIPE, SIG_IGN);
  unsigned n = std::max(2u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < n; ++i) {
    workers_.emplace_back([this] {
      // One handler at a time, so that the stack a secret's handler leaves is wiped before the
      // worker waits.
      while (io_.run_one() != 0) wipe_dead_stack_if_marked();
    });
    workers_.back().detach();
  }
}

Runtime::~Runtime() = default;

void Runtime::start_detached(Task<void> task) {
  asio::co_spawn(io_, std::move(task), [](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      diag::error(diag::kApp, "background task failed: {}", ex.what());
    } catch (...) {
      diag::error(diag::kApp, "background task failed");
    }
  });
}

Task<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

AsyncLock& AsyncLock::operator=(AsyncLock&& o) noexcept {
  if (this != &o) {
    release();
    m_ = o.m_;
    o.m_ = nullptr;
  }
  return *this;
}

void AsyncLock::release() {
  if (m_) {
    m_->unlock();
    m_ = nullptr;
  }
}

AsyncMutex::AsyncMutex() : token_(Runtime::get().executor(), 1) { token_.try_send(boost::system::error_code{}); }

Task<AsyncLock> AsyncMutex::lock() {
  co_await token_.async_receive(asio::use_awaitable);
  co_return AsyncLock(this);
}

AsyncLock AsyncMutex::try_lock() {
  bool got = token_.try_receive([](boost::system::error_code) {});
  return got ? AsyncLock(this) : AsyncLock();
}

void AsyncMutex::unlock() { token_.try_send(boost::system::error_code{}); }

}  // namespace cnui
