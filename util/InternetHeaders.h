#pragma once  // The IPv4 and TCP header layout: field offsets, minimum sizes and flag bits.

// All multi-byte fields are big-endian (network order). Offsets count from the start of their
// own header; the TCP header starts IHL * 4 bytes into the datagram.

#include <cstddef>
#include <cstdint>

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

/// The IPv4 header length in bytes named by its first byte.
[[nodiscard]] constexpr std::size_t Ipv4HeaderLength(std::uint8_t version_ihl) {
  return std::size_t{version_ihl & 0x0Fu} * 4;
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

}  // namespace orvanta::util
