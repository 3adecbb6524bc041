#pragma once  // Builds IPv4 and IPv6 datagrams (TCP segments or other protocols) for the tests.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace orvanta::test {

using ByteString = std::vector<std::uint8_t>;

inline void PutBE16(ByteString& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v >> 8);
  b[at + 1] = static_cast<std::uint8_t>(v);
}
inline void PutBE32(ByteString& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
inline std::uint16_t GetBE16(const ByteString& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}
inline std::uint32_t GetBE32(const ByteString& b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
         std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}
inline ByteString TextBytes(std::string_view text) {
  return {text.begin(), text.end()};
}
/// `count` bytes of a recognisable pattern starting at `seed`.
inline ByteString PatternBytes(std::size_t count, std::uint32_t seed = 0) {
  ByteString b(count);
  for (std::size_t i = 0; i < count; ++i) b[i] = static_cast<std::uint8_t>((seed + i) * 7 + 3);
  return b;
}

/// An IPv4 address a.b.c.d as the four header bytes stand in memory (network order), the form
/// the engine and the builder take addresses in.
inline std::uint32_t Ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  const std::uint8_t bytes[4] = {a, b, c, d};
  std::uint32_t value;
  std::copy(bytes, bytes + 4, reinterpret_cast<std::uint8_t*>(&value));
  return value;
}

/// An IPv6 address: its 16 bytes in network order.
using Ipv6Bytes = std::array<std::uint8_t, 16>;
/// The address of eight 16-bit groups, as written in text ({0, 0, 0, 0, 0, 0, 0, 1} is ::1).
inline Ipv6Bytes Ipv6(std::array<std::uint16_t, 8> groups) {
  Ipv6Bytes bytes{};
  for (std::size_t i = 0; i < 8; ++i) {
    bytes[2 * i] = static_cast<std::uint8_t>(groups[i] >> 8);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(groups[i]);
  }
  return bytes;
}

/// IPv6 next-header values of the extension headers.
inline constexpr std::uint8_t kHopByHop = 0, kRouting = 43, kFragmentHeader = 44, kAuthHeader = 51,
                              kDestOptions = 60;

/// TCP flag bits.
inline constexpr std::uint8_t kFin = 0x01, kSyn = 0x02, kRst = 0x04, kPsh = 0x08, kAck = 0x10;

/// One IPv4 datagram: an IPv4 header of IhlWords * 4 bytes (at least 20; options zero), then
/// for TCP a header of TcpWords * 4 bytes (at least 20) and the payload; for another protocol
/// the payload follows the IPv4 header. Addresses are in network order (see Ipv4). The header
/// checksum is right; the total length is the real length unless TotalLength overrides it, and
/// Truncate cuts the bytes handed out. By default: 10.0.0.1:80 to 10.0.0.2:40000, sequence
/// 1000, ACK, don't fragment.
/// From6/To6 (or Ipv6) make it an IPv6 datagram instead (by default 2001:db8::1 to
/// 2001:db8::2): the 40-byte header, the extension headers added by Extension in their order,
/// then TCP (or the payload of another protocol); the payload length is the real one unless
/// PayloadLengthField overrides it.
/// Udp makes the transport UDP: an 8-byte header (the ports, the length of header and payload,
/// checksum 0) before the payload.

class Datagram {
 public:
  Datagram& From(std::uint32_t address, std::uint16_t port) {
    source_ = address;
    source_port_ = port;
    return *this;
  }
  Datagram& To(std::uint32_t address, std::uint16_t port) {
    dest_ = address;
    dest_port_ = port;
    return *this;
  }
  Datagram& Ipv6() {
    ipv6_ = true;
    return *this;
  }
  Datagram& From6(const Ipv6Bytes& address, std::uint16_t port) {
    ipv6_ = true;
    source6_ = address;
    source_port_ = port;
    return *this;
  }
  Datagram& To6(const Ipv6Bytes& address, std::uint16_t port) {
    ipv6_ = true;
    dest6_ = address;
    dest_port_ = port;
    return *this;
  }
  /// Appends an IPv6 extension header of `type` taking `length` bytes (a multiple of 8, of 4
  /// for the authentication header; 8 for a fragment header, whose offset-and-flags field is
  /// `fragment_field`); its body is zeros.
  Datagram& Extension(std::uint8_t type, std::size_t length, std::uint16_t fragment_field = 0) {
    ipv6_ = true;
    extensions_.push_back({type, length, fragment_field});
    return *this;
  }
  Datagram& PayloadLengthField(std::uint16_t value) {
    payload_length_ = value;
    has_payload_length_ = true;
    return *this;
  }
  Datagram& Seq(std::uint32_t sequence) {
    sequence_ = sequence;
    return *this;
  }
  Datagram& Flags(std::uint8_t flags) {
    flags_ = flags;
    return *this;
  }
  Datagram& Payload(ByteString payload) {
    payload_ = std::move(payload);
    return *this;
  }
  Datagram& Payload(std::string_view text) { return Payload(TextBytes(text)); }
  Datagram& Protocol(std::uint8_t protocol) {
    protocol_ = protocol;
    return *this;
  }
  Datagram& Udp() {
    protocol_ = 17;
    udp_ = true;
    return *this;
  }
  Datagram& Version(std::uint8_t version) {
    version_ = version;
    return *this;
  }
  /// The IPv4 header-length field; the header takes max(words * 4, 20) bytes.
  Datagram& IhlWords(std::uint8_t words) {
    ihl_words_ = words;
    return *this;
  }
  /// The TCP data-offset field; the header takes max(words * 4, 20) bytes.
  Datagram& TcpWords(std::uint8_t words) {
    tcp_words_ = words;
    return *this;
  }
  Datagram& FragmentField(std::uint16_t field) {
    fragment_ = field;
    return *this;
  }
  Datagram& TotalLength(std::uint16_t total) {
    total_ = total;
    has_total_ = true;
    return *this;
  }
  Datagram& Truncate(std::size_t count) {
    truncate_ = count;
    return *this;
  }

