#pragma once  // HTTP/2 frame layout: the frame header, types, flags, settings and the client
              // preface.

// Every frame starts with a header of nine bytes:
//
//   0 length (u24) | 3 type | 4 flags | 5 R (1 bit) + stream id (u31) | 9 payload of `length`
//
// Payload prefixes that the stage reads before the part it streams:
//
//   DATA           [pad length if PADDED] data [padding]
//   HEADERS        [pad length if PADDED] [exclusive+dependency (u32), weight if PRIORITY]
//                  header block fragment [padding]
//   PUSH_PROMISE   [pad length if PADDED] R + promised stream id (u32) fragment [padding]
//   CONTINUATION   fragment
//   RST_STREAM     error code (u32)
//   SETTINGS       entries of 6 bytes: identifier (u16) value (u32)
//   GOAWAY         R + last stream id (u32) error code (u32) debug data

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace orvanta::http2 {

inline constexpr std::size_t kFrameHeaderSize = 9;
/// The largest payload the 24-bit length can declare.
inline constexpr std::uint32_t kMaxFrameLength = (1u << 24) - 1;
/// The frame size every endpoint accepts before its peer's SETTINGS_MAX_FRAME_SIZE.
inline constexpr std::uint32_t kDefaultMaxFrameSize = 16384;
/// The dynamic table size of a header decoder before SETTINGS_HEADER_TABLE_SIZE.
inline constexpr std::uint32_t kDefaultHeaderTableSize = 4096;

/// The 24 bytes a client sends before its first frame.
inline constexpr std::string_view kClientPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

enum class FrameType : std::uint8_t {
  Data = 0,
  Headers = 1,
  Priority = 2,
  RstStream = 3,
  Settings = 4,
  PushPromise = 5,
  Ping = 6,
  GoAway = 7,
  WindowUpdate = 8,
  Continuation = 9,
};

namespace flags {
inline constexpr std::uint8_t kEndStream = 0x01;   // DATA, HEADERS
inline constexpr std::uint8_t kAck = 0x01;         // SETTINGS, PING
inline constexpr std::uint8_t kEndHeaders = 0x04;  // HEADERS, PUSH_PROMISE, CONTINUATION
inline constexpr std::uint8_t kPadded = 0x08;      // DATA, HEADERS, PUSH_PROMISE
inline constexpr std::uint8_t kPriority = 0x20;    // HEADERS
}  // namespace flags

namespace settings {
inline constexpr std::uint16_t kHeaderTableSize = 0x1;
inline constexpr std::uint16_t kMaxFrameSize = 0x5;
}  // namespace settings

struct FrameHeader {
  std::uint32_t Length = 0;
  std::uint8_t Type = 0;  // a FrameType, or an unknown type to skip
  std::uint8_t Flags = 0;
  std::uint32_t StreamId = 0;  // the reserved bit cleared

  [[nodiscard]] bool Has(std::uint8_t flag) const { return (Flags & flag) != 0; }
  [[nodiscard]] bool Is(FrameType type) const { return Type == static_cast<std::uint8_t>(type); }
};

/// Reads the nine header bytes at the start of `bytes`; false when fewer are there.
[[nodiscard]] bool ReadFrameHeader(std::span<const std::uint8_t> bytes, FrameHeader& out);

enum class PrefaceMatch : std::uint8_t { No, Yes, NeedMore };

/// Whether a client direction's first bytes are the connection preface: NeedMore while they
/// are a proper beginning of it.
[[nodiscard]] PrefaceMatch MatchPreface(std::span<const std::uint8_t> first);

/// Decodes base64url text (the alphabet with '-' and '_', padding optional, as the
/// HTTP2-Settings field of an upgrade request carries a SETTINGS payload) into `out`. Returns
/// the bytes written, or -1 when the text is not base64url or does not fit.
[[nodiscard]] std::ptrdiff_t DecodeBase64Url(std::string_view text, std::span<std::uint8_t> out);

}  // namespace orvanta::http2
