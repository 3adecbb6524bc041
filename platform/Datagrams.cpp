#include "platform/Datagrams.h"

#include <algorithm>

#include "util/ByteReader.h"
#include "util/InternetHeaders.h"

namespace orvanta::platform {
namespace {

using util::ByteReader;
using util::ByteWriter;

constexpr std::uint16_t kEtherTypeIpv4 = 0x0800;
constexpr std::uint16_t kEtherTypeIpv6 = 0x86DD;
constexpr std::uint16_t kEtherTypeVlan = 0x8100;     // 802.1Q
constexpr std::uint16_t kEtherTypeQinQ = 0x88A8;     // 802.1ad
constexpr std::uint16_t kEtherTypeQinQOld = 0x9100;  // early QinQ
constexpr std::size_t kEthernetTypeOffset = 12;
constexpr std::size_t kVlanTagSize = 4;
constexpr std::size_t kBsdLoopbackHeaderSize = 4;
constexpr std::uint32_t kBsdFamilyInet = 2;
// AF_INET6 differs between the BSDs: NetBSD and OpenBSD 24, FreeBSD 28, macOS 30.
constexpr std::uint32_t kBsdFamiliesInet6[] = {24, 28, 30};
constexpr std::size_t kLinuxCookedHeaderSize = 16;
constexpr std::size_t kLinuxCookedProtocolOffset = 14;
constexpr std::size_t kLinuxCooked2HeaderSize = 20;
constexpr std::size_t kLinuxCooked2ProtocolOffset = 0;

// Where the IP datagram starts in a frame, and which version the link layer says it is
// (0: the datagram's own version field tells).
struct IpStart {
  std::ptrdiff_t offset = -1;  // -1: the frame carries no IP
  std::uint8_t version = 0;
};

std::uint8_t VersionOfType(std::uint16_t type) {
  if (type == kEtherTypeIpv4) return util::kIpv4Version;
  if (type == kEtherTypeIpv6) return util::kIpv6Version;
  return 0;
}

bool IsBsdInet6(std::uint32_t family) {
  return std::find(std::begin(kBsdFamiliesInet6), std::end(kBsdFamiliesInet6), family) !=
         std::end(kBsdFamiliesInet6);
}

IpStart IpOffset(LinkLayer link, std::span<const std::uint8_t> frame) {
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
      const std::uint8_t version = VersionOfType(type);
      if (!r.ok() || version == 0) return {};
      return {static_cast<std::ptrdiff_t>(offset + 2), version};
    }
    case LinkLayer::BsdLoopback: {
      // The address family in the byte order of the system that captured.
      const std::uint32_t family_be = r.BE32(0);
      const std::uint32_t family_le = r.LE32(0);
      if (!r.ok()) return {};
      if (family_be == kBsdFamilyInet || family_le == kBsdFamilyInet) {
        return {kBsdLoopbackHeaderSize, util::kIpv4Version};
      }
      if (IsBsdInet6(family_be) || IsBsdInet6(family_le)) {
        return {kBsdLoopbackHeaderSize, util::kIpv6Version};
      }
      return {};
    }
    case LinkLayer::LinuxCooked: {
      const std::uint8_t version = VersionOfType(r.BE16(kLinuxCookedProtocolOffset));
      if (!r.ok() || !r.Fits(0, kLinuxCookedHeaderSize) || version == 0) return {};
      return {kLinuxCookedHeaderSize, version};
    }
    case LinkLayer::LinuxCooked2: {
      const std::uint8_t version = VersionOfType(r.BE16(kLinuxCooked2ProtocolOffset));
      if (!r.ok() || !r.Fits(0, kLinuxCooked2HeaderSize) || version == 0) return {};
      return {kLinuxCooked2HeaderSize, version};
    }
    case LinkLayer::RawIp:
      return {0, 0};
  }
  return {};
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
  left_ = 0;
  split_ = false;
  ipv6_ = false;
  const IpStart start = IpOffset(link, frame);
  if (start.offset < 0) return false;
  const auto ip = frame.subspan(static_cast<std::size_t>(start.offset));
  ByteReader r(ip);
  const std::uint8_t version = r.U8(0) >> 4;
  if (start.version == util::kIpv6Version || (start.version == 0 && version == 6)) {
    ++ipv6_frames_;
    const bool ok = version == util::kIpv6Version && BeginIpv6(ip);
    if (!ok) ++ipv6_dropped_;
    return ok;
  }
  return version == util::kIpv4Version && BeginIpv4(ip);
}