  [[nodiscard]] ByteString Build() const {
    if (ipv6_) return BuildIpv6();
    const std::size_t ip = std::max<std::size_t>(ihl_words_ * 4u, 20);
    const std::size_t tcp = TransportHeaderSize();
    ByteString d(ip + tcp + payload_.size(), 0);
    d[0] = static_cast<std::uint8_t>(version_ << 4 | (ihl_words_ & 0x0F));
    PutBE16(d, 2, has_total_ ? total_ : static_cast<std::uint16_t>(d.size()));
    PutBE16(d, 4, 0x1234);
    PutBE16(d, 6, fragment_);
    d[8] = 64;
    d[9] = protocol_;
    std::copy_n(reinterpret_cast<const std::uint8_t*>(&source_), 4, d.begin() + 12);
    std::copy_n(reinterpret_cast<const std::uint8_t*>(&dest_), 4, d.begin() + 16);
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < ip; i += 2) sum += GetBE16(d, i);
    while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
    PutBE16(d, 10, static_cast<std::uint16_t>(~sum));
    PutTransport(d, ip);
    std::copy(payload_.begin(), payload_.end(), d.begin() + static_cast<std::ptrdiff_t>(ip + tcp));
    if (truncate_ < d.size()) d.resize(truncate_);
    return d;
  }

 private:
  struct ExtensionHeader {
    std::uint8_t type;
    std::size_t length;
    std::uint16_t fragment_field;
  };

  [[nodiscard]] std::size_t TransportHeaderSize() const {
    if (udp_) return 8;
    return protocol_ == 6 ? std::max<std::size_t>(tcp_words_ * 4u, 20) : 0;
  }

  void PutTransport(ByteString& d, std::size_t at) const {
    if (udp_) {
      PutBE16(d, at, source_port_);
      PutBE16(d, at + 2, dest_port_);
      PutBE16(d, at + 4, static_cast<std::uint16_t>(8 + payload_.size()));
    } else if (protocol_ == 6) {
      PutTcp(d, at);
    }
  }

  void PutTcp(ByteString& d, std::size_t at) const {
    PutBE16(d, at, source_port_);
    PutBE16(d, at + 2, dest_port_);
    PutBE32(d, at + 4, sequence_);
    d[at + 12] = static_cast<std::uint8_t>(tcp_words_ << 4);
    d[at + 13] = flags_;
    PutBE16(d, at + 14, 65535);
  }

  [[nodiscard]] ByteString BuildIpv6() const {
    std::size_t headers = 40;
    for (const auto& e : extensions_) headers += e.length;
    const std::size_t tcp = TransportHeaderSize();
    ByteString d(headers + tcp + payload_.size(), 0);
    d[0] = static_cast<std::uint8_t>(version_ == 4 ? 0x60 : version_ << 4);
    PutBE16(d, 4,
            has_payload_length_ ? payload_length_ : static_cast<std::uint16_t>(d.size() - 40));
    d[6] = extensions_.empty() ? protocol_ : extensions_.front().type;
    d[7] = 64;
    std::copy(source6_.begin(), source6_.end(), d.begin() + 8);
    std::copy(dest6_.begin(), dest6_.end(), d.begin() + 24);
    std::size_t at = 40;
    for (std::size_t i = 0; i < extensions_.size(); ++i) {
      const auto& e = extensions_[i];
      d[at] = i + 1 < extensions_.size() ? extensions_[i + 1].type : protocol_;
      if (e.type == kFragmentHeader) {
        PutBE16(d, at + 2, e.fragment_field);
        PutBE32(d, at + 4, 0xABCD);
      } else if (e.type == kAuthHeader) {
        d[at + 1] = static_cast<std::uint8_t>(e.length / 4 - 2);
      } else {
        d[at + 1] = static_cast<std::uint8_t>(e.length / 8 - 1);
      }
      at += e.length;
    }
    PutTransport(d, at);
    std::copy(payload_.begin(), payload_.end(), d.begin() + static_cast<std::ptrdiff_t>(at + tcp));
    if (truncate_ < d.size()) d.resize(truncate_);
    return d;
  }

  bool ipv6_ = false;
  bool udp_ = false;
  Ipv6Bytes source6_ = test::Ipv6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1});
  Ipv6Bytes dest6_ = test::Ipv6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 2});
  std::vector<ExtensionHeader> extensions_;
  std::uint16_t payload_length_ = 0;
  bool has_payload_length_ = false;
  std::uint32_t source_ = Ipv4(10, 0, 0, 1), dest_ = Ipv4(10, 0, 0, 2);
  std::uint16_t source_port_ = 80, dest_port_ = 40000;
  std::uint32_t sequence_ = 1000;
  std::uint8_t flags_ = kAck;
  std::uint8_t protocol_ = 6;
  std::uint8_t version_ = 4;
  std::uint8_t ihl_words_ = 5;
  std::uint8_t tcp_words_ = 5;
  std::uint16_t fragment_ = 0x4000;  // don't fragment
  std::uint16_t total_ = 0;
  bool has_total_ = false;
  std::size_t truncate_ = static_cast<std::size_t>(-1);
  ByteString payload_;
};

}  // namespace orvanta::test
