#include "bench/support/Allocations.h"

#include <cstdlib>
#include <new>

namespace orvanta::bench {

std::atomic<std::uint64_t> g_allocations{0};

}  // namespace orvanta::bench

// GCC cannot see that every operator new of this program comes from malloc.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  orvanta::bench::g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
