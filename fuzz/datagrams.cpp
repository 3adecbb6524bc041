// DatagramSplitter on an arbitrary frame of each link layer.
//
// Input: the first byte chooses the link layer (modulo 5); the rest is the frame.
//
// Checked: every piece is a whole IPv4 datagram of 20 to 4,095 bytes whose total length is its
// size. For raw IPv4 frames also: an unsplit datagram is the frame cut to its total length; the
// pieces of a split one carry its headers, sequence numbers that advance by the payload handed
// out, and together exactly its payload.

#include <cstdint>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/Datagrams.h"

namespace {

std::uint32_t BE32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using orvanta::platform::kMaxDatagram;
  using orvanta::platform::LinkLayer;
  if (size == 0) return 0;
  const LinkLayer link = static_cast<LinkLayer>(data[0] % 5);
  const std::span<const std::uint8_t> frame(data + 1, size - 1);
  orvanta::platform::DatagramSplitter splitter;
  if (!splitter.Begin(link, frame)) {
    FUZZ_CHECK(!splitter.HasMore());
    return 0;
  }
  std::vector<std::uint8_t> piece(kMaxDatagram);
  std::vector<std::vector<std::uint8_t>> pieces;
  while (splitter.HasMore()) {
    const std::size_t n = splitter.Next(piece);
    FUZZ_CHECK(n >= 20 && n <= kMaxDatagram);
    FUZZ_CHECK((piece[0] >> 4) == 4);
    FUZZ_CHECK((std::size_t{piece[2]} << 8 | piece[3]) == n);
    pieces.emplace_back(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n));
    FUZZ_CHECK(pieces.size() <= frame.size());
  }
  FUZZ_CHECK(!pieces.empty());
  FUZZ_CHECK(splitter.Next(piece) == 0);
  if (link != LinkLayer::RawIpv4) return 0;

  const std::size_t total = std::size_t{frame[2]} << 8 | frame[3];
  if (total <= kMaxDatagram) {
    FUZZ_CHECK(pieces.size() == 1);
    FUZZ_CHECK(std::equal(pieces[0].begin(), pieces[0].end(), frame.begin()) &&
               pieces[0].size() == total);
    return 0;
  }
  const std::size_t ip_header = static_cast<std::size_t>(frame[0] & 0x0F) * 4;
  const std::size_t header = ip_header + static_cast<std::size_t>(frame[ip_header + 12] >> 4) * 4;
  std::vector<std::uint8_t> payload;
  const std::uint32_t first_sequence = BE32(&frame[ip_header + 4]);
  for (const auto& p : pieces) {
    FUZZ_CHECK(p.size() > header);
    FUZZ_CHECK(BE32(&p[ip_header + 4]) ==
               first_sequence + static_cast<std::uint32_t>(payload.size()));
    FUZZ_CHECK(std::equal(p.begin() + 12, p.begin() + 20, frame.begin() + 12));  // addresses
    payload.insert(payload.end(), p.begin() + static_cast<std::ptrdiff_t>(header), p.end());
  }
  FUZZ_CHECK(payload.size() == total - header);
  FUZZ_CHECK(std::equal(payload.begin(), payload.end(),
                        frame.begin() + static_cast<std::ptrdiff_t>(header)));
  return 0;
}
