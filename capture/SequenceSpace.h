#pragma once  // TCP sequence numbers as 64-bit offsets into a direction's byte stream.

#include <cstdint>

namespace orvanta::capture {

/// A segment is taken when it starts at most this many bytes past the highest byte of its
/// direction so far (a plausible receive window: the capture sees segments several hundred KB
/// ahead of the highest byte so far); one further ahead is dropped and counted. A file's write
/// follows the same rule against the file's end.
inline constexpr std::uint64_t kMaxWriteAhead = std::uint64_t{64} * 1024 * 1024;

/// The largest window TCP can offer: a segment further than this before the end of a stream
/// accepted so far cannot be in flight, and is ignored.
inline constexpr std::int64_t kMaxReceiveWindow = std::int64_t{1} << 30;

/// The stream offset of the byte numbered `sequence` in a direction whose creating segment
/// (SYN, SYN/ACK or a bare acknowledgement) carried `initial`: its next byte is offset 0. The
/// numbers wrap past 2^32 - 1, so the offset is taken within 2 GiB before or after `reference`,
/// an offset the stream reached already (the end accepted so far):
///
///   offset = reference + (int32)(sequence - (initial + 1 + reference mod 2^32))
///
/// Negative for a byte at or before the creating segment.
[[nodiscard]] constexpr std::int64_t StreamOffset(std::uint32_t initial, std::uint32_t sequence,
                                                  std::uint64_t reference) {
  const auto at_reference =
      static_cast<std::uint32_t>(initial + 1 + static_cast<std::uint32_t>(reference));
  return static_cast<std::int64_t>(reference) + static_cast<std::int32_t>(sequence - at_reference);
}

}  // namespace orvanta::capture
