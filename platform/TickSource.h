#pragma once  // The millisecond clock of the capture engine, injectable for tests and replay.

#include <cstdint>

namespace orvanta::platform {

struct TickSource {
  /// Milliseconds since an arbitrary start, truncated to 32 bits (wraps after 49.7 days).
  virtual std::uint32_t NowMs() = 0;

 protected:
  ~TickSource() = default;
};

/// The system's monotonic clock.
class SystemTickSource final : public TickSource {
 public:
  std::uint32_t NowMs() override;
};

/// The process-wide system clock, for owners that were given no other source.
TickSource& SystemTicks();

}  // namespace orvanta::platform
