#include "capture/PacketInfo.h"

#include <algorithm>

#include "util/ByteReader.h"
#include "util/InternetHeaders.h"

namespace orvanta::capture {

using namespace util;  // the reader and the header layout

bool DecodePacket(std::span<const std::uint8_t> datagram, int ip_header_length, PacketInfo& out) {
  const std::size_t count = datagram.size();
  if (ip_header_length < 0 || static_cast<std::size_t>(ip_header_length) >= count) return false;
  if (count < kIpv4MinHeaderSize) return false;
  const auto h = static_cast<std::size_t>(ip_header_length);

  ByteReader r(datagram);
  out.Ipv6 = 0;
  out.TotalLength = r.BE16(kIpv4TotalLengthOffset);
  out.SourceAddress = r.Raw32(kIpv4SourceOffset);
  out.DestAddress = r.Raw32(kIpv4DestOffset);
  const std::uint8_t protocol = r.U8(kIpv4ProtocolOffset);
  if (!r.ok()) return false;
  if (protocol != kIpProtocolTcp) {
    out.SourcePort = 0;
    out.DestPort = 0;
    return false;
  }
  // A datagram that claims more bytes than were received is dropped whole.
  if (static_cast<std::size_t>(out.TotalLength) > count) return false;
  if (h + kTcpMinHeaderSize > count) return false;

  out.SourcePort = r.BE16(h + kTcpSourcePortOffset);
  out.DestPort = r.BE16(h + kTcpDestPortOffset);
  out.Sequence = r.BE32(h + kTcpSequenceOffset);
  out.Flags = r.U8(h + kTcpFlagsOffset);
  const std::size_t tcp_header_length = TcpHeaderLength(r.U8(h + kTcpDataOffsetOffset));
  if (!r.ok()) return false;
  const std::size_t payload_offset = h + tcp_header_length;
  if (payload_offset > count) return false;
  out.PayloadOffset = static_cast<std::int32_t>(payload_offset);
  out.PayloadLength = out.TotalLength - out.PayloadOffset;
  return true;
}

std::uint32_t Ipv6Fold(const platform::Ipv6Address& address) {
  ByteReader r(address);
  auto bytes = std::bit_cast<std::array<std::uint8_t, 4>>(r.Raw32(0) ^ r.Raw32(4) ^ r.Raw32(8) ^
                                                          r.Raw32(12));
  bytes[0] = 0;
  if ((bytes[1] | bytes[2] | bytes[3]) == 0) bytes[3] = 1;
  return std::bit_cast<std::uint32_t>(bytes);
}

bool DecodeIpv6Packet(std::span<const std::uint8_t> datagram, PacketInfo& out) {
  ByteReader r(datagram);
  const std::uint8_t version = r.U8(0) >> 4;
  const std::size_t payload_length = r.BE16(kIpv6PayloadLengthOffset);
  if (!r.ok() || !r.Fits(0, kIpv6HeaderSize) || version != kIpv6Version) return false;
  const auto source = r.Bytes(kIpv6SourceOffset, kIpv6AddressSize);
  const auto dest = r.Bytes(kIpv6DestOffset, kIpv6AddressSize);
  std::copy(source.begin(), source.end(), out.SourceAddress6.begin());
  std::copy(dest.begin(), dest.end(), out.DestAddress6.begin());
  out.Ipv6 = 1;
  out.SourceAddress = Ipv6Fold(out.SourceAddress6);
  out.DestAddress = Ipv6Fold(out.DestAddress6);
  out.SourcePort = 0;
  out.DestPort = 0;
  // Payload length 0 is a jumbogram, whose length stands in a hop-by-hop option: not taken.
  const std::size_t total = kIpv6HeaderSize + payload_length;
  if (payload_length == 0 || !r.Fits(0, total)) return false;
  const auto bytes = datagram.first(total);
  Ipv6Transport transport;
  if (!WalkIpv6Headers(bytes, transport) || transport.Protocol != kIpProtocolTcp ||
      transport.Fragmented) {
    return false;
  }
  ByteReader d(bytes);
  const std::size_t h = transport.Offset;
  out.SourcePort = d.BE16(h + kTcpSourcePortOffset);
  out.DestPort = d.BE16(h + kTcpDestPortOffset);
  out.Sequence = d.BE32(h + kTcpSequenceOffset);
  const std::size_t tcp_header_length = TcpHeaderLength(d.U8(h + kTcpDataOffsetOffset));
  out.Flags = d.U8(h + kTcpFlagsOffset);
  if (!d.ok() || !d.Fits(h, kTcpMinHeaderSize) || h + tcp_header_length > total) return false;
  out.TotalLength = static_cast<std::int32_t>(total);
  out.PayloadOffset = static_cast<std::int32_t>(h + tcp_header_length);
  out.PayloadLength = out.TotalLength - out.PayloadOffset;
  return true;
}

}  // namespace orvanta::capture
