#pragma once  // The IPv4, IPv6 and TCP header layout: field offsets, minimum sizes and flag bits.

// All multi-byte fields are big-endian (network order). Offsets count from the start of their
// own header; the TCP header starts IHL * 4 bytes into an IPv4 datagram, after the fixed
// header and the extension headers in an IPv6 one.

#include <cstddef>
#include <cstdint>

#include "util/ByteReader.h"

namespace orvanta::util {

// IPv4.
inline constexpr std::size_t kIpv4MinHeaderSize = 20;    // IHL 5: the addresses end at byte 20
inline constexpr std::size_t kIpv4VersionIhlOffset = 0;  // version << 4 | IHL (32-bit words)
inline constexpr std::size_t kIpv4TotalLengthOffset = 2;
inline constexpr std::size_t kIpv4FragmentOffset = 6;  // flags and fragment offset (16 bits)
inline constexpr std::size_t kIpv4ProtocolOffset = 9;
inline constexpr std::size_t kIpv4ChecksumOffset = 10;
inline constexpr std::size_t kIpv4SourceOffset = 12;
inline constexpr std::size_t kIpv4DestOffset = 16;
inline constexpr std::uint8_t kIpv4Version = 4;
/// The more-fragments flag and the fragment offset: nonzero in every fragment.
inline constexpr std::uint16_t kIpv4FragmentMask = 0x3FFF;
inline constexpr std::uint8_t kIpProtocolTcp = 6;
inline constexpr std::uint8_t kIpProtocolUdp = 17;

/// The IPv4 header length in bytes named by its first byte.
[[nodiscard]] constexpr std::size_t Ipv4HeaderLength(std::uint8_t version_ihl) {
  return std::size_t{version_ihl & 0x0Fu} * 4;
}

// IPv6.
inline constexpr std::size_t kIpv6HeaderSize = 40;  // fixed; extension headers follow
inline constexpr std::size_t kIpv6PayloadLengthOffset = 4;
inline constexpr std::size_t kIpv6NextHeaderOffset = 6;
inline constexpr std::size_t kIpv6SourceOffset = 8;
inline constexpr std::size_t kIpv6DestOffset = 24;
inline constexpr std::size_t kIpv6AddressSize = 16;
inline constexpr std::uint8_t kIpv6Version = 6;
// Extension headers (next-header values).
inline constexpr std::uint8_t kIpv6HopByHop = 0;
inline constexpr std::uint8_t kIpv6Routing = 43;
inline constexpr std::uint8_t kIpv6Fragment = 44;
inline constexpr std::uint8_t kIpv6AuthHeader = 51;
inline constexpr std::uint8_t kIpv6DestOptions = 60;
inline constexpr std::size_t kIpv6FragmentHeaderSize = 8;
inline constexpr std::size_t kIpv6FragmentOffsetOffset = 2;  // offset << 3 | M (16 bits)
inline constexpr std::uint16_t kIpv6FragmentOffsetMask = 0xFFF8;
inline constexpr std::uint16_t kIpv6MoreFragments = 0x0001;

/// Where the upper-layer header of an IPv6 datagram starts, as WalkIpv6Headers found it.
struct Ipv6Transport {
  std::uint8_t Protocol = 0;  // the last next-header value (kIpProtocolTcp for TCP)
  std::size_t Offset = 0;     // the upper-layer header's offset in the datagram
  bool Fragmented = false;    // a fragment header that is not an atomic fragment
};

/// Walks the extension headers of `datagram` (the fixed header first; only the bytes of the
/// span are read): hop-by-hop and destination options, routing, fragment and authentication
/// headers. False when one reaches past the end; any other next-header value (TCP, UDP,
/// ESP, "no next header", ...) ends the walk as the upper-layer protocol. A fragment header
/// whose offset or more-fragments flag is set marks the datagram Fragmented: its TCP segment
/// is not whole here.
[[nodiscard]] inline bool WalkIpv6Headers(std::span<const std::uint8_t> datagram,
                                          Ipv6Transport& out) {
  ByteReader r(datagram);
  std::uint8_t next = r.U8(kIpv6NextHeaderOffset);
  std::size_t offset = kIpv6HeaderSize;
  out.Fragmented = false;
  if (!r.ok() || !r.Fits(0, kIpv6HeaderSize)) return false;
  // Every header takes at least 8 bytes, so the walk ends within the datagram.
  for (;;) {
    std::size_t length = 0;
    switch (next) {
      case kIpv6HopByHop:
      case kIpv6Routing:
      case kIpv6DestOptions:
        length = (std::size_t{r.U8(offset + 1)} + 1) * 8;
        break;
      case kIpv6AuthHeader:
        length = (std::size_t{r.U8(offset + 1)} + 2) * 4;
        break;
      case kIpv6Fragment: {
        length = kIpv6FragmentHeaderSize;
        const std::uint16_t field = r.BE16(offset + kIpv6FragmentOffsetOffset);
        if ((field & (kIpv6FragmentOffsetMask | kIpv6MoreFragments)) != 0) out.Fragmented = true;
        break;
      }
      default:
        out.Protocol = next;
        out.Offset = offset;
        return true;
    }
    const std::uint8_t following = r.U8(offset);
    if (!r.ok() || !r.Fits(offset, length)) return false;
    next = following;
    offset += length;
  }
}

// TCP.
inline constexpr std::size_t kTcpMinHeaderSize = 20;
inline constexpr std::size_t kTcpSourcePortOffset = 0;
inline constexpr std::size_t kTcpDestPortOffset = 2;
inline constexpr std::size_t kTcpSequenceOffset = 4;
inline constexpr std::size_t kTcpDataOffsetOffset = 12;  // header length << 4 (32-bit words)
inline constexpr std::size_t kTcpFlagsOffset = 13;
inline constexpr std::uint8_t kTcpFin = 0x01;
inline constexpr std::uint8_t kTcpSyn = 0x02;
inline constexpr std::uint8_t kTcpRst = 0x04;
inline constexpr std::uint8_t kTcpPsh = 0x08;

/// The TCP header length in bytes named by its data-offset byte.
[[nodiscard]] constexpr std::size_t TcpHeaderLength(std::uint8_t data_offset) {
  return std::size_t{data_offset} >> 4 << 2;
}

// UDP: ports, then the length of header and payload (which the IP length already bounds).
inline constexpr std::size_t kUdpHeaderSize = 8;
inline constexpr std::size_t kUdpSourcePortOffset = 0;
inline constexpr std::size_t kUdpDestPortOffset = 2;
inline constexpr std::size_t kUdpLengthOffset = 4;

}  // namespace orvanta::util
