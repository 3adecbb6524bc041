#include "capture/PacketInfo.h"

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

}  // namespace orvanta::capture
