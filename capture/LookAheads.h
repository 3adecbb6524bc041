#pragma once  // The pool of look-ahead buffers that the stages of all connections borrow from.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "http/Exchange.h"

namespace orvanta::capture {

/// Buffers of http::kLookAheadRoom bytes (and large ones of http::kLargeLookAheadRoom for long
/// header blocks), lent only while a stage needs one (the first bytes of a direction being
/// recognised, a header block being read or judged), so that the capture holds as many as were
/// ever needed at once, not one per connection. The buffers of the pool take at most
/// kBudgetBytes together: past that a stage is refused one (and counted), whatever the number
/// of connections that wait in the middle of a header. Growing allocates (the lists grow
/// geometrically); lending and returning never do.
class LookAheads final : public http::LookAheadSource {
 public:
  /// The most the buffers take together.
  static constexpr std::size_t kBudgetBytes = std::size_t{256} << 20;

  /// A zero-filled buffer; nullptr when the budget is spent or the pool cannot grow.
  std::uint8_t* Lend() override;
  void Return(std::uint8_t* buffer) override;
  std::uint8_t* LendLarge() override;
  void ReturnLarge(std::uint8_t* buffer) override;
  /// Frees every buffer (none may be lent); the count of refusals stays.
  void Clear();
  /// Starts the count of refusals afresh (a new capture).
  void ResetRefused() { refused_ = 0; }
  [[nodiscard]] std::size_t Lent() const;
  [[nodiscard]] std::size_t Buffers() const { return small_.pool.size() + large_.pool.size(); }
  /// The bytes of all buffers of the pool.
  [[nodiscard]] std::size_t Bytes() const { return bytes_; }
  /// Buffers asked for and refused since Clear: the budget was spent (or memory ran out).
  [[nodiscard]] std::uint64_t Refused() const { return refused_; }

 private:
  struct Kind {
    std::vector<std::unique_ptr<std::uint8_t[]>> pool;
    std::vector<std::uint8_t*> free;  // room for every buffer
  };
  std::uint8_t* LendFrom(Kind& kind, std::size_t room);

  Kind small_;
  Kind large_;
  std::size_t bytes_ = 0;
  std::uint64_t refused_ = 0;
};

}  // namespace orvanta::capture