bool DatagramSplitter::BeginIpv4(std::span<const std::uint8_t> frame_ip) {
  using namespace util;  // the header layout
  ByteReader ip(frame_ip);
  const std::uint8_t version_ihl = ip.U8(kIpv4VersionIhlOffset);
  const std::size_t total_length = ip.BE16(kIpv4TotalLengthOffset);
  if (!ip.ok() || !ip.Fits(0, kIpv4MinHeaderSize)) return false;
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
  if (fragment || ip_header_length < kIpv4MinHeaderSize) return false;
  return BeginLong(d.U8(kIpv4ProtocolOffset), ip_header_length);
}

bool DatagramSplitter::BeginIpv6(std::span<const std::uint8_t> frame_ip) {
  using namespace util;  // the header layout
  ByteReader ip(frame_ip);
  const std::size_t payload_length = ip.BE16(kIpv6PayloadLengthOffset);
  if (!ip.ok() || !ip.Fits(0, kIpv6HeaderSize)) return false;
  // Payload length 0 is a jumbogram (its length in a hop-by-hop option); TCP never has 0.
  const std::size_t total_length = kIpv6HeaderSize + payload_length;
  if (payload_length == 0 || !ip.Fits(0, total_length)) return false;
  datagram_ = ip.Bytes(0, total_length);
  ipv6_ = true;
  if (total_length <= kMaxDatagram) {
    left_ = 1;
    return true;
  }

  Ipv6Transport transport;
  if (!WalkIpv6Headers(datagram_, transport) || transport.Fragmented) return false;
  return BeginLong(transport.Protocol, transport.Offset);
}

bool DatagramSplitter::BeginLong(std::uint8_t protocol, std::size_t offset) {
  using namespace util;  // the header layout
  ByteReader d(datagram_);
  if (protocol == kIpProtocolUdp) {
    if (!d.Fits(offset, kUdpHeaderSize) || datagram_.size() > kMaxUdpDatagram) return false;
    left_ = 1;
    return true;
  }
  if (protocol != kIpProtocolTcp || !d.Fits(offset, kTcpMinHeaderSize)) return false;
  tcp_offset_ = offset;
  return BeginSplit(d);
}

bool DatagramSplitter::BeginSplit(util::ByteReader d) {
  using namespace util;  // the header layout
  const std::size_t total_length = d.Size();
  const std::size_t tcp_header_length = TcpHeaderLength(d.U8(tcp_offset_ + kTcpDataOffsetOffset));
  const std::size_t header_length = tcp_offset_ + tcp_header_length;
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

std::size_t DatagramSplitter::NextLength() const {
  if (left_ == 0) return 0;
  if (!split_) return datagram_.size();
  const std::size_t payload_total = datagram_.size() - header_length_;
  return header_length_ + std::min(chunk_, payload_total - next_payload_);
}

std::size_t DatagramSplitter::Next(std::span<std::uint8_t> out) {
  using namespace util;  // the header layout
  if (left_ == 0 || out.size() < kMaxDatagram) return 0;
  --left_;
  ByteReader d(datagram_);
  ByteWriter piece(out);
  if (!split_) {
    if (out.size() < datagram_.size()) {
      ++too_long_for_room_;
      return 0;
    }
    piece.Bytes(0, datagram_);
    return datagram_.size();
  }
  // Begin checked the headers: they fit, and an IPv4 header length is at least 20.
  const std::size_t payload_total = datagram_.size() - header_length_;
  const std::size_t length = std::min(chunk_, payload_total - next_payload_);
  const std::size_t tcp = tcp_offset_;
  const std::uint32_t sequence = d.BE32(tcp + kTcpSequenceOffset);
  std::uint8_t flags = d.U8(tcp + kTcpFlagsOffset);
  piece.Bytes(0, d.Bytes(0, header_length_));
  piece.Bytes(header_length_, d.Bytes(header_length_ + next_payload_, length));

  if (ipv6_) {
    piece.BE16(kIpv6PayloadLengthOffset,
               static_cast<std::uint16_t>(header_length_ + length - kIpv6HeaderSize));
  } else {
    piece.BE16(kIpv4TotalLengthOffset, static_cast<std::uint16_t>(header_length_ + length));
    piece.BE16(kIpv4ChecksumOffset, HeaderChecksum(ByteReader(out.first(tcp))));
  }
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
