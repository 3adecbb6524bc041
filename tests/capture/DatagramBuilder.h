/*
 * Setters on one builder object only record header fields, payload and deliberate distortions,
 * each returning the same object so that calls chain. Build then lays everything out in a fresh
 * byte vector, so setter order does not matter and one builder can be built again after a change.
 * Fields that no setter covers, both checksums among them, stay zero.
 */
#pragma once  // Builds IPv4/TCP (or other IPv4) datagrams for the capture tests.

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

namespace orvanta::test {

inline std::vector<std::uint8_t> Bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

/// An IPv4 address a.b.c.d as the four header bytes stand in memory (network order).
inline std::uint32_t Ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  const std::uint8_t bytes[4] = {a, b, c, d};
  std::uint32_t value;
  std::copy(bytes, bytes + 4, reinterpret_cast<std::uint8_t*>(&value));
  return value;
}

/// One datagram: a 20-byte IPv4 header (or longer, with IhlWords), a TCP header of 20 bytes (or
/// TcpOffsetWords * 4) and the payload. Total length is the real length unless overridden;
/// Truncate cuts the received bytes.
class Ipv4Tcp {
 public:
  Ipv4Tcp& From(std::uint32_t address, std::uint16_t port) {
    source_ = address;
    source_port_ = port;
    return *this;
  }
  Ipv4Tcp& To(std::uint32_t address, std::uint16_t port) {
    dest_ = address;
    dest_port_ = port;
    return *this;
  }
  Ipv4Tcp& Seq(std::uint32_t sequence) {
    sequence_ = sequence;
    return *this;
  }
  Ipv4Tcp& Payload(std::vector<std::uint8_t> payload) {
    payload_ = std::move(payload);
    return *this;
  }
  Ipv4Tcp& Payload(std::string_view text) { return Payload(Bytes(text)); }
  Ipv4Tcp& Protocol(std::uint8_t protocol) {
    protocol_ = protocol;
    return *this;
  }
  Ipv4Tcp& IhlWords(std::uint8_t words) {
    ihl_words_ = words;
    return *this;
  }
  Ipv4Tcp& TcpOffsetWords(std::uint8_t words) {
    tcp_words_ = words;
    return *this;
  }
  // Changes only the length written in the IPv4 header, not the number of bytes built.
  Ipv4Tcp& TotalLength(std::uint16_t total) {
    total_override_ = total;
    has_total_override_ = true;
    return *this;
  }
  Ipv4Tcp& Version(std::uint8_t version) {
    version_ = version;
    return *this;
  }
  Ipv4Tcp& Truncate(std::size_t count) {
    truncate_ = count;
    return *this;
  }

  [[nodiscard]] std::vector<std::uint8_t> Build() const {
    // The buffer keeps at least 20 bytes per header even when a smaller word count is set, so the
    // fixed offsets below stay in bounds. IhlWords(4) writes 4 into the header, yet the TCP header
    // still starts at byte 20.
    const std::size_t ip_len = std::max<std::size_t>(ihl_words_ * 4u, 20);
    const std::size_t tcp_len = std::max<std::size_t>(tcp_words_ * 4u, 20);
    std::vector<std::uint8_t> d(ip_len + tcp_len + payload_.size(), 0);
    d[0] = static_cast<std::uint8_t>(version_ << 4 | (ihl_words_ & 0x0F));
    const std::size_t total = has_total_override_ ? total_override_ : d.size();
    d[2] = static_cast<std::uint8_t>(total >> 8);
    d[3] = static_cast<std::uint8_t>(total);
    d[8] = 64;
    d[9] = protocol_;
    // The addresses are already in network order in memory and are copied as they stand, while
    // ports and sequence number are host values split high byte first: port 50000 (0xC350) becomes
    // C3 50.
    std::copy_n(reinterpret_cast<const std::uint8_t*>(&source_), 4, d.begin() + 12);
    std::copy_n(reinterpret_cast<const std::uint8_t*>(&dest_), 4, d.begin() + 16);
    std::uint8_t* t = d.data() + ip_len;
    t[0] = static_cast<std::uint8_t>(source_port_ >> 8);
    t[1] = static_cast<std::uint8_t>(source_port_);
    t[2] = static_cast<std::uint8_t>(dest_port_ >> 8);
    t[3] = static_cast<std::uint8_t>(dest_port_);
    for (int i = 0; i < 4; ++i) t[4 + i] = static_cast<std::uint8_t>(sequence_ >> (24 - 8 * i));
    t[12] = static_cast<std::uint8_t>(tcp_words_ << 4);
    t[13] = payload_.empty() ? 0x10 : 0x18;  // ACK, or PSH+ACK
    std::copy(payload_.begin(), payload_.end(),
              d.begin() + static_cast<std::ptrdiff_t>(ip_len + tcp_len));
    // Cutting comes last because the writes above need the full buffer, and the length field keeps
    // its earlier value: a 10-byte payload with default headers gives 50, and Truncate(30) leaves
    // 30 bytes that still claim 50.
    if (truncate_ < d.size()) d.resize(truncate_);
    return d;
  }

 private:
  std::uint32_t source_ = Ipv4(10, 0, 0, 2);
  std::uint32_t dest_ = Ipv4(10, 0, 0, 1);
  std::uint16_t source_port_ = 80;
  std::uint16_t dest_port_ = 50000;
  std::uint32_t sequence_ = 1000;
  std::vector<std::uint8_t> payload_;
  std::uint8_t protocol_ = 6;
  std::uint8_t version_ = 4;
  std::uint8_t ihl_words_ = 5;
  std::uint8_t tcp_words_ = 5;
  std::uint16_t total_override_ = 0;
  // A separate flag lets a test override the length with 0.
  bool has_total_override_ = false;
  // The largest size_t is never below the datagram's size, so by default nothing is cut.
  std::size_t truncate_ = static_cast<std::size_t>(-1);
};

}  // namespace orvanta::test
