#pragma once  // Builds IPv4 datagrams and link-layer frames and writes them as pcap/pcapng files.

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "tests/support/TempDir.h"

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

/// TCP flag bits.
inline constexpr std::uint8_t kFin = 0x01, kSyn = 0x02, kRst = 0x04, kPsh = 0x08, kAck = 0x10;

/// One IPv4 datagram: a 20-byte IPv4 header, then a TCP header of TcpWords * 4 bytes (or, for
/// another protocol, nothing) and the payload. Addresses are host-order numbers (a.b.c.d =
/// a << 24 | ...). The total length is the real length unless TotalLength overrides it.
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
  Datagram& Protocol(std::uint8_t protocol) {
    protocol_ = protocol;
    return *this;
  }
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
    return *this;
  }

  [[nodiscard]] ByteString Build() const {
    const std::size_t tcp = protocol_ == 6 ? tcp_words_ * 4u : 0;
    ByteString d(20 + tcp + payload_.size(), 0);
    d[0] = 0x45;
    PutBE16(d, 2, total_ != 0 ? total_ : static_cast<std::uint16_t>(d.size()));
    PutBE16(d, 4, 0x1234);
    PutBE16(d, 6, fragment_);
    d[8] = 64;
    d[9] = protocol_;
    PutBE32(d, 12, source_);
    PutBE32(d, 16, dest_);
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < 20; i += 2) sum += GetBE16(d, i);
    while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
    PutBE16(d, 10, static_cast<std::uint16_t>(~sum));
    if (tcp != 0) {
      PutBE16(d, 20, source_port_);
      PutBE16(d, 22, dest_port_);
      PutBE32(d, 24, sequence_);
      d[32] = static_cast<std::uint8_t>(tcp_words_ << 4);
      d[33] = flags_;
      PutBE16(d, 34, 65535);
    }
    std::copy(payload_.begin(), payload_.end(), d.begin() + 20 + static_cast<long>(tcp));
    return d;
  }

 private:
  std::uint32_t source_ = 0x0A000001, dest_ = 0x0A000002;
  std::uint16_t source_port_ = 80, dest_port_ = 40000;
  std::uint32_t sequence_ = 1000;
  std::uint8_t flags_ = kAck;
  std::uint8_t protocol_ = 6;
  std::uint8_t tcp_words_ = 5;
  std::uint16_t fragment_ = 0x4000;  // don't fragment
  std::uint16_t total_ = 0;
  ByteString payload_;
};

/// Link-layer framing of a datagram, as the pcap link types store it.
enum class Link : std::uint32_t {
  Null = 0,
  Ethernet = 1,
  Raw = 101,
  Cooked = 113,
  Cooked2 = 276,
  Ieee80211 = 105
};

inline ByteString EthernetFrame(const ByteString& datagram, std::uint16_t type = 0x0800,
                           std::vector<std::uint16_t> vlan_tags = {}) {
  ByteString f(12, 0xAA);
  for (std::uint16_t tpid : vlan_tags) {
    f.push_back(static_cast<std::uint8_t>(tpid >> 8));
    f.push_back(static_cast<std::uint8_t>(tpid));
    f.push_back(0x00);
    f.push_back(0x05);  // VLAN id 5
  }
  f.push_back(static_cast<std::uint8_t>(type >> 8));
  f.push_back(static_cast<std::uint8_t>(type));
  f.insert(f.end(), datagram.begin(), datagram.end());
  return f;
}

/// `head` followed by `tail`.
inline ByteString Concat(const ByteString& head, const ByteString& tail) {
  ByteString out(head.size() + tail.size());
  std::copy(head.begin(), head.end(), out.begin());
  std::copy(tail.begin(), tail.end(), out.begin() + static_cast<long>(head.size()));
  return out;
}

inline ByteString Frame(Link link, const ByteString& datagram) {
  switch (link) {
    case Link::Ethernet:
      return EthernetFrame(datagram);
    case Link::Null:
      return Concat({2, 0, 0, 0}, datagram);  // AF_INET, little-endian writer
    case Link::Cooked: {
      ByteString header(16, 0);
      header[14] = 0x08;
      return Concat(header, datagram);
    }
    case Link::Cooked2: {
      ByteString header(20, 0);
      header[0] = 0x08;
      return Concat(header, datagram);
    }
    case Link::Raw:
    case Link::Ieee80211:
      break;
  }
  return datagram;
}

