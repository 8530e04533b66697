#include "support/secret.hpp"

#include <malloc.h>

#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace {
constinit thread_local bool t_wipe_freed = false;
constinit thread_local bool t_stack_marked = false;

// How far below the caller the dead stack is wiped: the deepest a handler that held a secret was
// seen to reach (an export run and answered by the headless bridge's workers, an answer and a page
// call read on a main thread) is 8.3 KiB; the rest is room for libraries that grow.
constexpr std::size_t kDeadStackBytes = 32 * 1024;

// Its own frame is the area wiped, below the frame of whoever called. Not address-sanitised: the
// area is plain stack, which may still carry poison from frames left by an unwinding.
[[gnu::noinline]] __attribute__((no_sanitize_address)) void wipe_stack_area() noexcept {
  unsigned char area[kDeadStackBytes];
#if defined(__SANITIZE_ADDRESS__)
  __asan_unpoison_memory_region(area, sizeof area);
#endif
  sodium_memzero(area, sizeof area);
}
}  // namespace

namespace cnui {

void mark_stack_secret() noexcept { t_stack_marked = true; }

void wipe_dead_stack_if_marked() noexcept {
  if (!t_stack_marked) return;
  t_stack_marked = false;
  wipe_stack_area();
}

// A parse may meet a pass phrase anywhere in its text.
WipeFreedBlocks::WipeFreedBlocks() : outer_(!t_wipe_freed) {
  t_wipe_freed = true;
  mark_stack_secret();
}

WipeFreedBlocks::~WipeFreedBlocks() {
  if (outer_) t_wipe_freed = false;
}

}  // namespace cnui

// The library's operator delete hands the block to free(), as this does; the one addition is the
// wipe while a WipeFreedBlocks lives on the calling thread. Its operator new (malloc) is kept, and
// operator delete[] comes here. An address-sanitised build keeps the sanitiser's own pair.
#if !defined(__SANITIZE_ADDRESS__)
void operator delete(void* p) noexcept {
  if (p != nullptr && t_wipe_freed) sodium_memzero(p, malloc_usable_size(p));
  std::free(p);
}

void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
#endif
