#pragma once
// Blocking work on the blocking pool, with the function object kept in the caller's frame.
#include <type_traits>

#include "support/runtime.hpp"

namespace cnui {

// g++ 12 destroys the captures of the temporary lambda inside `run_blocking` twice, which frees
// any owned capture (a string, a shared pointer) twice. Only a pointer crosses here; `fn` lives
// in the awaiting frame until the work is done.
template <class F>
Task<std::invoke_result_t<F&>> run_blocking_ref(F& fn) {
  F* p = &fn;
  co_return co_await run_blocking([p] { return (*p)(); });
}

}  // namespace cnui