/// A capture file in memory: frames with their capture times, written as pcap or pcapng.
class CaptureFile {
 public:
  explicit CaptureFile(Link link = Link::Ethernet) : link_(link) {}

  /// Adds a frame captured at `micros` microseconds after 1970 (cut to `caplen` when given).
  CaptureFile& Add(ByteString frame, std::uint64_t micros, std::size_t caplen = SIZE_MAX) {
    packets_.push_back({std::move(frame), micros, caplen});
    return *this;
  }
  /// Adds a datagram in this file's link framing.
  CaptureFile& AddDatagram(const ByteString& datagram, std::uint64_t micros) {
    return Add(Frame(link_, datagram), micros);
  }

  /// The classic little-endian microsecond pcap format.
  [[nodiscard]] ByteString Pcap() const {
    ByteString out;
    Put32(out, 0xA1B2C3D4);
    Put16(out, 2);
    Put16(out, 4);
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, 262144);
    Put32(out, static_cast<std::uint32_t>(link_));
    for (const auto& p : packets_) {
      const std::size_t caplen = std::min(p.caplen, p.frame.size());
      Put32(out, static_cast<std::uint32_t>(p.micros / 1000000));
      Put32(out, static_cast<std::uint32_t>(p.micros % 1000000));
      Put32(out, static_cast<std::uint32_t>(caplen));
      Put32(out, static_cast<std::uint32_t>(p.frame.size()));
      out.insert(out.end(), p.frame.begin(), p.frame.begin() + static_cast<long>(caplen));
    }
    return out;
  }

  /// pcapng: a section header, one interface (microsecond times), enhanced packet blocks.
  [[nodiscard]] ByteString Pcapng() const {
    ByteString out;
    Block(out, 0x0A0D0D0A, [](ByteString& b) {
      Put32(b, 0x1A2B3C4D);
      Put16(b, 1);
      Put16(b, 0);
      Put32(b, 0xFFFFFFFF);  // section length unknown
      Put32(b, 0xFFFFFFFF);
    });
    Block(out, 1, [&](ByteString& b) {
      Put16(b, static_cast<std::uint16_t>(link_));
      Put16(b, 0);
      Put32(b, 262144);
    });
    for (const auto& p : packets_) {
      Block(out, 6, [&](ByteString& b) {
        const std::size_t caplen = std::min(p.caplen, p.frame.size());
        Put32(b, 0);  // interface 0
        Put32(b, static_cast<std::uint32_t>(p.micros >> 32));
        Put32(b, static_cast<std::uint32_t>(p.micros));
        Put32(b, static_cast<std::uint32_t>(caplen));
        Put32(b, static_cast<std::uint32_t>(p.frame.size()));
        b.insert(b.end(), p.frame.begin(), p.frame.begin() + static_cast<long>(caplen));
        while (b.size() % 4 != 0) b.push_back(0);
      });
    }
    return out;
  }

  void WritePcap(const std::filesystem::path& path) const { WriteAll(path, Pcap()); }
  void WritePcapng(const std::filesystem::path& path) const { WriteAll(path, Pcapng()); }

 private:
  struct Packet {
    ByteString frame;
    std::uint64_t micros;
    std::size_t caplen;
  };
  static void Put16(ByteString& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  static void Put32(ByteString& b, std::uint32_t v) {
    Put16(b, static_cast<std::uint16_t>(v));
    Put16(b, static_cast<std::uint16_t>(v >> 16));
  }
  template <typename Body>
  static void Block(ByteString& out, std::uint32_t type, Body body) {
    ByteString b;
    body(b);
    const auto length = static_cast<std::uint32_t>(b.size() + 12);
    Put32(out, type);
    Put32(out, length);
    out.insert(out.end(), b.begin(), b.end());
    Put32(out, length);
  }

  Link link_;
  std::vector<Packet> packets_;
};

}  // namespace orvanta::test
