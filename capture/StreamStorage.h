#pragma once  // What a connection record names and how many first bytes a stream is judged on.

#include <cstddef>
#include <cstdint>
#include <utility>

#include "http/Exchange.h"

namespace orvanta::capture {

/// Bytes of a stream gathered before it is recognised: offsets 0 to 8189 (the look-ahead).
inline constexpr std::uint32_t kFirstDataLimit = http::kLookAhead;
/// The buffer has three more bytes that are never written, so it always ends in zeros.
inline constexpr std::size_t kFirstDataSize = http::kLookAheadRoom;

/// The number of a connection's state lent by the pool (0: none), which a move hands over (the
/// moved-from one is empty). Four bytes, so that it fits in a record's first cache line beside
/// the fields every segment reads.
class ConnectionNumber {
 public:
  ConnectionNumber() = default;
  ConnectionNumber(ConnectionNumber&& other) noexcept : n_(std::exchange(other.n_, 0)) {}
  ConnectionNumber& operator=(ConnectionNumber&& other) noexcept {
    if (this != &other) n_ = std::exchange(other.n_, 0);
    return *this;
  }
  ConnectionNumber(const ConnectionNumber&) = delete;
  ConnectionNumber& operator=(const ConnectionNumber&) = delete;
  void Set(std::uint32_t n) { n_ = n; }
  std::uint32_t Take() { return std::exchange(n_, 0); }
  [[nodiscard]] std::uint32_t get() const { return n_; }
  explicit operator bool() const { return n_ != 0; }

 private:
  std::uint32_t n_ = 0;
};

}  // namespace orvanta::capture
