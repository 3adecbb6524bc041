#pragma once  // The open streams of one HTTP/2 connection, by stream id, at a flat cost per
              // look-up.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace orvanta::http2 {

/// What the stage keeps of an open stream, and the slot its user (the message stage) may fill.
struct StreamSlot {
  std::uint32_t Id = 0;  // 0: a free slot
  std::uint8_t Flags = 0;
  std::uint64_t BodyOffset = 0;  // response body bytes (and holes) passed on so far
  std::uint64_t User = 0;        // the events' owner's own value, 0 at the stream's start
};

/// Open addressing with linear probing over a power-of-two array, at most half full; removal
/// shifts the entries after it back, so no tombstones pile up. The array grows with the open
/// streams and goes back to its smallest size when they are all gone, so a connection that
/// had a thousand streams at once holds little once they ended. A pointer to a slot is valid
/// until the next Insert or Erase.
class StreamTable {
 public:
  StreamTable() = default;
  StreamTable(const StreamTable&) = delete;
  StreamTable& operator=(const StreamTable&) = delete;

  [[nodiscard]] std::size_t Size() const { return size_; }
  /// nullptr when `id` is not open.
  [[nodiscard]] StreamSlot* Find(std::uint32_t id);
  /// A new slot for `id` (not open yet, not 0); nullptr when memory ran out.
  StreamSlot* Insert(std::uint32_t id);
  void Erase(std::uint32_t id);
  /// Calls `visit(StreamSlot&)` for every open stream (in no particular order); the visitor
  /// must not insert or erase.
  template <typename Visit>
  void ForEach(Visit&& visit) {
    for (std::size_t i = 0; i < capacity_; ++i)
      if (slots_[i].Id != 0) visit(slots_[i]);
  }
  void Clear();
  /// Heap bytes held.
  [[nodiscard]] std::size_t Footprint() const { return capacity_ * sizeof(StreamSlot); }

 private:
  static constexpr std::size_t kSmallest = 8;
  [[nodiscard]] std::size_t Home(std::uint32_t id) const {
    // Fibonacci hashing: stream ids are odd or even runs, which a plain mask would crowd.
    return static_cast<std::size_t>((id * 0x9E3779B97F4A7C15ull) >> (64 - shift_));
  }
  bool Resize(std::size_t capacity);

  std::unique_ptr<StreamSlot[]> slots_;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
  int shift_ = 0;  // log2(capacity_)
};

}  // namespace orvanta::http2
