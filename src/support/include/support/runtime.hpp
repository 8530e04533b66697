#pragma once
// The asynchronous runtime: worker threads running C++20 coroutines, a separate pool for blocking
// work, an asynchronous mutex and time-outs as races against a timer.
#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include "support/secret.hpp"

namespace cnui {

namespace asio = boost::asio;
template <class T>
using Task = asio::awaitable<T>;

class Runtime {
 public:
  // Created on first use, lives until the process ends.
  static Runtime& get();

  asio::io_context& io() { return io_; }
  asio::any_io_executor executor() { return io_.get_executor(); }
  asio::thread_pool& blocking() { return blocking_; }

  // Starts a detached task; an exception escaping it is reported on standard error.
  // Pass state as coroutine parameters: a lambda coroutine's captures die with the lambda object.
  void start_detached(Task<void> task);

 private:
  Runtime();
  ~Runtime();
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  asio::thread_pool blocking_;
  std::vector<std::thread> workers_;
};

namespace detail {
template <class R>
Task<R> unwrap_blocking(asio::awaitable<std::optional<R>> op) {
  co_return std::move(*(co_await std::move(op)));
}
template <class R, class F>
auto spawn_blocking(F fn) {
  // The pool's result travels in an optional: co_spawn wants a default-constructible result.
  return unwrap_blocking<R>(asio::co_spawn(
      Runtime::get().blocking().get_executor(),
      [fn]() mutable -> Task<std::optional<R>> {
        std::optional<R> r(fn());
        wipe_dead_stack_if_marked();  // what `fn` called may have held a secret
        co_return std::move(r);
      },
      asio::use_awaitable));
}
}  // namespace detail

// Runs a blocking function on the blocking pool and resumes the caller on its own executor.
//
// g++ 12 destroys a temporary created inside a co_await expression twice. So `fn` is either a
// named function object that outlives the await (taken by reference; only a pointer crosses), or
// a temporary that owns nothing (references, pointers, no captures). A temporary closure that owns
// a string or a shared pointer does not compile: name it first.
template <class F>
auto run_blocking(F& fn) -> Task<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  F* p = &fn;
  return detail::spawn_blocking<R>([p] { return (*p)(); });
}

template <class F>
requires(!std::is_lvalue_reference_v<F> &&
         std::is_trivially_destructible_v<std::remove_cvref_t<F>>) auto run_blocking(F&& fn)
    -> Task<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  return detail::spawn_blocking<R>(std::remove_cvref_t<F>(fn));
}

// Awaits `work` for at most `limit`; none when the timer wins (the work is then cancelled).
// The runtime's own primitive, under run()'s deadline and stop()'s waits: what a command sees of
// a time-out is an error of kind TimedOut, never an empty optional.
template <class T>
Task<std::optional<T>> with_timeout(Task<T> work, std::chrono::steady_clock::duration limit) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto r = co_await (std::move(work) || timer.async_wait(asio::use_awaitable));
  if (r.index() == 0) co_return std::optional<T>(std::move(std::get<0>(r)));
  co_return std::nullopt;
}

// Sleeps without blocking a worker.
Task<void> sleep_for(std::chrono::steady_clock::duration d);

class AsyncMutex;

// Holds an AsyncMutex until destroyed or released.
class AsyncLock {
 public:
  AsyncLock() = default;
  explicit AsyncLock(AsyncMutex* m) : m_(m) {}
  AsyncLock(AsyncLock&& o) noexcept : m_(o.m_) { o.m_ = nullptr; }
  AsyncLock& operator=(AsyncLock&& o) noexcept;
  AsyncLock(const AsyncLock&) = delete;
  AsyncLock& operator=(const AsyncLock&) = delete;
  ~AsyncLock() { release(); }
  void release();
  bool owns() const { return m_ != nullptr; }

 private:
  AsyncMutex* m_ = nullptr;
};

// One holder at a time; a holder may keep it across waits. Waiters are served in order.
class AsyncMutex {
 public:
  AsyncMutex();
  Task<AsyncLock> lock();
  // Never waits; an empty lock when someone else holds it.
  AsyncLock try_lock();

 private:
  friend class AsyncLock;
  void unlock();
  asio::experimental::concurrent_channel<void(boost::system::error_code)> token_;
};

}  // namespace cnui
