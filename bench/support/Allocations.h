#pragma once  // A count of every global operator new of a benchmark program, for checking that a
              // hot path allocates nothing.

#include <atomic>
#include <cstdint>

namespace orvanta::bench {

/// Raised by each operator new of the program (bench/support/Allocations.cpp replaces the
/// global allocation functions; link orv_bench_allocations to use it).
extern std::atomic<std::uint64_t> g_allocations;

}  // namespace orvanta::bench
