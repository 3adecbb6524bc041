// The replies of the kernel's socket diagnostics (platform/linux/SocketDiagReplies.h).
//
// Input: 0 bit 0 a listing's replies, bit 1 for an IPv6 request | 1 the request's number (BE32)
// | 5 one datagram of replies.
//
// Checked: every socket handed out came from a message of its own (at most one per 88 bytes)
// and has its addresses in the request's family's layout (for IPv4 the last twelve bytes 0).

#include <cstdint>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/linux/SocketDiagReplies.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvanta::platform::diag;
  orvanta::fuzz::InputReader in(data, size);
  const std::uint8_t flags = in.U8();
  const bool listing = (flags & 1) != 0;
  const bool ipv6 = (flags & 2) != 0;
  const std::uint32_t sequence = in.BE32();
  const auto datagram = in.Rest();
  std::vector<DiagSocket> found;
  const DiagStep step = ReadDiagReplies(datagram, sequence, listing, ipv6, found);
  FUZZ_CHECK(found.size() <= datagram.size() / 88);
  for (const DiagSocket& s : found) {
    for (std::size_t i = 4; i < 16 && !ipv6; ++i) {
      FUZZ_CHECK(s.Local.Address[i] == 0 && s.Remote.Address[i] == 0);
    }
  }
  (void)step;
  return 0;
}
