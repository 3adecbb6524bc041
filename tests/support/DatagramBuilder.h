#pragma once  // Builds IPv4 datagrams (TCP segments or other protocols) for the tests.

#include <algorithm>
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

/// TCP flag bits.
inline constexpr std::uint8_t kFin = 0x01, kSyn = 0x02, kRst = 0x04, kPsh = 0x08, kAck = 0x10;

/// One IPv4 datagram: an IPv4 header of IhlWords * 4 bytes (at least 20; options zero), then
/// for TCP a header of TcpWords * 4 bytes (at least 20) and the payload; for another protocol
/// the payload follows the IPv4 header. Addresses are in network order (see Ipv4). The header
/// checksum is right; the total length is the real length unless TotalLength overrides it, and
/// Truncate cuts the bytes handed out. By default: 10.0.0.1:80 to 10.0.0.2:40000, sequence
/// 1000, ACK, don't fragment.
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
    const std::size_t ip = std::max<std::size_t>(ihl_words_ * 4u, 20);
    const std::size_t tcp = protocol_ == 6 ? std::max<std::size_t>(tcp_words_ * 4u, 20) : 0;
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
    if (tcp != 0) {
      PutBE16(d, ip, source_port_);
      PutBE16(d, ip + 2, dest_port_);
      PutBE32(d, ip + 4, sequence_);
      d[ip + 12] = static_cast<std::uint8_t>(tcp_words_ << 4);
      d[ip + 13] = flags_;
      PutBE16(d, ip + 14, 65535);
    }
    std::copy(payload_.begin(), payload_.end(), d.begin() + static_cast<std::ptrdiff_t>(ip + tcp));
    if (truncate_ < d.size()) d.resize(truncate_);
    return d;
  }

 private:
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
