/*
 * Runs small coroutines on the shared runtime to check that blocking work keeps its captures, that
 * the mutex excludes, and that a timeout cuts a slow task short.
 */
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "support/runtime.hpp"

namespace {

cnui::Task<std::string> owning_capture(std::string s) {
  // An owning closure is named before the await (a temporary one does not compile).
  auto twice = [s]() { return s + s; };
  co_return co_await cnui::run_blocking(twice);
}

// Blocks the calling thread until the task ends, so it must not be called from a thread the
// executor needs.
template <class T>
T block_on(cnui::Task<T> t) {
  auto fut = boost::asio::co_spawn(cnui::Runtime::get().executor(), std::move(t), boost::asio::use_future);
  return fut.get();
}

// Sleeping while the lock is held gives the other holders time to enter; without the pause they
// could pass one by one even if nothing excluded them.
cnui::Task<int> hold_and_count(cnui::AsyncMutex& m, int& inside, int& max_inside) {
  auto lock = co_await m.lock();
  ++inside;
  max_inside = std::max(max_inside, inside);
  co_await cnui::sleep_for(std::chrono::milliseconds(5));
  --inside;
  co_return 0;
}

// `inside` lives in this frame, which `&&` keeps waiting until all three holders are done.
cnui::Task<int> many_holders(cnui::AsyncMutex& m, int& max_inside) {
  int inside = 0;
  using namespace boost::asio::experimental::awaitable_operators;
  co_await (hold_and_count(m, inside, max_inside) && hold_and_count(m, inside, max_inside) &&
            hold_and_count(m, inside, max_inside));
  co_return 0;
}

// The delay is a parameter, not a capture: a coroutine keeps its parameters, but the closure is a
// temporary.
cnui::Task<bool> timed_out() {
  auto r = co_await cnui::with_timeout(
      [](std::chrono::milliseconds d) -> cnui::Task<int> {
        co_await cnui::sleep_for(d);
        co_return 1;
      }(std::chrono::milliseconds(10'000)),
      std::chrono::milliseconds(20));
  co_return !r.has_value();
}

// Turns "does this call compile" into a value the assertions below can test.
template <class F>
concept BlockingCallable = requires(F&& f) {
  cnui::run_blocking(std::forward<F>(f));
};

auto owning = [s = std::string("x")] { return s; };
auto borrowing = [p = &owning] { return (*p)(); };
static_assert(BlockingCallable<decltype(owning)&>);
static_assert(!BlockingCallable<decltype(owning)>, "a temporary that owns its captures must not compile");
static_assert(BlockingCallable<decltype(borrowing)>);

}  // namespace

TEST(Runtime, RunBlockingKeepsOwningCapturesIntact) {
  // A hundred characters are too many for a string's inline storage, so the capture owns heap
  // memory.
  for (int i = 0; i < 200; ++i) EXPECT_EQ(block_on(owning_capture(std::string(100, 'a'))), std::string(200, 'a'));
}

TEST(Runtime, AsyncMutexAdmitsOneHolderAtATimeAndTryLockNeverWaits) {
  cnui::AsyncMutex m;
  int max_inside = 0;
  block_on(many_holders(m, max_inside));
  EXPECT_EQ(max_inside, 1);
  auto held = m.try_lock();
  ASSERT_TRUE(held.owns());
  EXPECT_FALSE(m.try_lock().owns());
  held.release();
  EXPECT_TRUE(m.try_lock().owns());
}

TEST(Runtime, WithTimeoutGivesNoneWhenTheTimerWins) { EXPECT_TRUE(block_on(timed_out())); }
