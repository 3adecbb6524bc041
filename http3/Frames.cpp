#include "http3/Frames.h"

namespace orvanta::http3 {

std::size_t VarintReader::Feed(std::span<const std::uint8_t> bytes) {
  std::size_t used = 0;
  while (done_ < count_ && used < bytes.size()) {
    const std::uint8_t b = bytes[used++];
    if (have_ == 0) {
      need_ = static_cast<std::uint8_t>(1u << (b >> 6));
      current_ = b & 0x3f;
    } else {
      current_ = current_ << 8 | b;
    }
    if (++have_ == need_) {
      values_[done_++] = current_;
      have_ = 0;
    }
  }
  return used;
}

}  // namespace orvanta::http3
