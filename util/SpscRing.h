#pragma once  // A bounded queue between exactly two threads that neither side ever waits on.

// One thread pushes, one other thread pops; neither takes a lock or makes a system call, so a
// push costs a few nanoseconds whatever the other side is doing. The slots are allocated once;
// a pushed value is moved into its slot and moved out again by the pop.
//
//   head_ (the next slot to pop) and tail_ (the next slot to push) count up for ever; a slot is
//   index & (capacity - 1). Full: tail_ - head_ == capacity. Empty: tail_ == head_.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace orvanta::util {

template <typename T>
class SpscRing {
 public:
  /// Room for `capacity` values, rounded up to a power of two (at least 1).
  explicit SpscRing(std::size_t capacity) {
    std::size_t size = 1;
    while (size < capacity) size <<= 1;
    mask_ = size - 1;
    slots_ = std::make_unique<T[]>(size);
  }
  SpscRing(const SpscRing&) = delete;
  SpscRing& operator=(const SpscRing&) = delete;

  [[nodiscard]] std::size_t Capacity() const { return mask_ + 1; }

  /// Pushing thread only. Moves `value` in; false (and `value` untouched) when full.
  bool TryPush(T& value) {
    const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
    if (tail - head_seen_ > mask_) {
      head_seen_ = head_.load(std::memory_order_acquire);
      if (tail - head_seen_ > mask_) return false;
    }
    slots_[tail & mask_] = std::move(value);
    tail_.store(tail + 1, std::memory_order_release);
    return true;
  }

  /// Popping thread only. Moves the oldest value into `out`; false when empty.
  bool TryPop(T& out) {
    const std::uint64_t head = head_.load(std::memory_order_relaxed);
    if (head == tail_seen_) {
      tail_seen_ = tail_.load(std::memory_order_acquire);
      if (head == tail_seen_) return false;
    }
    out = std::move(slots_[head & mask_]);
    head_.store(head + 1, std::memory_order_release);
    return true;
  }

 private:
  // The two counters and each side's copy of the other's counter on lines of their own, so
  // that a push and a pop running at once do not pass one cache line back and forth.
  static constexpr std::size_t kLine = 64;
  alignas(kLine) std::atomic<std::uint64_t> head_{0};
  std::uint64_t tail_seen_ = 0;  // popping thread's copy of tail_
  alignas(kLine) std::atomic<std::uint64_t> tail_{0};
  std::uint64_t head_seen_ = 0;  // pushing thread's copy of head_
  alignas(kLine) std::size_t mask_ = 0;
  std::unique_ptr<T[]> slots_;
};

}  // namespace orvanta::util
