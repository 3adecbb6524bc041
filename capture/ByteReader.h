#pragma once  // A bounds-checked reader over received bytes with a sticky failure flag.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace orvanta::capture {

/// Reads fixed-width fields at explicit positions. A read that does not fit inside the bytes
/// returns 0 and clears ok() for good, so a chain of reads needs one test at the end.
class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::uint8_t U8(std::size_t pos) {
    if (!Need(pos, 1)) return 0;
    return bytes_[pos];
  }
  std::uint16_t BE16(std::size_t pos) {
    if (!Need(pos, 2)) return 0;
    return static_cast<std::uint16_t>((bytes_[pos] << 8) | bytes_[pos + 1]);
  }
  std::uint32_t BE32(std::size_t pos) {
    if (!Need(pos, 4)) return 0;
    return (std::uint32_t{bytes_[pos]} << 24) | (std::uint32_t{bytes_[pos + 1]} << 16) |
           (std::uint32_t{bytes_[pos + 2]} << 8) | std::uint32_t{bytes_[pos + 3]};
  }
  /// Four bytes as they stand in the buffer (no byte-order change).
  std::uint32_t Raw32(std::size_t pos) {
    if (!Need(pos, 4)) return 0;
    std::uint32_t value;
    std::memcpy(&value, bytes_.data() + pos, sizeof value);
    return value;
  }
  [[nodiscard]] bool ok() const { return ok_; }

 private:
  bool Need(std::size_t pos, std::size_t n) {
    ok_ = ok_ && pos <= bytes_.size() && n <= bytes_.size() - pos;
    return ok_;
  }

  std::span<const std::uint8_t> bytes_;
  bool ok_ = true;
};

}  // namespace orvanta::capture
