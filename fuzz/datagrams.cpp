// DatagramSplitter on an arbitrary frame of each link layer.
//
// Input: the first byte chooses the link layer (modulo 5); the rest is the frame.
//
// Checked: every piece is a whole IPv4 datagram of 20 to 4,095 bytes whose total length is its
// size, or a whole IPv6 datagram of 41 to 4,095 bytes whose payload length is its size less 40
// (never 0), or a whole UDP datagram of up to 65,575 bytes. For raw IP frames also: an unsplit
// datagram is the frame cut to its length (a long one is UDP); the pieces of a split one (TCP)
// carry its headers (IPv6: its extension headers too), sequence numbers that advance by the
// payload handed out, and together exactly its payload.

#include <cstdint>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/Datagrams.h"
#include "util/InternetHeaders.h"

namespace {

std::uint32_t BE32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using orvanta::platform::kMaxDatagram;
  using orvanta::platform::kMaxUdpDatagram;
  using orvanta::platform::LinkLayer;
  if (size == 0) return 0;
  const LinkLayer link = static_cast<LinkLayer>(data[0] % 5);
  const std::span<const std::uint8_t> frame(data + 1, size - 1);
  orvanta::platform::DatagramSplitter splitter;
  if (!splitter.Begin(link, frame)) {
    FUZZ_CHECK(!splitter.HasMore());
    return 0;
  }
  std::vector<std::uint8_t> piece(kMaxUdpDatagram);
  std::vector<std::vector<std::uint8_t>> pieces;
  while (splitter.HasMore()) {
    const std::size_t n = splitter.Next(piece);
    FUZZ_CHECK(n >= 20 && n <= kMaxUdpDatagram);
    if ((piece[0] >> 4) == 6) {
      FUZZ_CHECK(n > 40 && (std::size_t{piece[4]} << 8 | piece[5]) == n - 40);
    } else {
      FUZZ_CHECK((piece[0] >> 4) == 4);
      FUZZ_CHECK((std::size_t{piece[2]} << 8 | piece[3]) == n);
    }
    pieces.emplace_back(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n));
    FUZZ_CHECK(pieces.size() <= frame.size());
  }
  FUZZ_CHECK(!pieces.empty());
  FUZZ_CHECK(splitter.Next(piece) == 0);
  if (link != LinkLayer::RawIp) return 0;

  const bool ipv6 = (frame[0] >> 4) == 6;
  const std::size_t total =
      ipv6 ? 40 + (std::size_t{frame[4]} << 8 | frame[5]) : std::size_t{frame[2]} << 8 | frame[3];
  if (total <= kMaxDatagram) {
    FUZZ_CHECK(pieces.size() == 1);
    FUZZ_CHECK(std::equal(pieces[0].begin(), pieces[0].end(), frame.begin()) &&
               pieces[0].size() == total);
    return 0;
  }
  std::size_t ip_header = static_cast<std::size_t>(frame[0] & 0x0F) * 4;
  std::uint8_t protocol = ipv6 ? 0 : frame[9];
  if (ipv6) {
    orvanta::util::Ipv6Transport transport;
    FUZZ_CHECK(orvanta::util::WalkIpv6Headers(frame.first(total), transport));
    FUZZ_CHECK(!transport.Fragmented);
    protocol = transport.Protocol;
    ip_header = transport.Offset;
  }
  // A long UDP datagram comes whole; everything else long is TCP, split.
  if (protocol == 17) {
    FUZZ_CHECK(pieces.size() == 1 && total <= kMaxUdpDatagram);
    FUZZ_CHECK(std::equal(pieces[0].begin(), pieces[0].end(), frame.begin()) &&
               pieces[0].size() == total);
    return 0;
  }
  FUZZ_CHECK(protocol == 6);
  for (const auto& p : pieces) FUZZ_CHECK(p.size() <= kMaxDatagram);
  const std::size_t header = ip_header + static_cast<std::size_t>(frame[ip_header + 12] >> 4) * 4;
  const std::size_t addresses = ipv6 ? 8 : 12, addresses_end = ipv6 ? 40 : 20;
  std::vector<std::uint8_t> payload;
  const std::uint32_t first_sequence = BE32(&frame[ip_header + 4]);
  for (const auto& p : pieces) {
    FUZZ_CHECK(p.size() > header);
    FUZZ_CHECK(BE32(&p[ip_header + 4]) ==
               first_sequence + static_cast<std::uint32_t>(payload.size()));
    FUZZ_CHECK(
        std::equal(p.begin() + addresses, p.begin() + addresses_end, frame.begin() + addresses));
    payload.insert(payload.end(), p.begin() + static_cast<std::ptrdiff_t>(header), p.end());
  }
  FUZZ_CHECK(payload.size() == total - header);
  FUZZ_CHECK(std::equal(payload.begin(), payload.end(),
                        frame.begin() + static_cast<std::ptrdiff_t>(header)));
  return 0;
}
