#pragma once  // A byte sink for the fuzz targets that checks what a stage hands on is in order.

#include <cstdint>
#include <span>

#include "fuzz/FuzzSupport.h"
#include "util/ByteSink.h"

namespace orvanta::fuzz {

/// Stops the run unless bytes and holes follow on from offset 0 without a gap or an overlap,
/// nothing is empty, and nothing comes after the end. `received` counts the bytes (not the
/// holes), for comparing with what a stage says it handed on.
class OrderedSink final : public util::ByteSink {
 public:
  void OnBytes(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    FUZZ_CHECK(!ended && offset == next && !bytes.empty());
    next += bytes.size();
    received += bytes.size();
  }
  void OnHole(std::uint64_t offset, std::uint64_t length) override {
    FUZZ_CHECK(!ended && offset == next && length > 0);
    next += length;
  }
  void OnEnd(std::uint64_t offset, util::StreamEnd) override {
    FUZZ_CHECK(!ended && offset == next);
    ended = true;
  }

  std::uint64_t next = 0;
  std::uint64_t received = 0;
  bool ended = false;
};

}  // namespace orvanta::fuzz
