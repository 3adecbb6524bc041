#include "platform/Datagrams.h"

#include <algorithm>
#include <cstring>

namespace orvanta::platform {
namespace {

constexpr std::size_t kIpv4MinHeader = 20;
constexpr std::size_t kTcpMinHeader = 20;
constexpr std::uint16_t kEtherTypeIpv4 = 0x0800;
constexpr std::uint8_t kProtocolTcp = 6;
constexpr std::uint8_t kTcpFin = 0x01, kTcpSyn = 0x02, kTcpRst = 0x04, kTcpPsh = 0x08;

std::uint16_t LoadBE16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
std::uint32_t LoadBE32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}
void StoreBE16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
void StoreBE32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// The offset of the IPv4 header in the frame, or -1 when the frame carries no IPv4.
std::ptrdiff_t Ipv4Offset(LinkLayer link, std::span<const std::uint8_t> frame) {
  const std::size_t size = frame.size();
  switch (link) {
    case LinkLayer::Ethernet: {
      if (size < 14) return -1;
      std::size_t offset = 12;  // the type field, after each VLAN tag the next type field
      std::uint16_t type = LoadBE16(&frame[offset]);
      while (type == 0x8100 || type == 0x88A8 || type == 0x9100) {
        offset += 4;
        if (size < offset + 2) return -1;
        type = LoadBE16(&frame[offset]);
      }
      return type == kEtherTypeIpv4 ? static_cast<std::ptrdiff_t>(offset + 2) : -1;
    }
    case LinkLayer::BsdLoopback: {
      if (size < 4) return -1;
      const std::uint32_t family_be = LoadBE32(&frame[0]);
      const std::uint32_t family_le = (std::uint32_t{frame[3]} << 24) |
                                      (std::uint32_t{frame[2]} << 16) |
                                      (std::uint32_t{frame[1]} << 8) | frame[0];
      return family_be == 2 || family_le == 2 ? 4 : -1;
    }
    case LinkLayer::LinuxCooked:
      if (size < 16) return -1;
      return LoadBE16(&frame[14]) == kEtherTypeIpv4 ? 16 : -1;
    case LinkLayer::LinuxCooked2:
      if (size < 20) return -1;
      return LoadBE16(&frame[0]) == kEtherTypeIpv4 ? 20 : -1;
    case LinkLayer::RawIpv4:
      return 0;
  }
  return -1;
}

void StoreHeaderChecksum(std::uint8_t* ip, std::size_t ip_header_length) {
  ip[10] = 0;
  ip[11] = 0;
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < ip_header_length; i += 2) sum += LoadBE16(&ip[i]);
  while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
  StoreBE16(&ip[10], static_cast<std::uint16_t>(~sum));
}

}  // namespace

bool DatagramSplitter::Begin(LinkLayer link, std::span<const std::uint8_t> frame) {
  left_ = 0;
  split_ = false;
  const std::ptrdiff_t offset = Ipv4Offset(link, frame);
  if (offset < 0) return false;
  const std::span<const std::uint8_t> ip = frame.subspan(static_cast<std::size_t>(offset));
  if (ip.size() < kIpv4MinHeader || (ip[0] >> 4) != 4) return false;
  const std::size_t total_length = LoadBE16(&ip[2]);
  // Cut to the total length (padding and trailers go); a datagram claiming more bytes than
  // were captured is dropped rather than handed on short.
  if (total_length < kIpv4MinHeader || total_length > ip.size()) return false;
  datagram_ = ip.first(total_length);
  if (total_length <= kMaxDatagram) {
    left_ = 1;
    return true;
  }

  const std::size_t ip_header_length = std::size_t{ip[0] & 0x0Fu} * 4;
  const bool fragment = (LoadBE16(&ip[6]) & 0x3FFF) != 0;  // more-fragments flag or offset
  if (ip[9] != kProtocolTcp || fragment || ip_header_length < kIpv4MinHeader ||
      ip_header_length > total_length || total_length - ip_header_length < kTcpMinHeader) {
    return false;
  }
  const std::size_t tcp_header_length =
      static_cast<std::size_t>(datagram_[ip_header_length + 12] >> 4) * 4;
  const std::size_t header_length = ip_header_length + tcp_header_length;
  if (tcp_header_length < kTcpMinHeader || header_length > total_length ||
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
  if (left_ == 0 || out.size() < kMaxDatagram) return 0;
  --left_;
  if (!split_) {
    std::memcpy(out.data(), datagram_.data(), datagram_.size());
    return datagram_.size();
  }
  const std::size_t payload_total = datagram_.size() - header_length_;
  const std::size_t length = std::min(chunk_, payload_total - next_payload_);
  std::uint8_t* piece = out.data();
  std::memcpy(piece, datagram_.data(), header_length_);
  std::memcpy(piece + header_length_, datagram_.data() + header_length_ + next_payload_, length);

  const std::size_t ip_header_length = std::size_t{piece[0] & 0x0Fu} * 4;
  std::uint8_t* tcp = piece + ip_header_length;
  StoreBE16(&piece[2], static_cast<std::uint16_t>(header_length_ + length));
  StoreHeaderChecksum(piece, ip_header_length);
  StoreBE32(&tcp[4], LoadBE32(&tcp[4]) + static_cast<std::uint32_t>(next_payload_));
  // Connection flags stay at the edges: SYN on the first piece, FIN, RST and PSH on the last.
  const bool first = next_payload_ == 0;
  const bool last = left_ == 0;
  if (!first) tcp[13] = static_cast<std::uint8_t>(tcp[13] & ~kTcpSyn);
  if (!last) tcp[13] = static_cast<std::uint8_t>(tcp[13] & ~(kTcpFin | kTcpRst | kTcpPsh));
  next_payload_ += length;
  return header_length_ + length;
}

}  // namespace orvanta::platform
