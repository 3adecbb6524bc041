#pragma once  // The pool of look-ahead buffers that the stages of all connections borrow from.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "http/Exchange.h"

namespace orvanta::capture {

/// Buffers of http::kLookAheadRoom bytes, lent only while a stage needs one (the first bytes of
/// a direction being recognised, a header block being read or judged), so that the capture
/// holds as many as were ever needed at once, not one per connection. Growing allocates;
/// lending and returning never do.
class LookAheads final : public http::LookAheadSource {
 public:
  /// A zero-filled buffer; nullptr when the pool cannot grow.
  std::uint8_t* Lend() override;
  void Return(std::uint8_t* buffer) override;
  /// Frees every buffer (none may be lent).
  void Clear();
  [[nodiscard]] std::size_t Lent() const { return pool_.size() - free_.size(); }
  [[nodiscard]] std::size_t Buffers() const { return pool_.size(); }

 private:
  std::vector<std::unique_ptr<std::uint8_t[]>> pool_;
  std::vector<std::uint8_t*> free_;  // room for every buffer
};

}  // namespace orvanta::capture
