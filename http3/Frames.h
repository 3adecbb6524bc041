#pragma once  // HTTP/3 framing: stream types, frame types, settings, and the reader of a frame
              // header that arrives in pieces.

// Every HTTP/3 stream is a run of frames (a unidirectional stream starts with its type):
//
//   unidirectional stream:  type (varint: 0 control, 1 push, 2 QPACK encoder, 3 QPACK decoder;
//                           others, reserved ones among them, are passed over) | ...
//   push stream:            push id (varint) | frames
//   frame:                  type (varint) | length (varint) | payload of `length` bytes
//
//   DATA 0x00      body bytes                 HEADERS 0x01   a QPACK field section
//   CANCEL_PUSH 0x03, SETTINGS 0x04 (id, value varints), PUSH_PROMISE 0x05 (push id | section),
//   GOAWAY 0x07 (stream or push id), MAX_PUSH_ID 0x0d; other types are passed over by length.

#include <cstddef>
#include <cstdint>
#include <span>

namespace orvanta::http3 {

namespace stream_type {
inline constexpr std::uint64_t kControl = 0x00;
inline constexpr std::uint64_t kPush = 0x01;
inline constexpr std::uint64_t kEncoder = 0x02;
inline constexpr std::uint64_t kDecoder = 0x03;
}  // namespace stream_type

namespace frame_type {
inline constexpr std::uint64_t kData = 0x00;
inline constexpr std::uint64_t kHeaders = 0x01;
inline constexpr std::uint64_t kCancelPush = 0x03;
inline constexpr std::uint64_t kSettings = 0x04;
inline constexpr std::uint64_t kPushPromise = 0x05;
inline constexpr std::uint64_t kGoAway = 0x07;
inline constexpr std::uint64_t kMaxPushId = 0x0d;
}  // namespace frame_type

namespace setting {
inline constexpr std::uint64_t kQpackMaxTableCapacity = 0x01;
inline constexpr std::uint64_t kMaxFieldSectionSize = 0x06;
inline constexpr std::uint64_t kQpackBlockedStreams = 0x07;
}  // namespace setting

/// Gathers variable-length integers that may arrive a byte at a time: Feed takes what it
/// needs of `bytes` and says how much; Done once `count` integers are whole.
class VarintReader {
 public:
  explicit VarintReader(std::size_t count = 1) : count_(count) {}
  void Reset(std::size_t count) {
    count_ = count;
    have_ = 0;
    need_ = 0;
    done_ = 0;
  }
  /// Takes bytes until the integers are whole; returns how many it took.
  std::size_t Feed(std::span<const std::uint8_t> bytes);
  [[nodiscard]] bool Done() const { return done_ == count_; }
  /// The i-th integer, once Done.
  [[nodiscard]] std::uint64_t Value(std::size_t i) const { return values_[i]; }

 private:
  std::size_t count_;
  std::size_t done_ = 0;
  std::uint8_t have_ = 0;
  std::uint8_t need_ = 0;
  std::uint64_t current_ = 0;
  std::uint64_t values_[2] = {};
};

}  // namespace orvanta::http3
