#include "platform/Datagrams.h"

#include <algorithm>

#include "util/ByteReader.h"
#include "util/InternetHeaders.h"

namespace orvanta::platform {
namespace {

using util::ByteReader;
using util::ByteWriter;

constexpr std::uint16_t kEtherTypeIpv4 = 0x0800;
constexpr std::uint16_t kEtherTypeVlan = 0x8100;     // 802.1Q
constexpr std::uint16_t kEtherTypeQinQ = 0x88A8;     // 802.1ad
constexpr std::uint16_t kEtherTypeQinQOld = 0x9100;  // early QinQ
constexpr std::size_t kEthernetTypeOffset = 12;
constexpr std::size_t kVlanTagSize = 4;
constexpr std::size_t kBsdLoopbackHeaderSize = 4;
constexpr std::uint32_t kBsdFamilyInet = 2;
constexpr std::size_t kLinuxCookedHeaderSize = 16;
constexpr std::size_t kLinuxCookedProtocolOffset = 14;
constexpr std::size_t kLinuxCooked2HeaderSize = 20;
constexpr std::size_t kLinuxCooked2ProtocolOffset = 0;

// The offset of the IPv4 header in the frame, or -1 when the frame carries no IPv4.
std::ptrdiff_t Ipv4Offset(LinkLayer link, std::span<const std::uint8_t> frame) {
  ByteReader r(frame);
  switch (link) {
    case LinkLayer::Ethernet: {
      // The type field; after each VLAN tag the next type field.
      std::size_t offset = kEthernetTypeOffset;
      std::uint16_t type = r.BE16(offset);
      while (type == kEtherTypeVlan || type == kEtherTypeQinQ || type == kEtherTypeQinQOld) {
        offset += kVlanTagSize;
        type = r.BE16(offset);
      }
      if (!r.ok() || type != kEtherTypeIpv4) return -1;
      return static_cast<std::ptrdiff_t>(offset + 2);
    }
    case LinkLayer::BsdLoopback: {
      // The address family in the byte order of the system that captured.
      const std::uint32_t family_be = r.BE32(0);
      const std::uint32_t family_le = r.LE32(0);
      if (!r.ok() || (family_be != kBsdFamilyInet && family_le != kBsdFamilyInet)) return -1;
      return kBsdLoopbackHeaderSize;
    }
    case LinkLayer::LinuxCooked: {
      const std::uint16_t type = r.BE16(kLinuxCookedProtocolOffset);
      if (!r.ok() || !r.Fits(0, kLinuxCookedHeaderSize) || type != kEtherTypeIpv4) return -1;
      return kLinuxCookedHeaderSize;
    }
    case LinkLayer::LinuxCooked2: {
      const std::uint16_t type = r.BE16(kLinuxCooked2ProtocolOffset);
      if (!r.ok() || !r.Fits(0, kLinuxCooked2HeaderSize) || type != kEtherTypeIpv4) return -1;
      return kLinuxCooked2HeaderSize;
    }
    case LinkLayer::RawIpv4:
      return 0;
  }
  return -1;
}

// The one's-complement sum of the header's 16-bit words, checksum field taken as zero.
std::uint16_t HeaderChecksum(ByteReader header) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < header.Size(); i += 2) {
    if (i != util::kIpv4ChecksumOffset) sum += header.BE16(i);
  }
  while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

}  // namespace

bool DatagramSplitter::Begin(LinkLayer link, std::span<const std::uint8_t> frame) {
  using namespace util;  // the header layout
  left_ = 0;
  split_ = false;
  const std::ptrdiff_t offset = Ipv4Offset(link, frame);
  if (offset < 0) return false;
  ByteReader ip(frame.subspan(static_cast<std::size_t>(offset)));
  const std::uint8_t version_ihl = ip.U8(kIpv4VersionIhlOffset);
  const std::size_t total_length = ip.BE16(kIpv4TotalLengthOffset);
  if (!ip.ok() || !ip.Fits(0, kIpv4MinHeaderSize) || (version_ihl >> 4) != kIpv4Version) {
    return false;
  }
  // Cut to the total length (padding and trailers go); a datagram claiming more bytes than
  // were captured is dropped rather than handed on short.
  if (total_length < kIpv4MinHeaderSize || !ip.Fits(0, total_length)) return false;
  datagram_ = ip.Bytes(0, total_length);
  if (total_length <= kMaxDatagram) {
    left_ = 1;
    return true;
  }

  ByteReader d(datagram_);
  const std::size_t ip_header_length = Ipv4HeaderLength(version_ihl);
  const bool fragment = (d.BE16(kIpv4FragmentOffset) & kIpv4FragmentMask) != 0;
  if (d.U8(kIpv4ProtocolOffset) != kIpProtocolTcp || fragment ||
      ip_header_length < kIpv4MinHeaderSize || !d.Fits(ip_header_length, kTcpMinHeaderSize)) {
    return false;
  }
  const std::size_t tcp_header_length =
      TcpHeaderLength(d.U8(ip_header_length + kTcpDataOffsetOffset));
  const std::size_t header_length = ip_header_length + tcp_header_length;
  if (!d.ok() || tcp_header_length < kTcpMinHeaderSize || header_length > total_length ||
      header_length >= kMaxDatagram) {
    return false;
  }
  header_length_ = header_length;
  chunk_ = kMaxDatagram - header_length;
  next_payload_ = 0;
  const std::size_t payload = total_length - header_length;
  left_ = (payload + chunk_ - 1) / chunk_;
  split_ = true;
  return true;
}

std::size_t DatagramSplitter::Next(std::span<std::uint8_t> out) {
  using namespace util;  // the header layout
  if (left_ == 0 || out.size() < kMaxDatagram) return 0;
  --left_;
  ByteReader d(datagram_);
  ByteWriter piece(out);
  if (!split_) {
    piece.Bytes(0, datagram_);
    return datagram_.size();
  }
  // Begin checked the headers: they fit, and the IPv4 header length is at least 20.
  const std::size_t payload_total = datagram_.size() - header_length_;
  const std::size_t length = std::min(chunk_, payload_total - next_payload_);
  const std::size_t ip_header_length = Ipv4HeaderLength(d.U8(kIpv4VersionIhlOffset));
  const std::size_t tcp = ip_header_length;
  const std::uint32_t sequence = d.BE32(tcp + kTcpSequenceOffset);
  std::uint8_t flags = d.U8(tcp + kTcpFlagsOffset);
  piece.Bytes(0, d.Bytes(0, header_length_));
  piece.Bytes(header_length_, d.Bytes(header_length_ + next_payload_, length));

  piece.BE16(kIpv4TotalLengthOffset, static_cast<std::uint16_t>(header_length_ + length));
  piece.BE16(kIpv4ChecksumOffset, HeaderChecksum(ByteReader(out.first(ip_header_length))));
  piece.BE32(tcp + kTcpSequenceOffset, sequence + static_cast<std::uint32_t>(next_payload_));
  // Connection flags stay at the edges: SYN on the first piece, FIN, RST and PSH on the last.
  const bool first = next_payload_ == 0;
  const bool last = left_ == 0;
  if (!first) flags = static_cast<std::uint8_t>(flags & ~kTcpSyn);
  if (!last) flags = static_cast<std::uint8_t>(flags & ~(kTcpFin | kTcpRst | kTcpPsh));
  piece.U8(tcp + kTcpFlagsOffset, flags);
  next_payload_ += length;
  return header_length_ + length;
}

}  // namespace orvanta::platform
