#pragma once
// Blocking work on the blocking pool, with the function object kept in the caller's frame.
#include <type_traits>

#include "support/runtime.hpp"

namespace cnui {

// Kept for its callers: `run_blocking` itself now takes a named function object by reference.
template <class F>
Task<std::invoke_result_t<F&>> run_blocking_ref(F& fn) {
  return run_blocking(fn);
}

}  // namespace cnui
