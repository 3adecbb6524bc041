#include "capture/PacketInfo.h"

#include "capture/ByteReader.h"

namespace orvanta::capture {
namespace {

constexpr std::size_t kIpv4FixedHeader = 20;  // the addresses end at byte 20
constexpr std::size_t kTcpFixedHeader = 20;
constexpr std::uint8_t kProtocolTcp = 6;

}  // namespace

bool DecodePacket(std::span<const std::uint8_t> datagram, int ip_header_length, PacketInfo& out) {
  const std::size_t count = datagram.size();
  if (ip_header_length < 0 || static_cast<std::size_t>(ip_header_length) >= count) return false;
  if (count < kIpv4FixedHeader) return false;
  const auto h = static_cast<std::size_t>(ip_header_length);

  ByteReader r(datagram);
  out.TotalLength = r.BE16(2);
  out.SourceAddress = r.Raw32(12);
  out.DestAddress = r.Raw32(16);
  const std::uint8_t protocol = r.U8(9);
  if (!r.ok()) return false;
  if (protocol != kProtocolTcp) {
    out.SourcePort = 0;
    out.DestPort = 0;
    return false;
  }
  // A datagram that claims more bytes than were received is dropped whole.
  if (static_cast<std::size_t>(out.TotalLength) > count) return false;
  if (h + kTcpFixedHeader > count) return false;

  out.SourcePort = r.BE16(h);
  out.DestPort = r.BE16(h + 2);
  out.Sequence = r.BE32(h + 4);
  const std::size_t tcp_header_length = std::size_t{r.U8(h + 12)} >> 4 << 2;
  out.Flags = r.U8(h + 13);
  if (!r.ok()) return false;
  const std::size_t payload_offset = h + tcp_header_length;
  if (payload_offset > count) return false;
  out.PayloadOffset = static_cast<std::int32_t>(payload_offset);
  out.PayloadLength = out.TotalLength - out.PayloadOffset;
  return true;
}

}  // namespace orvanta::capture
