#pragma once  // The UDP datagrams of a capture for the tests: each one's ends and payload.

#include <cstdint>
#include <span>
#include <string>

#include "util/ByteReader.h"

namespace orvanta::test::http3 {

/// One UDP datagram's ends and payload; false for anything else.
struct Udp {
  std::string From;  // address bytes and port, as a key
  std::string To;
  std::span<const std::uint8_t> Payload;
};

inline bool ReadUdp(std::span<const std::uint8_t> datagram, Udp& out) {
  util::ByteReader r(datagram);
  const std::uint8_t version = r.U8(0) >> 4;
  std::size_t header = 0;
  std::span<const std::uint8_t> from;
  std::span<const std::uint8_t> to;
  if (version == 4) {
    header = std::size_t{r.U8(0) & 0x0fu} * 4;
    if (r.U8(9) != 17) return false;
    from = r.Bytes(12, 4);
    to = r.Bytes(16, 4);
  } else if (version == 6) {
    header = 40;  // the peers of the tests send no extension headers
    if (r.U8(6) != 17) return false;
    from = r.Bytes(8, 16);
    to = r.Bytes(24, 16);
  } else {
    return false;
  }
  const std::uint16_t length = r.BE16(header + 4);
  const auto ports = r.Bytes(header, 4);
  if (!r.ok() || length < 8 || !r.Fits(header, length)) return false;
  out.From = std::string(from.begin(), from.end()) + std::string(ports.begin(), ports.begin() + 2);
  out.To = std::string(to.begin(), to.end()) + std::string(ports.begin() + 2, ports.end());
  out.Payload = r.Bytes(header + 8, length - 8u);
  return r.ok();
}

}  // namespace orvanta::test::http3
