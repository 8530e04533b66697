#include "support/secret.hpp"

#include <malloc.h>

#include <cstdlib>
#include <new>

namespace {
constinit thread_local bool t_wipe_freed = false;
constinit thread_local bool t_stack_marked = false;

// How far below the caller the dead stack is wiped: the deepest a handler that held a secret was
// seen to reach (an export run and answered by the headless bridge's workers, an answer and a page
// call read on a main thread) is 8.3 KiB; the rest is room for libraries that grow.
constexpr std::size_t kDeadStackBytes = 32 * 1024;

#if defined(__x86_64__)
// The vector registers keep the last pieces that copies of a secret moved through them (the C
// library's memcpy goes 32 or 64 bytes at a time, through ymm16-31 on processors with AVX-512),
// and a frame saves them to the stack later: the dynamic linker's lazy binding of a function saves
// them all on the caller's stack.
[[gnu::target("avx512f")]] void clear_upper_vector_registers() noexcept {
  asm volatile(
      "vpxord %%zmm16, %%zmm16, %%zmm16\n\tvpxord %%zmm17, %%zmm17, %%zmm17\n\t"
      "vpxord %%zmm18, %%zmm18, %%zmm18\n\tvpxord %%zmm19, %%zmm19, %%zmm19\n\t"
      "vpxord %%zmm20, %%zmm20, %%zmm20\n\tvpxord %%zmm21, %%zmm21, %%zmm21\n\t"
      "vpxord %%zmm22, %%zmm22, %%zmm22\n\tvpxord %%zmm23, %%zmm23, %%zmm23\n\t"
      "vpxord %%zmm24, %%zmm24, %%zmm24\n\tvpxord %%zmm25, %%zmm25, %%zmm25\n\t"
      "vpxord %%zmm26, %%zmm26, %%zmm26\n\tvpxord %%zmm27, %%zmm27, %%zmm27\n\t"
      "vpxord %%zmm28, %%zmm28, %%zmm28\n\tvpxord %%zmm29, %%zmm29, %%zmm29\n\t"
      "vpxord %%zmm30, %%zmm30, %%zmm30\n\tvpxord %%zmm31, %%zmm31, %%zmm31" ::
          : "xmm16", "xmm17", "xmm18", "xmm19", "xmm20", "xmm21", "xmm22", "xmm23", "xmm24", "xmm25", "xmm26", "xmm27",
            "xmm28", "xmm29", "xmm30", "xmm31");
}

[[gnu::target("avx")]] void clear_avx_registers() noexcept {
  asm volatile("vzeroall" ::
                   : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11",
                     "xmm12", "xmm13", "xmm14", "xmm15");
}

void clear_vector_registers() noexcept {
  if (__builtin_cpu_supports("avx512f")) clear_upper_vector_registers();
  if (__builtin_cpu_supports("avx")) {
    clear_avx_registers();
  } else {
    asm volatile(
        "pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\tpxor %%xmm3, %%xmm3\n\t"
        "pxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\tpxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7\n\t"
        "pxor %%xmm8, %%xmm8\n\tpxor %%xmm9, %%xmm9\n\tpxor %%xmm10, %%xmm10\n\tpxor %%xmm11, %%xmm11\n\t"
        "pxor %%xmm12, %%xmm12\n\tpxor %%xmm13, %%xmm13\n\tpxor %%xmm14, %%xmm14\n\tpxor %%xmm15, %%xmm15" ::
            : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12",
              "xmm13", "xmm14", "xmm15");
  }
}
#else
void clear_vector_registers() noexcept {}
#endif

}  // namespace

namespace cnui {

void mark_stack_secret() noexcept { t_stack_marked = true; }

void wipe_dead_stack_if_marked() noexcept {
  if (!t_stack_marked) return;
  t_stack_marked = false;
  sodium_stackzero(kDeadStackBytes);  // zeroes that much stack below this frame
  clear_vector_registers();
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
