#pragma once  // Frames datagrams in a link layer and writes them as pcap/pcapng files.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "tests/support/DatagramBuilder.h"
#include "tests/support/TempDir.h"

namespace orvanta::test {

/// Link-layer framing of a datagram, as the pcap link types store it.
enum class Link : std::uint32_t {
  // These numbers go into the file headers as they stand, so they cannot be renumbered.
  Null = 0,
  Ethernet = 1,
  Raw = 101,
  Cooked = 113,
  Cooked2 = 276,
  Ieee80211 = 105
};

inline ByteString EthernetFrame(const ByteString& datagram, std::uint16_t type = 0x0800,
                                std::vector<std::uint16_t> vlan_tags = {}) {
  // Twelve filler bytes take the place of both MAC addresses. Each tag adds four bytes before the
  // final type, so two tags make the header 22 bytes instead of 14.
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

/// The datagram in the link layer's framing, typed IPv4 or IPv6 by its version field.
inline ByteString Frame(Link link, const ByteString& datagram) {
  const bool ipv6 = !datagram.empty() && (datagram[0] >> 4) == 6;
  const std::uint16_t type = ipv6 ? 0x86DD : 0x0800;
  switch (link) {
    case Link::Ethernet:
      return EthernetFrame(datagram, type);
    case Link::Null:  // AF_INET, or AF_INET6 as macOS has it (30); little-endian
      return Concat({static_cast<std::uint8_t>(ipv6 ? 30 : 2), 0, 0, 0}, datagram);
    case Link::Cooked: {
      ByteString header(16, 0);
      PutBE16(header, 14, type);
      return Concat(header, datagram);
    }
    case Link::Cooked2: {
      ByteString header(20, 0);
      PutBE16(header, 0, type);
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
  /// The snap length the capture was taken with: the file's header says it, and every frame
  /// is cut to it.
  CaptureFile& SnapLength(std::size_t length) {
    snap_length_ = length;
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
    Put32(out, static_cast<std::uint32_t>(snap_length_));
    Put32(out, static_cast<std::uint32_t>(link_));
    for (const auto& p : packets_) {
      const std::size_t caplen = std::min({p.caplen, p.frame.size(), snap_length_});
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
      Put32(b, static_cast<std::uint32_t>(snap_length_));
    });
    for (const auto& p : packets_) {
      Block(out, 6, [&](ByteString& b) {
        const std::size_t caplen = std::min({p.caplen, p.frame.size(), snap_length_});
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
    // The body is built first because its length must be written ahead of it. The 12 covers the
    // type and two length fields, so the 8-byte interface body gives 20.
    ByteString b;
    body(b);
    const auto length = static_cast<std::uint32_t>(b.size() + 12);
    Put32(out, type);
    Put32(out, length);
    out.insert(out.end(), b.begin(), b.end());
    Put32(out, length);
  }

  Link link_;
  std::size_t snap_length_ = 262144;
  std::vector<Packet> packets_;
};

}  // namespace orvanta::test
