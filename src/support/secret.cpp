#include "support/secret.hpp"

#include <malloc.h>

#include <cstdlib>
#include <new>

namespace {
constinit thread_local bool t_wipe_freed = false;
}  // namespace

namespace cnui {

WipeFreedBlocks::WipeFreedBlocks() : outer_(!t_wipe_freed) { t_wipe_freed = true; }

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
