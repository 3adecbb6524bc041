#pragma once  // Decoding of the IPv4 and TCP headers of one received datagram.

#include <cstdint>
#include <span>

namespace orvanta::capture {

/// The fields of one TCP segment that the connection table and the classifier use.
struct PacketInfo {
  std::uint32_t DestAddress = 0;    // the four header bytes as they stand (network order)
  std::uint32_t SourceAddress = 0;  // network order
  std::uint16_t DestPort = 0;       // host order
  std::uint16_t SourcePort = 0;     // host order
  std::uint32_t Sequence = 0;       // host order
  std::int32_t PayloadOffset = 0;   // IPv4 header length + TCP header length
  std::int32_t TotalLength = 0;     // the IPv4 total-length field
  std::int32_t PayloadLength = 0;   // TotalLength - PayloadOffset; negative when inconsistent
  std::uint8_t Flags = 0;           // the TCP flags byte (kTcpFin, kTcpSyn, kTcpRst, ...)
};

/// Bits of PacketInfo::Flags.
inline constexpr std::uint8_t kTcpFin = 0x01;
inline constexpr std::uint8_t kTcpSyn = 0x02;
inline constexpr std::uint8_t kTcpRst = 0x04;

/// Decodes `datagram` (exactly the received bytes) whose IPv4 header is `ip_header_length`
/// bytes long. False when the datagram is not TCP, when the header length is not below the
/// received count, or when the IPv4 total length or the headers reach beyond the received
/// bytes; then the datagram must be dropped whole. No byte beyond the span is read. On true,
/// PayloadOffset + PayloadLength never exceeds the received count.
[[nodiscard]] bool DecodePacket(std::span<const std::uint8_t> datagram, int ip_header_length,
                                PacketInfo& out);

}  // namespace orvanta::capture
