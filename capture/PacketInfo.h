#pragma once  // Decoding of the IP (IPv4 or IPv6) and TCP headers of one received datagram.

#include <array>
#include <bit>
#include <cstdint>
#include <span>

#include "platform/AddressText.h"

namespace orvanta::capture {

/// The fields of one TCP segment that the connection table and the classifier use.
/// The address fields are those of IPv4 (or, for an IPv6 datagram, Ipv6Fold of its address:
/// the stand-in the connection table hashes and compares first, with Ipv6 set and the full
/// addresses beside it).
struct PacketInfo {
  std::uint32_t DestAddress = 0;         // the four header bytes as they stand (network order)
  std::uint32_t SourceAddress = 0;       // network order
  std::uint16_t DestPort = 0;            // host order
  std::uint16_t SourcePort = 0;          // host order
  std::uint32_t Sequence = 0;            // host order
  std::int32_t PayloadOffset = 0;        // IP header length (IPv6: extension headers too) + TCP's
  std::int32_t TotalLength = 0;          // the IPv4 total-length field; IPv6: 40 + payload length
  std::int32_t PayloadLength = 0;        // TotalLength - PayloadOffset; negative when inconsistent
  std::uint8_t Flags = 0;                // the TCP flags byte (kTcpFin, kTcpSyn, kTcpRst, ...)
  std::uint8_t Ipv6 = 0;                 // 1: an IPv6 datagram
  platform::Ipv6Address DestAddress6{};  // IPv6 only
  platform::Ipv6Address SourceAddress6{};  // IPv6 only
};

/// The 32-bit stand-in of an IPv6 address: the exclusive or of its four words with the first
/// byte (in memory) cleared, and never 0 (an address field of 0 marks a free table slot). No
/// IPv4 host address starts with octet 0, so only a stand-in or a bogus IPv4 address passes
/// MayBeIpv6StandIn: the table tells the families apart only then.
[[nodiscard]] std::uint32_t Ipv6Fold(const platform::Ipv6Address& address);
/// Whether an address field's first byte (an IPv4 address's first octet) is 0.
[[nodiscard]] inline bool MayBeIpv6StandIn(std::uint32_t address_field) {
  return std::bit_cast<std::array<std::uint8_t, 4>>(address_field)[0] == 0;
}

/// Bits of PacketInfo::Flags.
inline constexpr std::uint8_t kTcpFin = 0x01;
inline constexpr std::uint8_t kTcpSyn = 0x02;
inline constexpr std::uint8_t kTcpRst = 0x04;
inline constexpr std::uint8_t kTcpAck = 0x10;

/// Decodes `datagram` (exactly the received bytes) whose IPv4 header is `ip_header_length`
/// bytes long. False when the datagram is not TCP, when the header length is not below the
/// received count, or when the IPv4 total length or the headers reach beyond the received
/// bytes; then the datagram must be dropped whole. No byte beyond the span is read. On true,
/// PayloadOffset + PayloadLength never exceeds the received count.
[[nodiscard]] bool DecodePacket(std::span<const std::uint8_t> datagram, int ip_header_length,
                                PacketInfo& out);

/// Decodes an IPv6 `datagram` (exactly the received bytes): the fixed header, the extension
/// headers (hop-by-hop, routing, destination options, fragment, authentication; each checked
/// to lie within the payload length), then TCP. False, to be dropped whole, when it is not
/// TCP, when 40 + payload length exceeds the received count, for payload length 0 (a
/// jumbogram), for a fragment (a later one, or the first of a fragmented segment) and when a
/// header reaches past the payload length. The addresses are filled in (with Ipv6 set) once
/// the fixed header is whole, the ports only for TCP. On true, PayloadOffset + PayloadLength
/// is TotalLength, within the received count.
[[nodiscard]] bool DecodeIpv6Packet(std::span<const std::uint8_t> datagram, PacketInfo& out);

/// Decodes a datagram of either version by its version field (IPv4 with the header length of
/// its first byte); false for another version or an empty span.
[[nodiscard]] inline bool DecodeDatagram(std::span<const std::uint8_t> datagram, PacketInfo& out) {
  if (datagram.empty()) return false;
  switch (datagram[0] >> 4) {
    case 4:
      return DecodePacket(datagram, (datagram[0] & 0x0F) * 4, out);
    case 6:
      return DecodeIpv6Packet(datagram, out);
    default:
      return false;
  }
}

}  // namespace orvanta::capture
