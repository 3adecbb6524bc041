#pragma once  // A tick source that moves only when a test says so.

#include "platform/TickSource.h"

namespace orvanta::test {

class FakeTicks final : public platform::TickSource {
 public:
  explicit FakeTicks(std::uint32_t start = 0) : now_(start) {}
  std::uint32_t NowMs() override { return now_; }
  void Set(std::uint32_t now) { now_ = now; }
  void Advance(std::uint32_t ms) { now_ += ms; }

 private:
  std::uint32_t now_;
};

}  // namespace orvanta::test
