#pragma once  // A byte sink for benchmarks that only counts what a stage hands on.

#include <cstdint>
#include <span>

#include "util/ByteSink.h"

namespace orvanta::bench {

class CountingSink final : public util::ByteSink {
 public:
  void OnBytes(std::uint64_t, std::span<const std::uint8_t> bytes) override {
    received += bytes.size();
  }
  void OnHole(std::uint64_t, std::uint64_t) override {}
  void OnEnd(std::uint64_t, util::StreamEnd) override {}
  std::uint64_t received = 0;
};

}  // namespace orvanta::bench
